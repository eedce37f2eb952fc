#pragma once
// What the script-running operations of the build and flash areas share: the
// image folders of a product, one provisioning script fetched into a folder by
// the local-copy rule, and the steps a script job (build, flash) takes before
// the job runner starts its child: the scripts brought into the image folder,
// the password carried in the child's environment only, the command line
// logged, and the runner's fields filled.
#include <memory>
#include <string>
#include <vector>

#include "app/context.h"
#include "app/images.h"
#include "app/script_sync.h"
#include "log_stream/job_runner.h"
#include "log_stream/signal.h"
#include "shell/shell.h"
#include "utilities/result.h"

namespace tarnwick {

class RepositoryService;

// The workspace joined with the image folder name; a name that is not one plain
// entry of the workspace is refused (folderInside), before anything is made.
Result<std::string> buildFolderPath(const ProductInfo& product);

// The operation types of the flash page.
inline constexpr const char* kOperationDirectFlash = "flash";

// The flash and the flash-target detection: the flash directory joined with the
// image folder name for a direct flash ("flash"), the workspace's image folder
// for "download+flash" and "build+flash". Refused as buildFolderPath is.
Result<std::string> flashFolderPath(const ProductInfo& product, const std::string& operationType);

// One script at the root of `repo` on `branch` (taken as it is), stored under
// its own name in `dir`. Normally it is always downloaded and a failure is an
// error only when no earlier copy is there; with the local flag an existing
// copy is used without a request and a failed download is an error. The error
// is the download's own.
Status fetchRootScript(const AppContext& ctx, const RepositoryService& repository, const std::string& repo,
                       const std::string& branch, const std::string& dir, const std::string& script);

// fetchRootScript from the product's repository, on its branch (with "_develop"
// in the develop environment).
Status fetchProductScript(const AppContext& ctx, const RepositoryService& repository, const ProductInfo& product,
                          const std::string& dir, const std::string& script);

// ---- script jobs

// Where a script job writes: its image folder, its job log and its events.
struct ScriptJobPlace {
    std::shared_ptr<Shell> shell;
    std::string folder;
    std::string logPath;
    std::string logEvent;
    std::string progressEvent;
};

// The product's scripts into the job's image folder (the caller's texts on a
// stop, which also go to the job's log and progress events).
Status syncJobScripts(const RepositoryService& repository, ScriptSyncCaller caller, const ProductInfo& product,
                      const ScriptJobPlace& place);

// The child's whole environment: ours with PASSWORD holding the password. Ours
// is not changed. A password an environment cannot carry (a NUL byte) writes
// "Error setting environment variable" to the job log and fails; the caller
// sends its record and words its error.
Result<std::vector<std::string>> passwordEnvironment(const ScriptJobPlace& place, const std::string& password);

// "Execute script: /bin/bash ARGS" (a non-empty `secret` masked) to the job log
// and the application log (also on standard output with `echo`).
void logExecuteLine(const ScriptJobPlace& place, const std::vector<std::string>& args, bool echo,
                    const std::string& secret = {});

// The runner's fields of a script job: "/bin/bash" with `args` in the image
// folder, in a process group of its own, with `environment`.
struct ScriptJobLines {
    std::string started;    // the stream's first line
    std::string cancelled;  // the line of a cancel
};
ChildJob scriptChildJob(const ScriptJobPlace& place, std::vector<std::string> args,
                        std::vector<std::string> environment, std::shared_ptr<JobContext> context,
                        const ScriptJobLines& lines, const EscalationTimings& escalation);

}  // namespace tarnwick
