#include "log_stream/job_runner.h"

#include <atomic>
#include <csignal>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace tarnwick {
namespace {

// Joins the threads it holds on every way out.
struct Threads {
    std::vector<std::thread> list;
    ~Threads() { joinAll(); }
    void joinAll() {
        for (auto& t : list)
            if (t.joinable()) t.join();
        list.clear();
    }
};

// Takes back the watchers it filed on long-lived signals when it goes.
struct Watches {
    std::vector<std::pair<std::shared_ptr<JobContext>, std::uint64_t>> list;
    ~Watches() {
        for (auto& [signal, id] : list) signal->unwatch(id);
    }
    // Raises `target` when `source` is raised (at once if it already is).
    void forward(const std::shared_ptr<JobContext>& source, const std::shared_ptr<JobContext>& target) {
        if (!source) return;
        auto id = source->watch([weak = std::weak_ptr<JobContext>(target)] {
            if (auto live = weak.lock()) live->raise();
        });
        if (id) list.emplace_back(source, id);
    }
};

std::string exceptionText() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

// One run of a child job, as named steps that `run` calls in order. The
// destructor owns the tear-down: whatever way `run` was left, it ends the
// consumption, stops a child still running, joins the readers, reaps the child,
// tells a waiting escalation that the job has returned and joins it, and closes
// the stream last, so every line written on the way reaches it.
class ChildJobRun {
public:
    ChildJobRun(const ChildJob& job, const ChildJobHooks& hooks) : job_(job), hooks_(hooks) {
        watches_.forward(job_.context, stop_);
    }
    ~ChildJobRun();
    ChildJobRun(const ChildJobRun&) = delete;
    ChildJobRun& operator=(const ChildJobRun&) = delete;

    ChildJobOutcome run() {
        if (!makePipes()) return outcome_;
        stream_ = job_.infoLog ? newInfoLogStream(job_.shell)
                               : newLogStream(job_.shell, job_.logEvent, job_.logPath, job_.flushInterval);
        if (!startChild()) return outcome_;
        startReaders();
        if (hooks_.started) callHook("the start hook", [&] { hooks_.started(*stream_); });
        if (consume()) cancel();
        finishChild();
        if (hooks_.exited && !failed()) callHook("the exit hook", [&] { hooks_.exited(outcome_.exit, *stream_); });
        return outcome_;
    }

private:
    bool failed() const { return outcome_.failure != ChildJobFailure::None; }

    // Step 1: a pipe each for standard output and standard error, or one for both.
    bool makePipes() {
        const size_t count = job_.mergedOutput ? 1 : 2;
        for (auto [failure, name] :
             {std::pair{ChildJobFailure::StdoutPipe, "stdout"}, std::pair{ChildJobFailure::StderrPipe, "stderr"}}) {
            if (pipes_.size() == count) break;
            auto pipe = OutputPipe::create();
            if (!pipe) {
                const std::string line = std::string("[ERROR] Failed to create ") + name + " pipe.";
                if (job_.infoLog) job_.shell->logInfo(line);
                else writeLog(job_.shell, job_.logEvent, job_.logPath, line);
                job_.shell->logError(std::string("Failed to create ") + name + " pipe");
                outcome_.failure = failure;
                outcome_.error = pipe.error();
                return false;
            }
            pipes_.push_back(std::move(pipe).value());
        }
        return true;
    }

    // Step 2: the child, in a process group of its own, unless the job was
    // cancelled while it got ready.
    bool startChild() {
        bool cancelledBefore = false;
        {
            std::lock_guard lock(cmdMu_);
            if (job_.context && job_.context->raised()) {
                cancelledBefore = true;
            } else {
                if (!job_.startedLine.empty()) stream_->Line(job_.startedLine);
                ChildOptions o;
                o.program = job_.program;
                o.args = job_.args;
                o.workDir = job_.workDir;
                o.environment = job_.environment;
                o.ownProcessGroup = true;
                o.stdoutFd = pipes_[0]->writeFd();
                o.stderrFd = pipes_.back()->writeFd();
                auto started = ChildProcess::start(o);
                if (!started) {
                    stream_->Line("[ERROR] Failed to start command.");
                    job_.shell->logError("Failed to start command");
                    outcome_.failure = ChildJobFailure::Start;
                    outcome_.error = started.error();
                    return false;
                }
                child_ = std::move(started).value();
                outcome_.started = true;
            }
        }
        // Our copies of the write ends would keep the readers from ever ending.
        for (auto& p : pipes_) p->closeWriteEnd();
        if (cancelledBefore) {
            outcome_.cancelled = true;
            stream_->Line(job_.cancelLine);
            if (hooks_.cancelled) callHook("the cancel hook", [&] { hooks_.cancelled(*stream_); });
            return false;
        }
        return true;
    }

    // Step 3a: one reader per pipe, both feeding one queue.
    void startReaders() {
        queue_ = SegmentQueue::create(job_.queueCapacity, static_cast<int>(pipes_.size()), stop_);
        for (auto& p : pipes_)
            readers_.list.emplace_back([stop = stop_, p, queue = queue_] { readOutput(stop, *p, *queue); });
    }

    // Step 3b: the consumer, on the job's own thread. True when it stopped
    // because the job's context ended (not for a failed hook).
    bool consume() {
        std::vector<outputSegment> batch;
        while (!stop_->raised()) {
            auto took = queue_->take(batch);
            if (took == SegmentQueue::Take::Closed) return false;  // the output ended first
            if (took == SegmentQueue::Take::Cancelled) break;
            for (const auto& seg : batch) {
                if (stop_->raised()) break;
                if (seg.transient) stream_->Progress(seg.text);
                else stream_->LineClearingProgress(seg.text);
                if (!seg.parsed && hooks_.classify)
                    callHook("the output classifier", [&] { hooks_.classify(seg.text, *stream_); });
            }
            queue_->recycle(batch);
        }
        return !failed();
    }

    // Step 4a: the user's cancel.
    void cancel() {
        outcome_.cancelled = true;
        stream_->Progress("");
        stream_->Line(job_.cancelLine);
        stopChild();
        if (hooks_.cancelled) callHook("the cancel hook", [&] { hooks_.cancelled(*stream_); });
    }

    // Step 4b: SIGINT to the child's group and the escalation behind it; once.
    void stopChild() {
        std::lock_guard lock(cmdMu_);
        if (!child_ || signalled_ || reaped_) return;
        signalled_ = true;
        if (child_->signalGroup(SIGINT)) stream_->Line("[INFO] Send SIGINT command successfully");
        else stream_->Line("[ERROR] Send SIGINT command failed");
        try {
            escalation_.list.emplace_back([child = child_, &done = done_, sink = stream_->lineSink(), pipes = pipes_,
                                           t = job_.escalation] { escalateCancel(*child, done, sink, pipes, t); });
        } catch (const std::system_error&) {
            // No thread for the patient way: end the group and the readers now.
            (void)child_->signalGroup(SIGKILL);
            for (auto& p : pipes_) p->forceClose();
        }
    }

    // Step 5: the readers end, the progress line goes, the child is reaped.
    void finishChild() {
        readers_.joinAll();
        stream_->Progress("");
        ChildExit exit = child_->wait();
        std::lock_guard lock(cmdMu_);
        reaped_ = true;
        outcome_.exit = exit;
    }

    // Runs one hook; when it throws, the job stops with the cause.
    template <class F>
    void callHook(const char* what, F&& call) {
        try {
            call();
        } catch (...) {
            stopForFailure(std::string(what) + " failed: " + exceptionText());
        }
    }

    void stopForFailure(const std::string& cause) {
        if (failed()) return;  // the first cause is the one reported
        outcome_.failure = ChildJobFailure::Stopped;
        outcome_.error = Error(cause);
        stop_->raise();
        try {
            if (stream_) {
                stream_->Progress("");
                stream_->Line("[ERROR] Job stopped: " + cause);
            }
            job_.shell->logError("Job stopped: " + cause);
        } catch (...) {
            // The cause is in the outcome; stopping the child matters more.
        }
        stopChild();
    }

    const ChildJob& job_;
    const ChildJobHooks& hooks_;
    ChildJobOutcome outcome_;
    std::vector<std::shared_ptr<OutputPipe>> pipes_;
    std::shared_ptr<logStream> stream_;
    // Raised by the job's context or a failed hook: the consumer stops and the
    // readers drop what they read while they drain the pipes.
    std::shared_ptr<JobContext> stop_ = newJobContext();
    Watches watches_;
    std::shared_ptr<SegmentQueue> queue_;
    std::mutex cmdMu_;  // orders the start against the stop's use of the child
    std::shared_ptr<ChildProcess> child_;
    bool signalled_ = false;
    bool reaped_ = false;
    Threads readers_;
    Signal done_;  // raised when the job returns: stops an escalation still waiting
    Threads escalation_;
};

ChildJobRun::~ChildJobRun() {
    stop_->raise();
    bool running = false;
    {
        std::lock_guard lock(cmdMu_);
        running = child_ && !reaped_;
    }
    if (running) {
        try {
            stopChild();  // left early: the child must not run on unwatched
        } catch (...) {
            if (child_) (void)child_->signalGroup(SIGKILL);
            for (auto& p : pipes_) p->forceClose();
        }
    }
    readers_.joinAll();
    if (running) child_->wait();
    done_.raise();
    escalation_.joinAll();
    if (stream_) stream_->Close();
}

}  // namespace

ChildJobOutcome runChildJob(const ChildJob& job, const ChildJobHooks& hooks) {
    ChildJobOutcome outcome;
    try {
        ChildJobRun run(job, hooks);
        outcome = run.run();
    } catch (...) {
        // The tear-down has run; what is left is to say why.
        outcome.failure = ChildJobFailure::Stopped;
        outcome.error = Error("job runner failed: " + exceptionText());
        try {
            job.shell->logError("Job stopped: " + outcome.error->text());
        } catch (...) {
        }
    }
    return outcome;
}

namespace {

Result<CombinedOutput> combinedOutput(ChildOptions options, const CombinedOutputStop& stop) {
    auto made = OutputPipe::create();
    if (!made) return made.error();
    auto pipe = std::move(made).value();
    options.ownProcessGroup = true;  // a stop must reach what the script started
    options.stdoutFd = pipe->writeFd();
    options.stderrFd = pipe->writeFd();

    auto stopRequested = newJobContext();
    auto wake = newJobContext();  // a stop request or the child's end: the guard looks then
    Watches watches;
    for (const auto& s : stop.when) watches.forward(s, stopRequested);
    watches.forward(stopRequested, wake);
    if (stopRequested->raised()) return Error("stopped before the start");

    auto started = ChildProcess::start(options);
    pipe->closeWriteEnd();
    if (!started) return started.error();
    auto child = std::move(started).value();

    CombinedOutput result;
    std::atomic<bool> stopped = false;
    Signal reaped;  // the escalation's done signal
    LineSink say = [&stop](const std::string& line) {
        if (stop.sink) stop.sink(line);
    };
    Threads threads;
    // On every way out the child ends and the threads are released and joined.
    struct Release {
        ChildProcess& child;
        OutputPipe& pipe;
        Signal& reaped;
        JobContext& wake;
        Threads& threads;
        ~Release() {
            if (!reaped.raised()) {
                (void)child.signalGroup(SIGKILL);
                pipe.forceClose();
            }
            reaped.raise();
            wake.raise();
            threads.joinAll();
        }
    } release{*child, *pipe, reaped, *wake, threads};

    // The waiter: once the child has ended, what is in the pipe is the rest of
    // its output; a process it left behind holding the pipe does not count.
    // After a stop the reading goes on to the real end instead, so the
    // escalation reaches what the script left behind in its group.
    threads.list.emplace_back([&] {
        child->waitUntilEnded();
        if (!stopRequested->raised()) pipe->endWhenDrained();
    });
    // The guard: a stop request gets a job cancel's treatment.
    threads.list.emplace_back([&] {
        wake->wait();
        if (reaped.raised() || !stopRequested->raised()) return;
        stopped = true;
        if (child->signalGroup(SIGINT)) say("[INFO] Send SIGINT command successfully");
        else say("[ERROR] Send SIGINT command failed");
        escalateCancel(*child, reaped, say, {pipe}, stop.escalation);
    });

    std::vector<char> buf(kOutputReadSize);
    for (;;) {
        auto n = pipe->read(buf.data(), buf.size());
        if (!n || n.value() == 0) break;
        result.output.append(buf.data(), n.value());
    }
    threads.list.front().join();  // the waiter: the child has ended
    result.exit = child->wait();
    reaped.raise();
    wake->raise();
    threads.joinAll();
    result.stopped = stopped;
    return result;
}

}  // namespace

Result<CombinedOutput> runCombinedOutput(ChildOptions options, const CombinedOutputStop& stop) {
    try {
        return combinedOutput(std::move(options), stop);
    } catch (...) {
        return Error("run failed: " + exceptionText());
    }
}

Result<ReadOutput> runReadingOutput(const ChildOptions& options, const std::function<void(std::string_view)>& piece,
                                    size_t readSize) {
    auto made = OutputPipe::create();
    if (!made) return made.error();
    auto pipe = std::move(made).value();
    ChildOptions o = options;
    o.stdoutFd = pipe->writeFd();
    auto started = ChildProcess::start(o);
    pipe->closeWriteEnd();
    if (!started) return started.error();
    ReadOutput out;
    std::vector<char> buf(readSize);
    for (;;) {
        auto n = pipe->read(buf.data(), buf.size());
        if (!n) {
            out.readError = n.error();
            break;
        }
        if (n.value() == 0) break;
        piece(std::string_view(buf.data(), n.value()));
    }
    pipe.reset();  // a child still writing gets its end of the pipe, not a wait
    out.exit = started.value()->wait();
    return out;
}

}  // namespace tarnwick
