#include "app/script_job.h"

#include "app/repository.h"
#include "log_stream/child.h"
#include "log_stream/log_stream.h"
#include "log_stream/scripts.h"
#include "utilities/app_log.h"
#include "utilities/files.h"
#include "utilities/paths.h"

namespace tarnwick {

Result<std::string> buildFolderPath(const ProductInfo& product) {
    return folderInside(product.Workspace, "buildFolder", product.BuildFolder);
}

Result<std::string> flashFolderPath(const ProductInfo& product, const std::string& operationType) {
    if (operationType == kOperationDirectFlash)
        return folderInside(product.FlashDir, "buildFolder", product.BuildFolder);
    return buildFolderPath(product);
}

Status fetchRootScript(const AppContext& ctx, const RepositoryService& repository, const std::string& repo,
                       const std::string& branch, const std::string& dir, const std::string& script) {
    const bool existed = pathExists(joinPath(dir, script));
    if (ctx.local() && existed) return {};
    Status s = repository.DownloadAzureFile(repo, "/" + script, branch, dir, script);
    if (!s && !ctx.local() && existed) return {};
    return s;
}

Status fetchProductScript(const AppContext& ctx, const RepositoryService& repository, const ProductInfo& product,
                          const std::string& dir, const std::string& script) {
    return fetchRootScript(ctx, repository, product.Platform, ctx.branchFor(product.BranchName), dir, script);
}

Status syncJobScripts(const RepositoryService& repository, ScriptSyncCaller caller, const ProductInfo& product,
                      const ScriptJobPlace& place) {
    ScriptSyncRequest sync;
    sync.caller = caller;
    sync.repository = product.Platform;
    sync.branch = product.BranchName;
    sync.imageFolder = place.folder;
    sync.progressEvent = place.progressEvent;
    sync.logEvent = place.logEvent;
    sync.logPath = place.logPath;
    return repository.syncProductScripts(sync);
}

Result<std::vector<std::string>> passwordEnvironment(const ScriptJobPlace& place, const std::string& password) {
    auto env = childEnvironment({{"PASSWORD", password}});
    if (!env) {
        writeLog(place.shell, place.logEvent, place.logPath, "Error setting environment variable");
        return env.error();
    }
    return env;
}

void logExecuteLine(const ScriptJobPlace& place, const std::vector<std::string>& args, bool echo,
                    const std::string& secret) {
    const std::string line = "Execute script: " + scripts::commandLine(args, secret);
    writeLog(place.shell, place.logEvent, place.logPath, line);
    WriteAppLog(line, echo);
}

ChildJob scriptChildJob(const ScriptJobPlace& place, std::vector<std::string> args,
                        std::vector<std::string> environment, std::shared_ptr<JobContext> context,
                        const ScriptJobLines& lines, const EscalationTimings& escalation) {
    ChildJob job;
    job.shell = place.shell;
    job.logEvent = place.logEvent;
    job.logPath = place.logPath;
    job.program = scripts::kShell;
    job.args = std::move(args);
    job.workDir = place.folder;
    job.environment = std::move(environment);
    job.startedLine = lines.started;
    job.context = std::move(context);
    job.cancelLine = lines.cancelled;
    job.escalation = escalation;
    return job;
}

}  // namespace tarnwick
