#include "app/script_job.h"

#include "app/repository.h"
#include "app/scripts.h"
#include "log_stream/child.h"
#include "log_stream/log_stream.h"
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
    // The earlier copy is still whole here, since DownloadAzureFile replaces a file only by a
    // rename after a complete answer with status 200.
    if (!s && !ctx.local() && existed) return {};
    return s;
}

Status fetchProductScript(const AppContext& ctx, const RepositoryService& repository, const ProductInfo& product,
                          const std::string& dir, const std::string& script) {
    // branchFor is applied here because fetchRootScript takes its branch as given.
    return fetchRootScript(ctx, repository, product.Platform, ctx.branchFor(product.BranchName), dir, script);
}

std::string runDetectionScript(const std::vector<std::string>& args, const std::string& folder,
                               const std::shared_ptr<JobContext>& stop) {
    WriteAppLog("Execute script: " + scripts::commandLine(args));
    auto env = childEnvironment({});
    if (!env) return "";
    ChildOptions options;
    options.program = scripts::kShell;
    options.args = args;
    options.workDir = folder;
    options.environment = std::move(env.value());
    CombinedOutputStop when;
    when.when = {stop};
    auto run = runCombinedOutput(options, when);
    return run ? std::move(run.value().output) : std::string();
}

Status syncJobScripts(const RepositoryService& repository, ScriptSyncCaller caller, const ProductInfo& product,
                      const ScriptJobPlace& place) {
    ScriptSyncRequest sync;
    sync.caller = caller;
    sync.repository = product.Platform;
    // The plain branch name is passed on: syncProductScripts applies branchFor itself, and doing
    // it here too would apply it twice.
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
    // The line is built once with the secret handed to commandLine, so both logs get the same
    // masked text.
    const std::string line = "Execute script: " + scripts::commandLine(args, secret);
    writeLog(place.shell, place.logEvent, place.logPath, line);
    WriteAppLog(line, echo);
}

// Takes over `args`, `environment` and `context` by move, so a caller that logs the command line
// from the same vector must do so before handing it over.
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

std::optional<Error> jobFailure(const ChildJobOutcome& outcome, const JobFailureTexts& texts) {
    auto before = [&](const std::string& what) {
        std::string text = texts.prefix + what;
        if (texts.withCause) text += " " + (outcome.error ? outcome.error->text() : std::string());
        return Error(text);
    };
    switch (outcome.failure) {
        case ChildJobFailure::StdoutPipe: return before(texts.stdoutPipe);
        case ChildJobFailure::StderrPipe: return before(texts.stderrPipe);
        case ChildJobFailure::Start: return before(texts.start);
        case ChildJobFailure::Stopped: return outcome.error.value_or(Error(texts.stopped));
        case ChildJobFailure::None: break;
    }
    if (outcome.cancelled && !outcome.started) return Error(texts.cancelledBeforeStart);
    return std::nullopt;
}

Result<bool> runScriptJob(const ScriptJobDescription& job, const ScriptJobRecords& records) {
    const ScriptJobPlace& place = job.place;
    auto send = [&](const ScriptJobRecords::Send& record) {
        if (record) place.shell->emit(place.progressEvent, *record);
    };
    std::vector<std::string> environment = job.environment;
    if (job.password) {
        auto env = passwordEnvironment(place, *job.password);
        if (!env) {
            send(records.environmentFailed);
            return Error(job.environmentError);
        }
        environment = std::move(env).value();
    }
    if (job.stopBeforeScript && job.context && job.context->raised()) {
        writeLog(place.shell, place.logEvent, place.logPath, job.lines.cancelled);
        if (records.cancelled) send(records.cancelled());
        return Error(job.failures.cancelledBeforeStart);
    }
    logExecuteLine(place, job.args, job.echo, job.secret);

    std::optional<Error> exitError;
    ChildJobHooks hooks;
    hooks.started = job.started;
    if (records.classify)
        hooks.classify = [&](const std::string& text, logStream& s) { send(records.classify(text, s)); };
    // The end of a child the user's cancel stopped is that cancel's doing, not
    // the script's failure: it reads as information in the log the user follows.
    bool stoppedByCancel = false;
    hooks.cancelled = [&](logStream&) {
        stoppedByCancel = true;
        if (records.cancelled) send(records.cancelled());
    };
    hooks.exited = [&](const ChildExit& exit, logStream& s) {
        if (!exit.success()) {
            const std::string how = "Error during command execution: " + exit.text();
            if (stoppedByCancel) {
                const std::string ended = "Script ended after the cancel: " + exit.text();
                s.Line("[INFO] " + ended);
                if (job.logFailedExit) place.shell->logInfo(ended);
            } else {
                s.Line("[Error] " + how);
                if (job.logFailedExit) place.shell->logError(how);
            }
            if (records.failedExit) send(records.failedExit(exit));
            exitError = Error(how);
        } else if (job.hasResult && !job.hasResult()) {
            s.Line(job.unexpectedExitLine);
            if (records.unexpectedExit) send(records.unexpectedExit());
        }
    };
    ChildJobOutcome outcome = runChildJob(
        scriptChildJob(place, job.args, std::move(environment), job.context, job.lines, job.escalation), hooks);
    if (auto failure = jobFailure(outcome, job.failures)) return *failure;
    if (exitError) return *exitError;
    return true;
}

}  // namespace tarnwick
