#pragma once
// Whole-file reads and writes with errors as values ("open PATH: reason").
#include <sys/types.h>

#include <string>
#include <string_view>

#include "utilities/result.h"

namespace tarnwick {

// Modes of files the program later runs (scripts) or trusts (catalogue and
// listing copies). Neither carries group or world write, so even under a
// umask of 0 no other local user can change what runs with the sudo password.
inline constexpr mode_t kScriptFileMode = 0755;
inline constexpr mode_t kTrustedDataFileMode = 0644;

// The whole content of a file.
Result<std::string> readWholeFile(const std::string& path);
// Replaces a file's content, creating it with `mode` (less the process's mask).
Status writeWholeFile(const std::string& path, std::string_view data, mode_t mode);
// Whether the file system reports the path as present (links followed).
bool pathExists(const std::string& path);

// Replaces `path` with `data` atomically: the text goes to a fresh temporary
// file in the same folder, which is then renamed over the old file. A reader
// sees the old content or the new one, never a missing or partial file. The
// file gets `mode` less the process's mask. On failure the old file is left.
Status writeFileAtomic(const std::string& path, std::string_view data, mode_t mode);

// Creates a folder with its parents; existing folders are fine.
Status makeDirs(const std::string& path, mode_t mode);

}  // namespace tarnwick
