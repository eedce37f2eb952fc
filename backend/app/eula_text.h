#pragma once
#include <string_view>

namespace tarnwick {
// The licence agreement shown once until accepted.
std::string_view eulaText();
}  // namespace tarnwick
