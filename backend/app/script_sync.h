#pragma once
// Bringing a product's provisioning scripts into an image folder before a build,
// a flash or a flash-target detection: the repository's whole-tree listing,
// kept as the cache "repoDirPath.json" that a job falls back on when the
// service cannot be reached, and every file of it beside the cache.
#include <string>
#include <string_view>
#include <vector>

#include "utilities/result.h"

namespace tarnwick {

inline constexpr const char* kListingCacheName = "repoDirPath.json";

enum class ScriptSyncCaller { Build, Flash, FlashDetection };

struct ScriptSyncRequest {
    ScriptSyncCaller caller = ScriptSyncCaller::Build;
    std::string repository;   // the product's platform
    std::string branch;       // the product's branch; "_develop" is added in the develop environment
    std::string imageFolder;  // must exist: the cache is written into it first
    // Build and flash: the job's progress event, log event and log file.
    std::string progressEvent;
    std::string logEvent;
    std::string logPath;
};

// The paths of the listing's files (items whose "isFolder" is not true and
// whose "path" is text), in listing order. An error's text tells what is
// unreadable: the JSON parser's message, or what the listing lacks.
Result<std::vector<std::string>> listingFilePaths(std::string_view listing);

// The local name of a repository path: the path with every "/" removed. Names
// that are empty, "." or ".." are refused: they would not name a file in the folder.
Result<std::string> localScriptName(std::string_view path);

}  // namespace tarnwick
