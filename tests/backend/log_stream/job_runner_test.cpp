#include "log_stream/job_runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "shell/test/test_shell.h"
#include "test_support.h"
#include "utilities/system_text.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::contains;
using testing::eventually;
using testing::procStat;
using testing::readFile;
using testing::splitLines;
using testing::TempDir;
using testing::writeFile;

// The job log's lines without their "[YYYY-MM-DD hh:mm:ss] " stamps.
std::vector<std::string> logLines(const std::string& path) {
    std::vector<std::string> out;
    for (const auto& l : splitLines(readFile(path))) out.push_back(l.size() > 22 ? l.substr(22) : l);
    return out;
}

// Position of `line` in `lines`, or -1.
long indexOf(const std::vector<std::string>& lines, const std::string& line) {
    auto it = std::find(lines.begin(), lines.end(), line);
    return it == lines.end() ? -1 : it - lines.begin();
}

struct JobRunner : ::testing::Test {
    TempDir dir;
    std::shared_ptr<TestShell> shell = std::make_shared<TestShell>();
    std::string logPath = dir.file("img.log");

    ChildJob jobRunning(const std::string& scriptBody, std::vector<std::string> args = {},
                        std::vector<std::pair<std::string, std::string>> env = {}) {
        writeFile(dir.file("job.sh"), scriptBody);
        ChildJob s;
        s.shell = shell;
        s.logEvent = "LOG";
        s.logPath = logPath;
        s.args = {dir.file("job.sh")};
        s.args.insert(s.args.end(), args.begin(), args.end());
        s.workDir = dir.path();
        s.environment = childEnvironment(env).value();
        s.startedLine = "[INFO] Test job started.";
        s.cancelLine = "[INFO] Test job cancelled by user";
        s.flushInterval = 20ms;
        return s;
    }
};

TEST_F(JobRunner, RunsTheScriptAndFeedsStreamClassifierAndHooksInOrder) {
    auto s = jobRunning(R"SH(echo "[INFO] args: $# <$1>"
echo "cwd $(pwd)"
printf 'BSP Build Progress: 10%%\r'
printf 'BSP Build Progress: 20%%\r\n'
echo "to stderr" >&2
echo "[SUCCESS] done"
exit 3
)SH",
                        {"one arg with blanks"});
    std::vector<std::string> calls;
    ChildJobHooks hooks;
    hooks.started = [&](logStream&) { calls.push_back("started"); };
    hooks.classify = [&](const std::string& text, logStream&) { calls.push_back("classify " + text); };
    hooks.cancelled = [&](logStream&) { calls.push_back("cancelled"); };
    hooks.exited = [&](const ChildExit& e, logStream& st) {
        calls.push_back("exited " + e.text());
        st.Line("[Error] Error during command execution: " + e.text());
    };
    auto outcome = runChildJob(s, hooks);

    EXPECT_EQ(outcome.failure, ChildJobFailure::None);
    EXPECT_FALSE(outcome.cancelled);
    EXPECT_FALSE(outcome.exit.success());
    EXPECT_EQ(outcome.exit.code, 3);
    ASSERT_GE(calls.size(), 7u);
    EXPECT_EQ(calls.front(), "started");
    EXPECT_EQ(calls.back(), "exited exit status 3");
    std::vector<std::string> stdoutCalls;
    for (const auto& c : calls)
        if (c != "classify to stderr") stdoutCalls.push_back(c);
    // The permanent copy of the 20% redraw is not classified again; stderr's line
    // is classified once, wherever it fell between the others.
    std::vector<std::string> want = {"started",
                                     "classify [INFO] args: 1 <one arg with blanks>",
                                     "classify cwd " + dir.path(),
                                     "classify BSP Build Progress: 10%",
                                     "classify BSP Build Progress: 20%",
                                     "classify [SUCCESS] done",
                                     "exited exit status 3"};
    EXPECT_EQ(stdoutCalls, want);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "classify to stderr"), 1);

    auto lines = logLines(logPath);
    EXPECT_EQ(lines.front(), "[INFO] Test job started.");
    EXPECT_EQ(lines.back(), "[Error] Error during command execution: exit status 3");
    EXPECT_NE(indexOf(lines, "BSP Build Progress: 20%"), -1);  // made permanent by its line feed
    EXPECT_EQ(indexOf(lines, "BSP Build Progress: 10%"), -1);  // only ever a redraw
    EXPECT_NE(indexOf(lines, "to stderr"), -1);
    EXPECT_EQ(lines.size(), 7u);
    // The page saw the same lines (and the redraws as transient parts).
    std::string all;
    for (const auto& e : shell->eventsNamed("LOG")) all += e.text;
    EXPECT_TRUE(contains(all, "[SUCCESS] done\n"));
}

TEST_F(JobRunner, StartFailureIsReportedThroughStreamAndShell) {
    auto s = jobRunning("echo never\n");
    s.workDir = dir.file("no/such/folder");
    bool anyHook = false;
    ChildJobHooks hooks;
    hooks.started = [&](logStream&) { anyHook = true; };
    hooks.exited = [&](const ChildExit&, logStream&) { anyHook = true; };
    auto outcome = runChildJob(s, hooks);
    EXPECT_EQ(outcome.failure, ChildJobFailure::Start);
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_TRUE(contains(outcome.error->text(), "no/such/folder")) << outcome.error->text();
    EXPECT_FALSE(anyHook);
    EXPECT_EQ(logLines(logPath),
              (std::vector<std::string>{"[INFO] Test job started.", "[ERROR] Failed to start command."}));
    EXPECT_EQ(shell->errorLines(), std::vector<std::string>{"Failed to start command"});
}

// A script that records the signals it gets in "signals" and says "ready" once
// its traps are set; then it idles without starting any process (see
// kReadyThenIdle: a foreground child would let bash drop a SIGINT).
const char* kTrapScript = R"SH(trap 'echo "INT $EPOCHREALTIME" >> signals; %INT%' INT
trap 'echo "TERM $EPOCHREALTIME" >> signals' TERM
%EXTRA%
)SH";

std::string trapScript(const std::string& onInt, const std::string& extra = "") {
    std::string s = kTrapScript;
    s.replace(s.find("%INT%"), 5, onInt);
    s.replace(s.find("%EXTRA%"), 7, extra);
    return s + testing::kReadyThenIdle;
}

// Hooks that cancel the job's context when the script says "ready".
ChildJobHooks cancelWhenReady(const std::shared_ptr<JobContext>& ctx, std::vector<std::string>& calls) {
    ChildJobHooks hooks;
    hooks.classify = [ctx](const std::string& text, logStream&) {
        if (text == "ready") ctx->raise();
    };
    hooks.cancelled = [&calls](logStream& st) {
        calls.push_back("cancelled");
        st.Line("cancel record sent");
    };
    hooks.exited = [&calls](const ChildExit& e, logStream&) { calls.push_back("exited " + e.text()); };
    return hooks;
}

std::vector<std::string> signalsGot(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& l : splitLines(readFile(path))) names.push_back(l.substr(0, l.find(' ')));
    return names;
}

TEST_F(JobRunner, ChildThatEndsAtSigintGetsNoSigterm) {
    auto s = jobRunning(trapScript("kill $idle; exit 130"));
    s.context = newJobContext();  // the real 10/5/3 s timings: the job must not wait for them
    std::vector<std::string> calls;
    auto outcome = runChildJob(s, cancelWhenReady(s.context, calls));

    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(outcome.exit.code, 130);
    EXPECT_EQ(calls, (std::vector<std::string>{"cancelled", "exited exit status 130"}));
    EXPECT_EQ(signalsGot(dir.file("signals")), std::vector<std::string>{"INT"});
    auto lines = logLines(logPath);
    long at = indexOf(lines, "[INFO] Test job cancelled by user");
    ASSERT_NE(at, -1);
    ASSERT_GE(lines.size(), size_t(at + 3));
    EXPECT_EQ(lines[at + 1], "[INFO] Send SIGINT command successfully");
    EXPECT_EQ(lines[at + 2], "cancel record sent");
    for (const auto& l : lines) EXPECT_FALSE(contains(l, "SIGTERM") || contains(l, "SIGKILL")) << l;
}

TEST_F(JobRunner, ChildThatTrapsSigintAndSigtermIsKilled) {
    auto s = jobRunning(trapScript(":"));
    s.context = newJobContext();
    s.escalation = {100ms, 100ms, 60s};  // the pipes close with the group: no force-close
    std::vector<std::string> calls;
    auto outcome = runChildJob(s, cancelWhenReady(s.context, calls));

    EXPECT_TRUE(outcome.cancelled);
    EXPECT_FALSE(outcome.exit.exited);
    EXPECT_EQ(outcome.exit.signal, SIGKILL);
    EXPECT_EQ(outcome.exit.text(), "signal: killed");
    EXPECT_EQ(signalsGot(dir.file("signals")), (std::vector<std::string>{"INT", "TERM"}));
    auto lines = logLines(logPath);
    long at = indexOf(lines, "[INFO] Test job cancelled by user");
    ASSERT_NE(at, -1);
    std::vector<std::string> tail(lines.begin() + at, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"[INFO] Test job cancelled by user",
                                              "[INFO] Send SIGINT command successfully", "cancel record sent",
                                              "[INFO] Process still running, send SIGTERM command successfully",
                                              "[INFO] Process still running, send SIGKILL command successfully"}));
}

// With the real 10/5/3 s timings: a grandchild in a session of its own keeps the
// pipes open after the whole group is gone; only the force-close lets the job return.
TEST_F(JobRunner, GrandchildOutsideTheGroupIsCutOffByForceCloseWithRealTimings) {
    auto s = jobRunning(trapScript(":",
                                   "setsid sh -c 'echo $$ > grandchild.pid; exec sleep 600' &\n"
                                   "while [ ! -s grandchild.pid ]; do sleep 0.01; done"));
    s.context = newJobContext();
    ASSERT_EQ(s.escalation.beforeTerm, 10s);
    ASSERT_EQ(s.escalation.beforeKill, 5s);
    ASSERT_EQ(s.escalation.beforeClose, 3s);
    std::vector<std::string> calls;
    auto hooks = cancelWhenReady(s.context, calls);
    auto cancelledAt = std::chrono::steady_clock::now();
    hooks.classify = [&, ctx = s.context](const std::string& text, logStream&) {
        if (text == "ready") {
            cancelledAt = std::chrono::steady_clock::now();
            ctx->raise();
        }
    };
    auto outcome = runChildJob(s, hooks);
    auto returnedAfter = std::chrono::steady_clock::now() - cancelledAt;

    pid_t grandchild = std::atoi(readFile(dir.file("grandchild.pid")).c_str());
    ASSERT_GT(grandchild, 1);
    bool stillAlive = ::kill(grandchild, 0) == 0;
    ::kill(grandchild, SIGKILL);
    EXPECT_TRUE(stillAlive) << "the grandchild was outside the group";

    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(outcome.exit.signal, SIGKILL);
    auto lines = logLines(logPath);
    long at = indexOf(lines, "[INFO] Test job cancelled by user");
    ASSERT_NE(at, -1);
    std::vector<std::string> tail(lines.begin() + at, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"[INFO] Test job cancelled by user",
                                              "[INFO] Send SIGINT command successfully", "cancel record sent",
                                              "[INFO] Process still running, send SIGTERM command successfully",
                                              "[INFO] Process still running, send SIGKILL command successfully",
                                              "[WARN] Output pipes still held by other processes, force close"}));
    // The waits in between are the real ones (lower bounds only).
    auto sig = splitLines(readFile(dir.file("signals")));
    ASSERT_EQ(sig.size(), 2u);
    double intAt = std::stod(sig[0].substr(4)), termAt = std::stod(sig[1].substr(5));
    EXPECT_GE(termAt - intAt, 9.9);
    EXPECT_GE(returnedAfter, 17900ms);
}

TEST_F(JobRunner, PasswordReachesOnlyTheChildsEnvironment) {
    const std::string secret = "s3cr3t-Pa55word-only-for-the-child";
    ASSERT_EQ(std::getenv("PASSWORD"), nullptr);
    auto s = jobRunning(std::string("trap 'kill $idle; exit 0' INT\necho \"pid $$\"\n") + testing::kReadyThenIdle, {},
                        {{"PASSWORD", secret}});
    s.context = newJobContext();
    std::string childEnv;
    ChildJobHooks hooks;
    hooks.classify = [&, ctx = s.context](const std::string& text, logStream&) {
        if (text.rfind("pid ", 0) == 0) {
            std::string environ = readFile("/proc/" + text.substr(4) + "/environ");
            childEnv = environ;
            ctx->raise();
        }
    };
    auto outcome = runChildJob(s, hooks);
    ASSERT_TRUE(outcome.cancelled);

    // The child's own environment carries it, next to ours.
    EXPECT_TRUE(contains(childEnv, std::string("PASSWORD=") + secret + '\0'));
    EXPECT_TRUE(contains(childEnv, "PATH="));
    // Nowhere else: not our environment, not the log, the events, the shell's logs, any file.
    EXPECT_EQ(std::getenv("PASSWORD"), nullptr);
    EXPECT_FALSE(contains(readFile("/proc/self/environ"), secret));
    for (const auto& e : shell->events()) EXPECT_FALSE(contains(e.text, secret));
    for (const auto& l : shell->infoLines()) EXPECT_FALSE(contains(l, secret));
    for (const auto& l : shell->errorLines()) EXPECT_FALSE(contains(l, secret));
    for (const auto& f : std::filesystem::recursive_directory_iterator(dir.path()))
        if (f.is_regular_file()) {
            EXPECT_FALSE(contains(readFile(f.path().string()), secret)) << f.path();
        }
    for (const auto& a : s.args) EXPECT_FALSE(contains(a, secret));
}

// Children of this process with the given name, alive or zombie.
std::vector<int> ourChildrenNamed(const std::string& comm) {
    std::vector<int> out;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        std::string name = e.path().filename();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        auto st = procStat(std::stoi(name));
        if (st && st->ppid == ::getpid() && readFile(e.path().string() + "/comm") == comm + "\n")
            out.push_back(std::stoi(name));
    }
    return out;
}

// A hook that throws must not leave the job hanging: the readers would block on
// a full queue and the child on a full pipe. The job stops and reaps its child,
// says why, and returns the cause; no later hook runs.
TEST_F(JobRunner, ThrowingHookStopsAndReapsTheChildAndReportsTheCause) {
    // A flood of output that fills the queue and the pipes at once.
    const std::string flood = "exec yes 'a line of a flood of output'\n";
    struct Case {
        const char* hook;
        std::string script;
        std::string cause;
        bool childStopped;  // false: the child had ended already
    } cases[] = {
        {"classify", flood, "the output classifier failed: classifier broke", true},
        {"started", flood, "the start hook failed: start hook broke", true},
        {"exited", "echo one line\n", "the exit hook failed: exit hook broke", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hook);
        std::filesystem::remove(logPath);
        shell = std::make_shared<TestShell>();
        auto s = jobRunning(c.script);
        s.context = newJobContext();
        std::vector<std::string> calls;
        ChildJobHooks hooks;
        hooks.started = [&](logStream&) {
            calls.push_back("started");
            if (std::string(c.hook) == "started") throw std::runtime_error("start hook broke");
        };
        hooks.classify = [&](const std::string&, logStream&) {
            if (std::string(c.hook) == "classify") throw std::runtime_error("classifier broke");
        };
        hooks.cancelled = [&](logStream&) { calls.push_back("cancelled"); };
        hooks.exited = [&](const ChildExit&, logStream&) {
            calls.push_back("exited");
            if (std::string(c.hook) == "exited") throw std::runtime_error("exit hook broke");
        };
        auto outcome = runChildJob(s, hooks);

        EXPECT_EQ(outcome.failure, ChildJobFailure::Stopped);
        ASSERT_TRUE(outcome.error.has_value());
        EXPECT_EQ(outcome.error->text(), c.cause);
        EXPECT_FALSE(outcome.cancelled);
        EXPECT_TRUE(outcome.started);
        auto lines = logLines(logPath);
        EXPECT_NE(indexOf(lines, "[ERROR] Job stopped: " + c.cause), -1);
        auto errors = shell->errorLines();
        EXPECT_NE(std::find(errors.begin(), errors.end(), "Job stopped: " + c.cause), errors.end());
        if (c.childStopped) {
            EXPECT_NE(indexOf(lines, "[INFO] Send SIGINT command successfully"), -1);
            EXPECT_EQ(outcome.exit.signal, SIGINT) << outcome.exit.text();
            // No later hook: the exit is not the job's to judge after a failure.
            EXPECT_EQ(std::count(calls.begin(), calls.end(), "exited"), 0);
        } else {
            EXPECT_TRUE(outcome.exit.success());
        }
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "cancelled"), 0);
        // Reaped, not left as a zombie or running on.
        EXPECT_TRUE(ourChildrenNamed("yes").empty());
        EXPECT_TRUE(ourChildrenNamed("bash").empty());
    }
}

// Cancelled while it got ready (a flash cancelled during script
// synchronisation): the script never runs.
TEST_F(JobRunner, ContextEndedBeforeTheStartKeepsTheChildFromStarting) {
    auto s = jobRunning("touch started-anyway\n");
    s.context = newJobContext();
    s.context->raise();
    std::vector<std::string> calls;
    auto hooks = cancelWhenReady(s.context, calls);
    hooks.started = [&](logStream&) { calls.push_back("started"); };
    auto outcome = runChildJob(s, hooks);

    EXPECT_EQ(outcome.failure, ChildJobFailure::None);
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_FALSE(outcome.started);
    EXPECT_FALSE(std::filesystem::exists(dir.file("started-anyway")));
    EXPECT_EQ(calls, std::vector<std::string>{"cancelled"});
    EXPECT_EQ(logLines(logPath), (std::vector<std::string>{"[INFO] Test job cancelled by user", "cancel record sent"}));
}

TEST_F(JobRunner, EmptyStartedLineWritesNothing) {
    auto s = jobRunning("echo first from the script\n");
    s.startedLine = "";
    auto outcome = runChildJob(s, {});
    EXPECT_TRUE(outcome.exit.success());
    EXPECT_EQ(logLines(logPath), std::vector<std::string>{"first from the script"});
}

// The window sets the user's locale; the texts of signals and system errors in
// job logs and errors stay the fixed English ones all the same.
// A job without a log of its own, both outputs in one pipe (the source
// downloads' wget): the lines come in the order written, whichever stream
// they were on, and go to the shell's info log with the runner's own lines;
// no job log file is written and no log event sent.
TEST_F(JobRunner, MergedOutputInTheInfoLogKeepsTheOrderAndWritesNoJobLog) {
    auto s = jobRunning(std::string("for i in 1 2 3; do echo \"out $i\"; echo \"err $i\" >&2; done\n"
                                    "trap 'kill $idle; exit 130' INT\n") +
                        testing::kReadyThenIdle);
    s.mergedOutput = true;
    s.infoLog = true;
    s.logEvent = "";
    s.logPath = "";
    s.startedLine = "";
    s.context = newJobContext();
    std::vector<std::string> calls;
    auto outcome = runChildJob(s, cancelWhenReady(s.context, calls));

    EXPECT_EQ(outcome.failure, ChildJobFailure::None);
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(outcome.exit.code, 130);
    EXPECT_EQ(calls, (std::vector<std::string>{"cancelled", "exited exit status 130"}));
    EXPECT_EQ(shell->infoLines(),
              (std::vector<std::string>{"out 1", "err 1", "out 2", "err 2", "out 3", "err 3", "ready",
                                        "[INFO] Test job cancelled by user", "[INFO] Send SIGINT command successfully",
                                        "cancel record sent"}));
    EXPECT_TRUE(shell->events().empty());
    EXPECT_FALSE(std::filesystem::exists(logPath));
}

TEST(SystemTexts, SignalsAndSystemErrorsStayEnglishUnderATranslatedLocale) {
    testing::EnvOverride language("LANGUAGE", "de");
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    struct RestoreLocale {
        ~RestoreLocale() { std::setlocale(LC_ALL, "C"); }
    } restore;
    // The C library translates here (its catalogues come with Debian's locales
    // package), so the checks below can tell a fixed text from a translated one.
    ASSERT_STRNE(::strsignal(SIGINT), "Interrupt");
    ASSERT_STRNE(::strerror(ENOENT), "No such file or directory");

    struct Case {
        int signal;
        const char* text;
    } signals[] = {
        {SIGINT, "signal: interrupt"},
        {SIGKILL, "signal: killed"},
        {SIGTERM, "signal: terminated"},
        {SIGSEGV, "signal: segmentation fault"},
        {SIGXCPU, "signal: CPU time limit exceeded"},
        {SIGIO, "signal: I/O possible"},
    };
    for (const auto& c : signals) {
        ChildExit e;
        e.signal = c.signal;
        EXPECT_EQ(e.text(), c.text);
    }
    EXPECT_EQ(signalText(200), "signal 200");
    EXPECT_EQ(errnoText(EACCES), "Permission denied");

    // From real children: one that dies of SIGINT, one that cannot start, and a
    // signal to a child already reaped (the escalation's warning text).
    ChildOptions o;
    o.program = "/bin/sh";
    o.args = {"-c", "kill -INT $$"};
    o.environment = childEnvironment({}).value();
    auto child = ChildProcess::start(o);
    ASSERT_TRUE(child.ok());
    EXPECT_EQ(child.value()->wait().text(), "signal: interrupt");
    EXPECT_EQ(child.value()->signalGroup(SIGTERM).error().text(), "No such process");
    o.workDir = "/no/such/folder";
    auto failed = ChildProcess::start(o);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().text(), "start chdir /no/such/folder: No such file or directory");
}

TEST(ChildProcess, LooksProgramsUpOnThePathOfTheChildsEnvironment) {
    TempDir first, second;
    writeFile(first.file("tool"), "not executable\n");  // passed over
    std::filesystem::create_directory(first.file("folder-tool"));
    writeFile(second.file("tool"), "#!/bin/sh\necho tool from the second folder\n");
    std::filesystem::permissions(second.file("tool"), std::filesystem::perms::owner_all);
    auto env = childEnvironment({{"PATH", first.path() + ":" + second.path()}}).value();

    EXPECT_EQ(lookPath("tool", &env).value(), second.file("tool"));
    EXPECT_EQ(lookPath("/bin/sh", &env).value(), "/bin/sh");  // a path is taken as it is
    EXPECT_EQ(lookPath("folder-tool", &env).error().text(),
              "exec: \"folder-tool\": executable file not found in $PATH");
    EXPECT_EQ(lookPath("no-such-tool", &env).error().text(),
              "exec: \"no-such-tool\": executable file not found in $PATH");
    {
        testing::EnvOverride path("PATH", second.path());
        EXPECT_EQ(lookPath("tool").value(), second.file("tool"));  // ours, without an environment
    }

    ChildOptions o;
    o.program = "tool";
    o.searchPath = true;
    o.environment = env;
    auto r = runCombinedOutput(o);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r.value().output, "tool from the second folder\n");
    o.program = "no-such-tool";
    auto missing = runCombinedOutput(o);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text(), "exec: \"no-such-tool\": executable file not found in $PATH");
}

// A child that nobody waits for (a terminal started for the user, a handle
// dropped while its child still runs) is reaped when it ends: no zombie stays
// until this process ends.
TEST(ChildProcess, ChildNotWaitedForIsReapedWhenItEnds) {
    for (bool detached : {true, false}) {
        SCOPED_TRACE(detached ? "started detached" : "handle dropped");
        TempDir d;
        ChildOptions o;
        o.program = "/bin/sh";
        o.args = {"-c", "echo $$ > " + d.file("pid") + "; exec sleep 600"};
        o.environment = childEnvironment({}).value();
        if (detached) {
            ASSERT_TRUE(ChildProcess::startDetached(o).ok());
        } else {
            auto child = ChildProcess::start(o);
            ASSERT_TRUE(child.ok());
        }
        int pid = 0;
        ASSERT_TRUE(eventually([&] { return (pid = std::atoi(readFile(d.file("pid")).c_str())) > 0; }));
        ASSERT_TRUE(eventually([&] { return readFile("/proc/" + std::to_string(pid) + "/comm") == "sleep\n"; }));
        auto st = procStat(pid);
        ASSERT_TRUE(st.has_value());
        EXPECT_EQ(st->ppid, ::getpid());
        if (detached) {
            // The leader of a session (and group) of its own.
            EXPECT_EQ(st->session, pid);
            EXPECT_EQ(st->pgrp, pid);
        }
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        EXPECT_TRUE(eventually([&] {
            auto now = procStat(pid);
            return !now || now->ppid != ::getpid();  // gone (or the number is someone else's)
        })) << "still a child of ours: "
            << procStat(pid).value_or(testing::ProcStat{}).state;
    }
}

TEST(ChildEnvironment, AddsAndReplacesWithoutTouchingOurs) {
    testing::EnvOverride home("TARNWICK_TEST_VAR", "ours");
    auto env = childEnvironment({{"TARNWICK_TEST_VAR", "child"}, {"PASSWORD", "pw"}});
    ASSERT_TRUE(env.ok());
    EXPECT_EQ(std::count(env.value().begin(), env.value().end(), "TARNWICK_TEST_VAR=child"), 1);
    EXPECT_EQ(std::count(env.value().begin(), env.value().end(), "TARNWICK_TEST_VAR=ours"), 0);
    EXPECT_EQ(std::count(env.value().begin(), env.value().end(), "PASSWORD=pw"), 1);
    EXPECT_STREQ(std::getenv("TARNWICK_TEST_VAR"), "ours");
    EXPECT_EQ(std::getenv("PASSWORD"), nullptr);

    EXPECT_FALSE(childEnvironment({{"PASSWORD", std::string("a\0b", 3)}}).ok());
    EXPECT_FALSE(childEnvironment({{"A=B", "x"}}).ok());
    EXPECT_FALSE(childEnvironment({{"", "x"}}).ok());
}

TEST(RunCombinedOutput, JoinsBothStreams) {
    ChildOptions o;
    o.program = "/bin/bash";
    o.args = {"-c", "echo '[SUCCESS][HOST SD]'; echo 'on stderr' >&2; exit 4"};
    o.environment = childEnvironment({}).value();
    auto r = runCombinedOutput(o);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_TRUE(contains(r.value().output, "[SUCCESS][HOST SD]\n"));
    EXPECT_TRUE(contains(r.value().output, "on stderr\n"));
    EXPECT_EQ(r.value().exit.code, 4);
    EXPECT_FALSE(r.value().stopped);
}

// A script that leaves a process behind holding its output: the call ends with
// the script, with all the script wrote.
TEST(RunCombinedOutput, ProcessLeftBehindHoldingTheOutputDoesNotHoldTheCaller) {
    TempDir d;
    ChildOptions o;
    o.program = "/bin/bash";
    o.args = {"-c", "sleep 3000 & echo $! > " + d.file("left") + "; for i in 1 2 3; do echo line $i; done"};
    o.environment = childEnvironment({}).value();
    auto r = runCombinedOutput(o);
    int left = std::atoi(readFile(d.file("left")).c_str());
    if (left > 0) ::kill(left, SIGKILL);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r.value().output, "line 1\nline 2\nline 3\n");
    EXPECT_TRUE(r.value().exit.success());
}

// The child runs in a group of its own, and a stop (the caller's cancel) ends
// the whole group, also what ignores SIGINT and holds the output.
TEST(RunCombinedOutput, StopEndsTheChildsOwnGroup) {
    TempDir d;
    ChildOptions o;
    o.program = "/bin/bash";
    // The background sleep ignores SIGINT (as jobs of a script do) and holds the pipe.
    o.args = {"-c", "read -r -a f < /proc/$$/stat; echo \"${f[0]} ${f[4]}\" > " + d.file("ids") +
                        "; sleep 3000 & sleep 3000"};
    o.environment = childEnvironment({}).value();
    o.ownProcessGroup = false;  // not asked for: it gets its group all the same
    auto cancel = newJobContext();
    std::mutex mu;
    std::vector<std::string> lines;
    CombinedOutputStop stop;
    stop.when = {newJobContext(), cancel};
    stop.escalation = {std::chrono::milliseconds(100), std::chrono::milliseconds(100), std::chrono::seconds(60)};
    stop.sink = [&](const std::string& line) {
        std::lock_guard lock(mu);
        lines.push_back(line);
    };
    std::thread caller([&] {
        // Both sleeps run once the group holds three processes.
        eventually([&] {
            int pid = std::atoi(readFile(d.file("ids")).c_str());
            if (pid <= 0) return false;
            int members = 0;
            for (const auto& e : std::filesystem::directory_iterator("/proc")) {
                std::string name = e.path().filename();
                if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
                auto st = procStat(std::stoi(name));
                if (st && st->pgrp == pid && readFile(e.path().string() + "/comm") == "sleep\n") ++members;
            }
            return members == 2;
        });
        cancel->raise();
    });
    auto r = runCombinedOutput(o, stop);
    caller.join();
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_TRUE(r.value().stopped);
    auto ids = splitLines(readFile(d.file("ids")));
    ASSERT_EQ(ids.size(), 1u);
    std::string pid = ids[0].substr(0, ids[0].find(' '));
    EXPECT_EQ(ids[0], pid + " " + pid);  // the leader of its own group
    EXPECT_EQ(r.value().exit.text(), "signal: interrupt");
    EXPECT_EQ(lines, (std::vector<std::string>{"[INFO] Send SIGINT command successfully",
                                               "[INFO] Process still running, send SIGTERM command successfully"}));
    // Nothing of the group is left (the background sleep, an orphan by then, is
    // reaped by the system once it has ended).
    EXPECT_TRUE(eventually([&] { return ::kill(-std::stoi(pid), 0) == -1 && errno == ESRCH; }));
}

TEST(RunCombinedOutput, StopRaisedBeforeTheStartKeepsTheChildFromStarting) {
    TempDir d;
    ChildOptions o;
    o.program = "/bin/sh";
    o.args = {"-c", "touch " + d.file("ran")};
    o.environment = childEnvironment({}).value();
    auto stopped = newJobContext();
    stopped->raise();
    auto r = runCombinedOutput(o, {.when = {stopped}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "stopped before the start");
    EXPECT_FALSE(std::filesystem::exists(d.file("ran")));
}

TEST(ChildProcess, SignalsAfterReapingAreRefused) {
    ChildOptions o;
    o.program = "/bin/true";
    o.environment = childEnvironment({}).value();
    auto c = ChildProcess::start(o);
    ASSERT_TRUE(c.ok());
    EXPECT_TRUE(c.value()->wait().success());
    EXPECT_FALSE(c.value()->signalGroup(SIGTERM).ok());
    EXPECT_TRUE(c.value()->wait().success());  // the same answer again
}

}  // namespace
}  // namespace tarnwick
