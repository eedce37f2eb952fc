#include "app/script_sync.h"

#include <nlohmann/json.hpp>

#include "app/progress.h"
#include "app/repository.h"
#include "log_stream/log_stream.h"
#include "utilities/files.h"
#include "utilities/paths.h"

namespace tarnwick {
namespace {

// What a stopped sequence says, per caller. "%v" and "%w" stand for the cause.
struct SyncTexts {
    // Returned as it stands, without a job record even where `jobRecords` is set.
    const char* noListingNoCache;
    // Build and flash: an unreadable listing or a failed file also goes to the
    // job log ("Unmarshal error: ", "Download file error: " and the cause) and
    // as a failed record on the progress event.
    bool jobRecords;
    const char* unreadableRecord;
    const char* fileRecord;
    const char* recordStatus;
    const char* unreadableError;
    const char* fileError;       // normal mode
    const char* fileErrorLocal;  // local-execution mode
    // The build writes "[INFO] Download %s successfully" per file.
    bool logEachFile;
};

// The tables are filled by position, so their order must follow the fields of SyncTexts. The
// build's record texts hold no mark: the cause reaches its job log and, for a failed file, the
// returned error, but not the progress record.
constexpr SyncTexts kBuildTexts{
    "Failed to fetch Azure repo directories and no local cache available.",
    true,
    "Download scripts failed",
    "Download scripts failed",
    "Build Image Failed",
    "Parse Json error.",
    "Download scripts failed: %w",
    "Download scripts failed: %w",
    true,
};

constexpr SyncTexts kFlashTexts{
    "Failed to fetch Azure repo directory file and no local cache available.",
    true,
    "Read Azure File List Error: %v",
    "Download Azure file error: %v",
    "Flash Failed",
    "Parse Json error.",
    "Download Azure file error: %w",
    "Download Azure file error: %w",
    false,
};

// The three empty texts are never used, because `jobRecords` is false and `stop` then only builds
// the error.
constexpr SyncTexts kDetectionTexts{
    "Failed to fetch Azure repo directories and no local cache available.",
    false,
    "",
    "",
    "",
    "Failed to parse Json.",
    "Failed to download Azure file",
    "Failed to download Azure file.",
    false,
};

const SyncTexts& textsFor(ScriptSyncCaller caller) {
    switch (caller) {
        case ScriptSyncCaller::Build: return kBuildTexts;
        case ScriptSyncCaller::Flash: return kFlashTexts;
        case ScriptSyncCaller::FlashDetection: break;
    }
    return kDetectionTexts;
}

// The format with its "%v" or "%w" replaced by the cause.
std::string withCause(std::string_view format, const std::string& cause) {
    // A format without a mark comes back unchanged and the cause is dropped. "Download Azure file
    // error: %v" with the cause "timeout" gives "Download Azure file error: timeout".
    std::string out(format);
    for (const char* mark : {"%v", "%w"})
        if (auto at = out.find(mark); at != std::string::npos) out.replace(at, 2, cause);
    return out;
}

// Anything but Build gets the flash record; detection does not come here, as its table turns
// records off.
std::string failedRecord(ScriptSyncCaller caller, const std::string& message, const std::string& status) {
    if (caller == ScriptSyncCaller::Build) return BuildResult{message, 0, status, kPreStatusNone}.toJSON();
    return FlashResult{message, 0, status, kPreStatusNone}.toJSON();
}

// "[a b c]": a list as the info log shows it.
std::string bracketed(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ' ';
        out += items[i];
    }
    return out + "]";
}

}  // namespace

// Returns the file paths in listing order; an empty "value" array gives an empty list, not an
// error.
Result<std::vector<std::string>> listingFilePaths(std::string_view listing) {
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(listing);
    } catch (const nlohmann::json::exception& e) {
        // Only the parse needs the try block: the later get calls each follow a check of the
        // value's type.
        return Error(e.what());
    }
    if (!doc.is_object()) return Error("the listing is not a JSON object");
    auto value = doc.find("value");
    if (value == doc.end() || !value->is_array()) return Error("the listing has no array \"value\"");
    std::vector<std::string> paths;
    for (size_t i = 0; i < value->size(); ++i) {
        const auto& item = (*value)[i];
        if (!item.is_object()) return Error("item " + std::to_string(i) + " of \"value\" is not an object");
        auto folder = item.find("isFolder");
        // An item without a boolean "isFolder" counts as a file.
        if (folder != item.end() && folder->is_boolean() && folder->get<bool>()) continue;
        auto path = item.find("path");
        // An item without a text path is passed over, whereas an item that is no object fails the
        // whole listing.
        if (path == item.end() || !path->is_string()) continue;
        paths.push_back(path->get<std::string>());
    }
    return paths;
}

// Dropping the slashes flattens the tree into one folder: "/conf/run.sh" is stored as
// "confrun.sh".
Result<std::string> localScriptName(std::string_view path) {
    std::string name;
    for (char c : path)
        if (c != '/') name += c;
    // Checked after the slashes are gone, so "/" (now empty) and "/../" (now "..") are refused
    // too; "." and ".." would name a folder instead of a file.
    if (name.empty() || name == "." || name == "..")
        return Error("invalid file name for repository path \"" + std::string(path) + "\"");
    return name;
}

Status RepositoryService::syncProductScripts(const ScriptSyncRequest& r) const {
    const SyncTexts& t = textsFor(r.caller);
    auto sh = ctx_.shell();
    const std::string branch = ctx_.branchFor(r.branch);
    const std::string cache = joinPath(r.imageFolder, kListingCacheName);

    auto jobLog = [&](const std::string& line) { writeLog(sh, r.logEvent, r.logPath, line); };
    auto stop = [&](const char* logPrefix, const char* recordFormat, const char* errorFormat,
                    const std::string& cause) -> Status {
        if (t.jobRecords) {
            jobLog(logPrefix + cause);
            sh->emit(r.progressEvent, failedRecord(r.caller, withCause(recordFormat, cause), t.recordStatus));
        }
        return Error(withCause(errorFormat, cause));
    };

    // A cache that cannot be written stops the sequence, and says why (a full
    // disk: "No space left on device" and the path) in the job's log and in the
    // error the page shows.
    auto writeCache = [&](const std::string& listing) -> Status {
        // The rename leaves the old cache in place when the new one cannot be written.
        Status s = writeFileAtomic(cache, listing, kTrustedDataFileMode);
        if (s) return {};
        Error failed = s.error().wrap("Failed to write Azure repo directory file");
        if (t.jobRecords) jobLog("[ERROR] " + failed.text());
        return failed;
    };

    // 1. The listing: fetched (normally) or the cache (local mode, or the service down).
    sh->logInfo("fetching file: " + cache);
    const bool haveCache = pathExists(cache);
    if (!ctx_.local()) {
        auto listing = FetchAzureRepoFileList(r.repository, branch);
        if (!listing) {
            if (!haveCache) return Error(t.noListingNoCache);
            sh->logInfo("Network error, falling back to local cache: " + cache);
        } else if (Status s = writeCache(listing.value()); !s) {
            return s;
        }
    } else if (!haveCache) {
        auto listing = FetchAzureRepoFileList(r.repository, branch);
        if (!listing) return Error("Failed to fetch Azure repo directories.");
        if (Status s = writeCache(listing.value()); !s) return s;
    }

    // 2. Its files.
    auto text = readOwnFile(cache);
    auto paths = text ? listingFilePaths(text.value()) : Result<std::vector<std::string>>(text.error());
    if (!paths) return stop("Unmarshal error: ", t.unreadableRecord, t.unreadableError, paths.error().text());
    sh->logInfo("Download files: " + bracketed(paths.value()));

    // 3. Every file by the local-copy rule.
    for (const auto& path : paths.value()) {
        const char* fileError = ctx_.local() ? t.fileErrorLocal : t.fileError;
        auto name = localScriptName(path);
        if (!name) return stop("Download file error: ", t.fileRecord, fileError, name.error().text());
        const bool existed = pathExists(joinPath(r.imageFolder, name.value()));
        bool downloaded = false;
        if (!ctx_.local() || !existed) {
            Status s = DownloadAzureFile(r.repository, path, branch, r.imageFolder, name.value());
            if (s) downloaded = true;
            else if (ctx_.local() || !existed)
                return stop("Download file error: ", t.fileRecord, fileError, s.error().text());
        }
        if (t.logEachFile && (downloaded || !ctx_.local())) jobLog("[INFO] Download " + name.value() + " successfully");
    }
    return {};
}

}  // namespace tarnwick
