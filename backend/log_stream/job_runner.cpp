#include "log_stream/job_runner.h"

#include <csignal>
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

}  // namespace

ChildJobOutcome runChildJob(const ChildJob& job, const ChildJobHooks& hooks) {
    ChildJobOutcome outcome;
    auto outPipe = OutputPipe::create();
    if (!outPipe) {
        writeLog(job.shell, job.logEvent, job.logPath, "[ERROR] Failed to create stdout pipe.");
        job.shell->logError("Failed to create stdout pipe");
        outcome.failure = ChildJobFailure::StdoutPipe;
        outcome.error = outPipe.error();
        return outcome;
    }
    auto errPipe = OutputPipe::create();
    if (!errPipe) {
        writeLog(job.shell, job.logEvent, job.logPath, "[ERROR] Failed to create stderr pipe.");
        job.shell->logError("Failed to create stderr pipe");
        outcome.failure = ChildJobFailure::StderrPipe;
        outcome.error = errPipe.error();
        return outcome;
    }
    std::vector<std::shared_ptr<OutputPipe>> pipes = {outPipe.value(), errPipe.value()};

    auto stream = newLogStream(job.shell, job.logEvent, job.logPath, job.flushInterval);
    Signal done;  // raised when this job returns: stops an escalation still waiting
    Threads escalation;
    // Declared after `escalation`, so on every way out `done` is raised before
    // the escalation is joined and the stream is closed after both.
    struct Finish {
        Signal& done;
        Threads& escalation;
        logStream& stream;
        ~Finish() {
            done.raise();
            escalation.joinAll();
            stream.Close();
        }
    } finish{done, escalation, *stream};

    stream->Line(job.startedLine);

    std::mutex cmdMu;  // orders the start against the cancel path's use of the child
    std::shared_ptr<ChildProcess> child;
    {
        std::lock_guard lock(cmdMu);
        ChildOptions o;
        o.program = job.program;
        o.args = job.args;
        o.workDir = job.workDir;
        o.environment = job.environment;
        o.ownProcessGroup = true;
        o.stdoutFd = pipes[0]->writeFd();
        o.stderrFd = pipes[1]->writeFd();
        auto started = ChildProcess::start(o);
        // Our copies of the write ends would keep the readers from ever ending.
        for (auto& p : pipes) p->closeWriteEnd();
        if (!started) {
            stream->Line("[ERROR] Failed to start command.");
            job.shell->logError("Failed to start command");
            outcome.failure = ChildJobFailure::Start;
            outcome.error = started.error();
            return outcome;
        }
        child = started.value();
    }
    if (hooks.started) hooks.started(*stream);

    auto queue = SegmentQueue::create(job.queueCapacity, static_cast<int>(pipes.size()), job.context);
    Threads readers;
    for (auto& p : pipes)
        readers.list.emplace_back([&job, p, queue] { readOutput(job.context, *p, *queue); });

    // The consumer runs on the job's own thread.
    auto cancelNow = [&] { return job.context && job.context->raised(); };
    std::vector<outputSegment> batch;
    for (bool more = true; more;) {
        switch (queue->take(batch)) {
            case SegmentQueue::Take::Closed:
                more = false;
                break;
            case SegmentQueue::Take::Cancelled:
                outcome.cancelled = true;
                more = false;
                break;
            case SegmentQueue::Take::Segments:
                for (const auto& seg : batch) {
                    if (cancelNow()) {
                        outcome.cancelled = true;
                        more = false;
                        break;
                    }
                    if (seg.transient) stream->Progress(seg.text);
                    else stream->LineClearingProgress(seg.text);
                    if (!seg.parsed && hooks.classify) hooks.classify(seg.text, *stream);
                }
                break;
        }
    }

    if (outcome.cancelled) {
        stream->Progress("");
        stream->Line(job.cancelLine);
        {
            std::lock_guard lock(cmdMu);
            if (child) {
                if (child->signalGroup(SIGINT)) stream->Line("[INFO] Send SIGINT command successfully");
                else stream->Line("[ERROR] Send SIGINT command failed");
                escalation.list.emplace_back([child, &done, sink = stream->lineSink(), pipes, t = job.escalation] {
                    escalateCancel(*child, done, sink, pipes, t);
                });
            }
        }
        if (hooks.cancelled) hooks.cancelled(*stream);
    }

    readers.joinAll();
    stream->Progress("");
    outcome.exit = child->wait();
    if (hooks.exited) hooks.exited(outcome.exit, *stream);
    return outcome;
}

Result<CombinedOutput> runCombinedOutput(ChildOptions options) {
    auto pipe = OutputPipe::create();
    if (!pipe) return pipe.error();
    options.stdoutFd = pipe.value()->writeFd();
    options.stderrFd = pipe.value()->writeFd();
    auto child = ChildProcess::start(options);
    pipe.value()->closeWriteEnd();
    if (!child) return child.error();
    CombinedOutput result;
    std::vector<char> buf(kOutputReadSize);
    for (;;) {
        auto n = pipe.value()->read(buf.data(), buf.size());
        if (!n || n.value() == 0) break;
        result.output.append(buf.data(), n.value());
    }
    result.exit = child.value()->wait();
    return result;
}

}  // namespace tarnwick
