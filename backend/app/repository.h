#pragma once
// The remote files the application reads: the general fetch, the catalogue
// and GUI-settings documents with their local copies, the repository file
// service of the devops items interface, and the script synchronisation the
// jobs run before they start a script.
#include <string>

#include "app/context.h"
#include "utilities/result.h"

namespace tarnwick {

struct ScriptSyncRequest;

class RepositoryService {
public:
    explicit RepositoryService(const AppContext& ctx) : ctx_(ctx) {}

    // ---- operations
    // `body` empty: the request has no body.
    Result<std::string> FetchUrl(const std::string& url, const std::string& method, const std::string& body) const;
    Result<std::string> FetchBSPConfiguration() const;
    Result<std::string> FetchGUISettings() const;
    Result<std::string> FetchAzureFile(const std::string& repository, const std::string& path) const;
    Result<std::string> FetchAzureRepoFileList(const std::string& repository, const std::string& branch) const;
    bool QueryModularKernelDefaultJson(const std::string& platform, const std::string& branch) const;

    // ---- for the jobs (not bound: the page never calls them)
    // One file of a repository, written to `directory`/`fileName` by an atomic rename.
    Status DownloadAzureFile(const std::string& repository, const std::string& path, const std::string& branch,
                             const std::string& directory, const std::string& fileName) const;
    // Whether the file exists on that branch; every failure is false.
    bool QueryAzureFile(const std::string& repository, const std::string& path, const std::string& branch) const;
    // Brings the product's scripts into the image folder (app/script_sync.h); a
    // stop is returned with the caller's text (and, for build and flash,
    // reported on the job's log and progress events).
    Status syncProductScripts(const ScriptSyncRequest& request) const;
    // One-file and whole-tree addresses of the items service (values percent-encoded).
    std::string azureFileUrl(const std::string& repository, const std::string& path, const std::string& branch) const;
    std::string azureTreeUrl(const std::string& repository, const std::string& branch) const;

private:
    const AppContext& ctx_;
};

}  // namespace tarnwick
