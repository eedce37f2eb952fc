#pragma once
// Whole-file reads and writes with errors as values ("open PATH: reason").
#include <sys/types.h>

#include <string>
#include <string_view>

#include "utilities/result.h"

namespace tarnwick {

// The whole content of a file.
Result<std::string> readWholeFile(const std::string& path);
// Replaces a file's content, creating it with `mode` (less the process's mask).
Status writeWholeFile(const std::string& path, std::string_view data, mode_t mode);
// Whether the file system reports the path as present (links followed).
bool pathExists(const std::string& path);

}  // namespace tarnwick
