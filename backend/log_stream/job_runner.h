#pragma once
// The one runner of a job's child process (build, flash, container terminal):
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
#include "shell/shell.h"
#include "utilities/result.h"

namespace tarnwick {

struct ChildJob {
    std::shared_ptr<Shell> shell;
    std::string logEvent;  // page event of the job log
    std::string logPath;   // the job log file
    std::string program = "/bin/bash";
    std::vector<std::string> args;
    std::string workDir;
    std::vector<std::string> environment;  // the child's whole environment (childEnvironment)
    std::string startedLine;               // the stream's first line
    // The job's cancellation context and the line written when it ends. Without
    // a context the job cannot be cancelled and consumes until the output ends.
    std::shared_ptr<JobContext> context;
    std::string cancelLine;
    EscalationTimings escalation;
    std::chrono::milliseconds flushInterval = kLogFlushInterval;
    size_t queueCapacity = kOutputQueueCapacity;
};

// Called on the job's thread, in this order; every one may be empty.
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

enum class ChildJobFailure { None, StdoutPipe, StderrPipe, Start };

struct ChildJobOutcome {
    ChildJobFailure failure = ChildJobFailure::None;
    std::optional<Error> error;  // the cause of a failure
    bool cancelled = false;      // the consumer stopped because the context ended
    ChildExit exit;              // when the child ran
};

// Runs the job's child to its end. Failures before the child runs write the
// shared lines ("[ERROR] Failed to create stdout pipe." to the job log and
// "Failed to create stdout pipe" to the shell's error log, likewise for stderr
// and "Failed to start command") and are returned; the job words its own error.
ChildJobOutcome runChildJob(const ChildJob& job, const ChildJobHooks& hooks);

// Runs a child with standard output and standard error joined in one buffer and
// waits for it (detection and capability scripts).
struct CombinedOutput {
    std::string output;
    ChildExit exit;
};
Result<CombinedOutput> runCombinedOutput(ChildOptions options);

}  // namespace tarnwick
