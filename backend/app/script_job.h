#pragma once
// What the script-running operations share: the image folders of a product,
// one provisioning script fetched into a folder by the local-copy rule, and the
// script job: a description of what differs between the build, the flash and
// the container's background mode (run by runScriptJob), with the steps every
// one takes around the job runner (the password carried in the child's
// environment only, the command line logged, the runner's failures worded).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/context.h"
#include "app/product.h"
#include "app/progress.h"
#include "app/script_sync.h"
#include "app/scripts.h"
#include "log_stream/job_runner.h"
#include "log_stream/signal.h"
#include "utilities/result.h"
#include "utilities/shell.h"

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

// A detection script's run ("/bin/bash" with `args` in `folder`, our
// environment, the command line in the application log): both outputs in one
// text; the exit status is not used (the markers decide), and a script that
// cannot run reads as silent. A script still running when `stop` is raised
// (the window's closing) is stopped with its group.
std::string runDetectionScript(const std::vector<std::string>& args, const std::string& folder,
                               const std::shared_ptr<JobContext>& stop);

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

// How a job words the runner's outcomes that are not a normal end. The three
// failures before the child runs are `prefix` + their text (+ " " + the
// system's cause with `withCause`).
struct JobFailureTexts {
    std::string prefix;
    bool withCause = false;
    std::string stdoutPipe = "Failed to create stdout pipe.";
    std::string stderrPipe = "Failed to create stderr pipe.";
    std::string start = "Failed to start command.";
    std::string stopped;               // a stopped job whose cause is unknown
    std::string cancelledBeforeStart;  // the context ended before the child could start
};
// The job's error for an outcome that is no normal end of a started child.
std::optional<Error> jobFailure(const ChildJobOutcome& outcome, const JobFailureTexts& texts);

// The one shape of a script job: what differs between the kinds. The typed
// part (the records) is ScriptJob below.
struct ScriptJobDescription {
    ScriptJobPlace place;
    // With a password: the child's environment is ours with it in PASSWORD
    // (passwordEnvironment); a password an environment cannot carry sends the
    // job's environment-failure record and ends the job with
    // `environmentError`. Without: `environment` as it is.
    std::optional<std::string> password;
    std::string environmentError = "Set environment variable failed.";
    std::vector<std::string> environment;
    // The script (its path first) and its arguments; the logged command line
    // masks `secret` and goes to standard output too with `echo`.
    std::vector<std::string> args;
    std::string secret;
    bool echo = false;
    // Null: the job cannot be cancelled. With `stopBeforeScript`, a context
    // that ended before the command line is logged ends the job there: the
    // cancel line, the cancel record, failures.cancelledBeforeStart.
    std::shared_ptr<JobContext> context;
    bool stopBeforeScript = false;
    ScriptJobLines lines;
    EscalationTimings escalation;
    JobFailureTexts failures;
    // The child has started.
    std::function<void(logStream&)> started;
    // A failed end writes "[Error] Error during command execution: <how>" to
    // the job log (and without "[Error] " to the shell's error log, with
    // `logFailedExit`); the job ends with that error. The end of a child the
    // user's cancel stopped writes "[INFO] Script ended after the cancel: <how>"
    // instead (to the shell's info log with `logFailedExit`); the job's error
    // is the same.
    bool logFailedExit = true;
    // A normal end without a result (`hasResult` false) writes
    // `unexpectedExitLine`. Without hasResult, a normal end needs no result.
    std::function<bool()> hasResult;
    std::string unexpectedExitLine;
};

// The job's records, in their text form; each hook gives the record to send or none.
struct ScriptJobRecords {
    using Send = std::optional<std::string>;
    std::string environmentFailed;
    std::function<Send(const std::string& text, logStream&)> classify;  // each output piece
    std::function<Send()> cancelled;                                    // the cancel, before or after the start
    std::function<Send(const ChildExit&)> failedExit;                   // a failed end
    std::function<Send()> unexpectedExit;                               // a normal end without a result
};

// Runs a script job to its end: true when the script ran and ended normally
// (whether the job succeeded is told by its records), otherwise the error.
Result<bool> runScriptJob(const ScriptJobDescription& job, const ScriptJobRecords& records);

// A script job whose progress records are `Record`s (sent as their toJSON()).
template <class Record>
struct ScriptJob : ScriptJobDescription {
    Record environmentFailed{};
    std::function<std::optional<Record>(const std::string& text, logStream&)> classify;
    std::function<std::optional<Record>()> cancelled;
    std::function<std::optional<Record>(const ChildExit&)> failedExit;
    std::function<std::optional<Record>()> unexpectedExit;
};

template <class Record>
Result<bool> runScriptJob(const ScriptJob<Record>& job) {
    auto text = [](const std::optional<Record>& r) -> ScriptJobRecords::Send {
        if (!r) return std::nullopt;
        return r->toJSON();
    };
    ScriptJobRecords records;
    records.environmentFailed = job.environmentFailed.toJSON();
    if (job.classify) records.classify = [&](const std::string& t, logStream& s) { return text(job.classify(t, s)); };
    if (job.cancelled) records.cancelled = [&] { return text(job.cancelled()); };
    if (job.failedExit) records.failedExit = [&](const ChildExit& e) { return text(job.failedExit(e)); };
    if (job.unexpectedExit) records.unexpectedExit = [&] { return text(job.unexpectedExit()); };
    return runScriptJob(job, records);
}

// The words of a job's marker records, and whether an "[ERROR]" in a line
// that also says "[SUCCESS]" makes it a failure (the flash) or not (the build).
struct MarkerWords {
    const char* running;
    const char* completed;
    const char* failed;
    bool errorWins;
};

// One output piece read as a marker record: the progress number (or
// `lastPercent`), status `running` with `lastMarker`; a result marker gives 100
// and the completed or failed word.
template <class Record>
Record readMarkerLine(std::string_view line, std::optional<int> percent, int lastPercent, int lastMarker,
                      const MarkerWords& words) {
    Record r{std::string(line), percent.value_or(lastPercent), words.running, lastMarker};
    const bool success = scripts::hasSuccessMarker(line);
    const bool error = scripts::hasErrorMarker(line);
    if (error && (words.errorWins || !success)) r = {r.Message, 100, words.failed, kPreStatusFailed};
    else if (success) r = {r.Message, 100, words.completed, kPreStatusSucceeded};
    return r;
}

// A job without progress records (the container's background mode).
struct NoRecord {
    std::string toJSON() const { return {}; }
};

}  // namespace tarnwick
