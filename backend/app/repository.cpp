// The repository file service: one-file and whole-tree requests to the Git
// items interface of the devops service.
#include <cstdio>

#include "app/app.h"
#include "app/catalogue.h"
#include "net/http_client.h"
#include "utilities/files.h"
#include "utilities/paths.h"
#include "utilities/diagnostics.h"

namespace tarnwick {
namespace {

constexpr const char* kOrganisation = "QOR-Linux";
constexpr const char* kProject = "QOR_Linux_Tarnwick";
constexpr const char* kApiVersion = "7.1-preview.1";

std::string itemsBase(const App& app, const std::string& repository) {
    return app.endpoints().devops + "/" + kOrganisation + "/" + kProject + "/_apis/git/repositories/" +
           net::percentEncode(repository) + "/items";
}

// One request without a whole-exchange time-out of its own (a stalled one
// still ends by the limits); the body is read whole.
Result<net::Response> getWhole(const App& app, const std::string& url, bool* bodyFailed = nullptr) {
    net::Request request;
    request.url = url;
    request.limits = app.netLimits();
    return net::perform(request, bodyFailed);
}

}  // namespace

// Every inserted value is percent-encoded, so a branch or path holding "&",
// "#" or a blank cannot change the request; "/" stays readable in paths.
std::string App::azureFileUrl(const std::string& repository, const std::string& path,
                              const std::string& branch) const {
    return itemsBase(*this, repository) + "?path=" + net::percentEncode(path, true) +
           "&version=" + net::percentEncode(branch, true) + "&api-version=" + kApiVersion;
}

std::string App::azureTreeUrl(const std::string& repository, const std::string& branch) const {
    return itemsBase(*this, repository) + "?scopePath=/&recursionLevel=Full&versionDescriptor.version=" +
           net::percentEncode(branch, true) + "&api-version=" + kApiVersion;
}

Result<std::string> App::FetchAzureFile(const std::string& repository, const std::string& path) const {
    std::string url = azureFileUrl(repository, path, branchFor(kAppBranch));
    shell()->logInfo("fetching file: " + url);
    return FetchUrl(url, "GET", "");
}

Result<std::string> App::FetchAzureRepoFileList(const std::string& repository, const std::string& branch) const {
    std::string url = azureTreeUrl(repository, branch);
    shell()->logInfo("fetching file: " + url);
    return FetchUrl(url, "GET", "");
}

Status App::DownloadAzureFile(const std::string& repository, const std::string& path, const std::string& branch,
                              const std::string& directory, const std::string& fileName) const {
    std::string url = azureFileUrl(repository, path, branch);
    diagnostics::debug("=========================\n" + url + "\n=========================");

    if (Status s = net::checkAddress(url); !s) return s.error().wrap("failed to create request");
    bool bodyFailed = false;
    auto response = getWhole(*this, url, &bodyFailed);
    if (!response)
        return response.error().wrap(bodyFailed ? "failed to read response body" : "failed to perform HTTP request");
    const auto& r = response.value();
    if (r.status != 200)
        return Error("request failed. status: " + std::to_string(r.status) + ", body: " + r.body);

    if (Status s = makeDirs(directory, 0777); !s) return s.error().wrap("failed to create directory");
    // Replaced by a rename, so a job starting meanwhile never runs half a script.
    if (Status s = writeFileAtomic(joinPath(directory, fileName), r.body, kScriptFileMode); !s)
        return s.error().wrap("failed to write file");
    return {};
}

bool App::QueryAzureFile(const std::string& repository, const std::string& path, const std::string& branch) const {
    auto response = getWhole(*this, azureFileUrl(repository, path, branch));
    return response && response.value().status == 200;
}

bool App::QueryModularKernelDefaultJson(const std::string& platform, const std::string& branch) const {
    return QueryAzureFile(platform, "/modular_kernel_default_json.sh", branchFor(branch));
}

}  // namespace tarnwick
