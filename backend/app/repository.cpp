// The repository file service: one-file and whole-tree requests to the Git
// items interface of the devops service.
#include "app/repository.h"

#include "app/catalogue.h"
#include "net/http_client.h"
#include "utilities/diagnostics.h"
#include "utilities/files.h"
#include "utilities/paths.h"

namespace tarnwick {
namespace {

constexpr const char* kOrganisation = "QOR-Linux";
constexpr const char* kProject = "QOR_Linux_Tarnwick";
constexpr const char* kApiVersion = "7.1-preview.1";

std::string itemsBase(const AppContext& ctx, const std::string& repository) {
    return ctx.endpoints().devops + "/" + kOrganisation + "/" + kProject + "/_apis/git/repositories/" +
           net::percentEncode(repository) + "/items";
}

// One request without a whole-exchange time-out of its own (a stalled one
// still ends by the limits); the body is read whole.
Result<net::Response> getWhole(const AppContext& ctx, const std::string& url, bool* bodyFailed = nullptr,
                               bool exactLength = false) {
    net::Request request;
    request.url = url;
    request.limits = ctx.netLimits();
    request.exactLength = exactLength;
    return net::perform(request, bodyFailed);
}

}  // namespace

// Every inserted value is percent-encoded, so a branch or path holding "&",
// "#" or a blank cannot change the request; "/" stays readable in paths.
std::string RepositoryService::azureFileUrl(const std::string& repository, const std::string& path,
                                            const std::string& branch) const {
    return itemsBase(ctx_, repository) + "?path=" + net::percentEncode(path, true) +
           "&version=" + net::percentEncode(branch, true) + "&api-version=" + kApiVersion;
}

std::string RepositoryService::azureTreeUrl(const std::string& repository, const std::string& branch) const {
    return itemsBase(ctx_, repository) +
           "?scopePath=/&recursionLevel=Full&versionDescriptor.version=" + net::percentEncode(branch, true) +
           "&api-version=" + kApiVersion;
}

Result<std::string> RepositoryService::FetchAzureFile(const std::string& repository, const std::string& path) const {
    std::string url = azureFileUrl(repository, path, ctx_.branchFor(kAppBranch));
    ctx_.shell()->logInfo("fetching file: " + url);
    return FetchUrl(url, "GET", "");
}

Result<std::string> RepositoryService::FetchAzureRepoFileList(const std::string& repository,
                                                              const std::string& branch) const {
    std::string url = azureTreeUrl(repository, branch);
    ctx_.shell()->logInfo("fetching file: " + url);
    return FetchUrl(url, "GET", "");
}

Status RepositoryService::DownloadAzureFile(const std::string& repository, const std::string& path,
                                            const std::string& branch, const std::string& directory,
                                            const std::string& fileName) const {
    std::string url = azureFileUrl(repository, path, branch);
    diagnostics::debug("=========================\n" + url + "\n=========================");

    if (Status s = net::checkAddress(url); !s) return s.error().wrap("failed to create request");
    bool bodyFailed = false;
    // A script cut short would run as far as it got, with the sudo password.
    auto response = getWhole(ctx_, url, &bodyFailed, true);
    if (!response)
        return response.error().wrap(bodyFailed ? "failed to read response body" : "failed to perform HTTP request");
    const auto& r = response.value();
    if (r.status != 200) return Error("request failed. status: " + std::to_string(r.status) + ", body: " + r.body);

    if (Status s = makeDirs(directory, 0777); !s) return s.error().wrap("failed to create directory");
    // Replaced by a rename, so a job starting meanwhile never runs half a script.
    if (Status s = writeFileAtomic(joinPath(directory, fileName), r.body, kScriptFileMode); !s)
        return s.error().wrap("failed to write file");
    return {};
}

bool RepositoryService::QueryAzureFile(const std::string& repository, const std::string& path,
                                       const std::string& branch) const {
    auto response = getWhole(ctx_, azureFileUrl(repository, path, branch));
    return response && response.value().status == 200;
}

bool RepositoryService::QueryModularKernelDefaultJson(const std::string& platform, const std::string& branch) const {
    return QueryAzureFile(platform, "/modular_kernel_default_json.sh", ctx_.branchFor(branch));
}

}  // namespace tarnwick
