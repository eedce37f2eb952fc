#pragma once
// Removing an image's files: a tree inside a folder, links never followed.
#include <string>

#include "utilities/result.h"

namespace tarnwick {

// Removes the entry `name` of the folder `base` with everything below it.
// Symbolic links are removed themselves and never followed, so nothing outside
// the entry is touched even when links inside it point elsewhere or the tree
// changes while it is removed. Whatever can go goes; the first entry that stays
// (files unpacked with sudo belong to root) is the error, "remove <path>:
// <reason>". An entry that vanished meanwhile is no failure.
Status removeTree(const std::string& base, const std::string& name);

// A file or an empty folder `name` of `base`, like a plain remove; failures are ignored.
void removeEntry(const std::string& base, const std::string& name);

}  // namespace tarnwick
