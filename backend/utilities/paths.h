#pragma once
#include <string>
#include <string_view>

namespace tarnwick {

// The user-data directory as given by BSP_USER_DATA ("" when unset).
std::string userDataDir();
// A file in the user-data directory; with no directory set, the bare name
// (relative to the process's working directory).
std::string userDataPath(std::string_view file);
// Joins with exactly one "/" between non-empty parts; an empty part is dropped.
std::string joinPath(std::string_view a, std::string_view b);
// The value of an environment variable, "" when unset.
std::string envOr(const char* name, std::string_view fallback = {});

}  // namespace tarnwick
