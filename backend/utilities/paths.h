#pragma once
#include <string>
#include <string_view>

#include "utilities/result.h"

namespace tarnwick {

// The user-data directory as given by BSP_USER_DATA ("" when unset).
std::string userDataDir();
// A file in the user-data directory; with no directory set, the bare name
// (relative to the process's working directory).
std::string userDataPath(std::string_view file);
// Joins with exactly one "/" between non-empty parts; an empty part is dropped.
std::string joinPath(std::string_view a, std::string_view b);
// Whether `name` names exactly one entry of a folder and nothing else: not
// empty, not "." or "..", no "/", no control character (NUL, line breaks),
// at most NAME_MAX bytes.
bool isPlainPathElement(std::string_view name);

// `base` joined with a folder name that came from outside (the page, a
// record), for every operation that makes such a folder its place of work.
// Refused unless the name is one plain path element and the joined path,
// normalised, lies inside `base`: such a name would have a job fetch, write
// and run scripts somewhere else. The error names the field and the value
// ("invalid image folder name: buildFolder \"../x\"").
Result<std::string> folderInside(std::string_view base, std::string_view field, std::string_view name);

// The value of an environment variable, "" when unset.
std::string envOr(const char* name, std::string_view fallback = {});

}  // namespace tarnwick
