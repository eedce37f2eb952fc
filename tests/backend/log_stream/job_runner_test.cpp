#include "log_stream/job_runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "shell/test/test_shell.h"
#include "test_support.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::contains;
using testing::readFile;
using testing::splitLines;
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
    EXPECT_EQ(logLines(logPath), (std::vector<std::string>{"[INFO] Test job started.", "[ERROR] Failed to start command."}));
    EXPECT_EQ(shell->errorLines(), std::vector<std::string>{"Failed to start command"});
}

// A script that records the signals it gets in "signals" and says "ready" once
// its traps are set.
const char* kTrapScript = R"SH(trap 'echo "INT $(date +%s%N)" >> signals; %INT%' INT
trap 'echo "TERM $(date +%s%N)" >> signals' TERM
%EXTRA%
echo ready
while :; do sleep 0.05; done
)SH";

std::string trapScript(const std::string& onInt, const std::string& extra = "") {
    std::string s = kTrapScript;
    s.replace(s.find("%INT%"), 5, onInt);
    s.replace(s.find("%EXTRA%"), 7, extra);
    return s;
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
    auto s = jobRunning(trapScript("exit 130"));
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
    auto s = jobRunning(trapScript(":", "setsid sh -c 'echo $$ > grandchild.pid; exec sleep 600' &\n"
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
    long long intNs = std::atoll(sig[0].substr(4).c_str()), termNs = std::atoll(sig[1].substr(5).c_str());
    EXPECT_GE(termNs - intNs, 9'900'000'000LL);
    EXPECT_GE(returnedAfter, 17900ms);
}

TEST_F(JobRunner, PasswordReachesOnlyTheChildsEnvironment) {
    const std::string secret = "s3cr3t-Pa55word-only-for-the-child";
    ASSERT_EQ(std::getenv("PASSWORD"), nullptr);
    auto s = jobRunning(R"SH(trap 'exit 0' INT
echo "pid $$"
while :; do sleep 0.05; done
)SH",
                  {}, {{"PASSWORD", secret}});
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
