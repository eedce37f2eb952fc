#pragma once
#include <string>

namespace tarnwick {

// A random (version 4) UUID in its 36-character text form. The bytes come from
// /dev/urandom (from the library's random device should it be unreadable).
std::string newUUIDv4();

}  // namespace tarnwick
