#pragma once
// The one runner of a job's child process (build, flash, container terminal,
// source downloads):
// start the script in a process group of its own with pipes for its standard
// output and standard error, cut both into one queue, feed the job log stream
// and the job's classifier, cancel with SIGINT and escalation, collect the exit.
// What differs between the jobs comes in as fields and hooks, not copies.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "log_stream/child.h"
#include "log_stream/escalate.h"
#include "log_stream/log_stream.h"
#include "log_stream/output.h"
#include "log_stream/signal.h"
#include "utilities/result.h"
#include "utilities/shell.h"

namespace tarnwick {

struct ChildJob {
    std::shared_ptr<Shell> shell;
    std::string logEvent;  // page event of the job log
    std::string logPath;   // the job log file
    std::string program = "/bin/bash";
    std::vector<std::string> args;
    std::string workDir;
    std::vector<std::string> environment;  // the child's whole environment (childEnvironment)
    std::string startedLine;               // the stream's first line; "" writes none
    // The job's cancellation context and the line written when it ends. Without
    // a context the job cannot be cancelled and consumes until the output ends.
    // A context that has already ended when the child would start keeps it from
    // starting: the cancel line and the cancelled hook follow, nothing else.
    std::shared_ptr<JobContext> context;
    std::string cancelLine;
    EscalationTimings escalation;
    // Standard error joins standard output in one pipe, so the two are read in
    // the order the child wrote them (wget's messages and progress).
    bool mergedOutput = false;
    // The job has no log of its own: its lines go one by one to the shell's info
    // log (newInfoLogStream), logEvent and logPath unused.
    bool infoLog = false;
    std::chrono::milliseconds flushInterval = kLogFlushInterval;
    size_t queueCapacity = kOutputQueueCapacity;
};

// Called on the job's thread, in this order; every one may be empty. A hook that
// throws stops the job: its child gets the cancel's signals and is reaped, the
// cause goes to the job log ("[ERROR] Job stopped: ...") and the shell's error
// log, no later hook runs, and the outcome carries the cause.
struct ChildJobHooks {
    // The child has started (the build writes its image record here).
    std::function<void(logStream&)> started;
    // Each segment not marked parsed, transient ones included, in order.
    std::function<void(const std::string& text, logStream&)> classify;
    // The cancel's SIGINT has been sent (the job sends its cancel record).
    std::function<void(logStream&)> cancelled;
    // The child's end, with the stream still open.
    std::function<void(const ChildExit&, logStream&)> exited;
};

// Stopped: a hook (or the runner itself) failed and the job stopped its child.
enum class ChildJobFailure { None, StdoutPipe, StderrPipe, Start, Stopped };

struct ChildJobOutcome {
    ChildJobFailure failure = ChildJobFailure::None;
    std::optional<Error> error;  // the cause of a failure
    bool cancelled = false;      // the context ended: the child was stopped or never started
    bool started = false;        // the child ran
    ChildExit exit;              // when the child ran
};

// Runs the job's child to its end. Failures before the child runs write the
// shared lines ("[ERROR] Failed to create stdout pipe." to the job log and
// "Failed to create stdout pipe" to the shell's error log, likewise for stderr
// and "Failed to start command") and are returned; the job words its own error.
ChildJobOutcome runChildJob(const ChildJob& job, const ChildJobHooks& hooks);

// Runs a child in a process group of its own with standard output and standard
// error joined in one buffer and waits for it (detection and capability
// scripts). The output ends when the child has ended and what it wrote has been
// read, even if a process it left behind still holds the pipe.
struct CombinedOutput {
    std::string output;
    ChildExit exit;
    bool stopped = false;  // a stop signal was raised while the child ran
};
struct CombinedOutputStop {
    // Any of these raised (the caller's cancel, the window's closing) stops the
    // child's group as a job's cancel does: SIGINT, then the escalation. One
    // raised before the start keeps the child from starting (an error).
    std::vector<std::shared_ptr<JobContext>> when{};
    EscalationTimings escalation{};
    LineSink sink{};  // the stop's lines; none when empty
};
Result<CombinedOutput> runCombinedOutput(ChildOptions options, const CombinedOutputStop& stop = {});

// Runs a child with its standard output handed piece by piece, as read, to
// `piece` (standard error as the options say), at most `readSize` bytes a
// piece, and waits for it: the update's installer, the block-device tools. A
// failed start is the error; a failed read ends the reading and is told beside
// the exit.
struct ReadOutput {
    ChildExit exit;
    std::optional<Error> readError;
};
Result<ReadOutput> runReadingOutput(const ChildOptions& options, const std::function<void(std::string_view)>& piece,
                                    size_t readSize = kOutputReadSize);

}  // namespace tarnwick
