#include "app/script_job.h"

#include "app/repository.h"
#include "utilities/files.h"
#include "utilities/paths.h"

namespace tarnwick {

std::string buildFolderPath(const ProductInfo& product) { return joinPath(product.Workspace, product.BuildFolder); }

Status fetchProductScript(const AppContext& ctx, const RepositoryService& repository, const ProductInfo& product,
                          const std::string& dir, const std::string& script) {
    const bool existed = pathExists(joinPath(dir, script));
    if (ctx.local() && existed) return {};
    Status s = repository.DownloadAzureFile(product.Platform, "/" + script, ctx.branchFor(product.BranchName), dir,
                                            script);
    if (!s && !ctx.local() && existed) return {};
    return s;
}

}  // namespace tarnwick
