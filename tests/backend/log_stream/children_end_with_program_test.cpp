// A job's children end with the program, however the program ends: a real
// program (this test binary, run again as a job host) starts a job and is
// killed with SIGKILL; within seconds nothing of the job is left, and the
// program's next start says in its log what became of the job's group.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/image_download.h"
#include "log_stream/child.h"
#include "log_stream/group_keeper.h"
#include "log_stream/job_runner.h"
#include "shell/test/test_shell.h"
#include "test_support.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::contains;
using testing::eventually;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

constexpr const char* kModeVar = "TARNWICK_TEST_JOB_HOST";
constexpr const char* kDirVar = "TARNWICK_TEST_JOB_DIR";

std::string fileOf(const std::string& path) {
    auto f = readFile(path);
    for (auto& c : f)
        if (c == '\0') c = ' ';
    return f;
}

// Live processes (zombies aside) whose command line or environment holds `mark`.
std::vector<int> processesMarked(const std::string& mark) {
    std::vector<int> out;
    DIR* d = ::opendir("/proc");
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (!end || *end != '\0' || pid <= 0 || pid == ::getpid()) continue;
        auto st = testing::procStat(static_cast<int>(pid));
        if (!st || st->state == 'Z') continue;
        const std::string base = "/proc/" + std::to_string(pid);
        if (contains(fileOf(base + "/cmdline"), mark) || contains(fileOf(base + "/environ"), mark))
            out.push_back(static_cast<int>(pid));
    }
    ::closedir(d);
    return out;
}

std::vector<int> processesNamed(const std::vector<int>& pids, const std::string& comm) {
    std::vector<int> out;
    for (int pid : pids) {
        std::string name = readFile("/proc/" + std::to_string(pid) + "/comm");
        if (!name.empty() && name.back() == '\n') name.pop_back();
        if (name == comm) out.push_back(pid);
    }
    return out;
}

// The job host: starts one job of the kind asked for and waits in it until it
// is killed. Run only as the child of the tests below.
TEST(ChildrenEndWithTheProgram, DISABLED_Host) {
    const char* mode = std::getenv(kModeVar);
    const char* dirText = std::getenv(kDirVar);
    if (!mode || !dirText) GTEST_SKIP() << "run by the tests below";
    const std::string dir = dirText;
    const std::string mode_ = mode;
    // The script idles in a child of its own, as a build's long steps do.
    const std::string hung = "sleep 600 &\nwait\n";
    if (mode_ == "build" || mode_ == "stubborn") {
        // "stubborn": SIGTERM ignored, by the script and (inherited) by its child.
        writeFile(dir + "/bsp_build.sh", mode_ == "stubborn" ? "trap '' TERM\n" + hung : hung);
        auto shell = std::make_shared<TestShell>();
        ChildJob job;
        job.shell = shell;
        job.logEvent = "LOG";
        job.logPath = dir + "/build.log";
        job.args = {dir + "/bsp_build.sh"};
        job.workDir = dir;
        job.environment = childEnvironment({{"PASSWORD", "pw"}}).value();
        (void)runChildJob(job, {});
    } else if (mode_ == "detection") {
        ChildOptions o;
        o.program = "/bin/bash";
        o.args = {"-c", hung};
        o.environment = childEnvironment({}).value();
        (void)runCombinedOutput(o);
    } else if (mode_ == "unpack") {
        // Reading an archive that never comes, as root through sudo.
        (void)extractTarGzOnLinux(dir + "/archive.tar", dir, "pw");
    }
    FAIL() << "the job ended";
}

struct Case {
    std::string mode;
    std::string label;     // the group as the repair names it
    std::string idleComm;  // the job's process that shows it is under way
};

struct JobHost {
    TempDir userData, dir;
    std::string mark = dir.path();  // in every job process's command line or environment
    std::shared_ptr<ChildProcess> host;

    JobHost() = default;
    JobHost(const JobHost&) = delete;
    JobHost& operator=(const JobHost&) = delete;
    // A failed test leaves nothing running either.
    ~JobHost() {
        if (!host) return;
        (void)::kill(host->pid(), SIGKILL);
        (void)host->wait();
        for (int pid : processesLeft()) (void)::kill(pid, SIGKILL);
    }

    void start(const Case& c) {
        if (c.mode == "unpack") {
            ASSERT_EQ(::mkfifo(dir.file("archive.tar").c_str(), 0600), 0);
        }
        ChildOptions o;
        o.program = "/proc/self/exe";
        o.args = {"--gtest_filter=ChildrenEndWithTheProgram.DISABLED_Host", "--gtest_also_run_disabled_tests"};
        o.environment = childEnvironment({{kModeVar, c.mode},
                                          {kDirVar, dir.path()},
                                          {"BSP_USER_DATA", userData.path()},
                                          {"TARNWICK_TEST_MARK", mark}})
                            .value();
        o.ownProcessGroup = false;  // the program as a desktop starts it
        auto started = ChildProcess::start(o);
        ASSERT_TRUE(started) << started.error().text();
        host = std::move(started).value();
        ASSERT_TRUE(eventually([&] { return !processesNamed(processesMarked(mark), c.idleComm).empty(); }))
            << c.mode << ": the job did not get under way";
    }
    // The job's processes and the keepers (named by their record, which lies in
    // the user data), the dead program aside.
    std::vector<int> processesLeft() const {
        auto left = processesMarked(mark);
        for (int pid : processesMarked(userData.path()))
            if (pid != host->pid()) left.push_back(pid);
        return left;
    }
    std::vector<int> keepers() const {
        std::vector<int> out;
        for (int pid : processesMarked(userData.path()))
            if (contains(fileOf("/proc/" + std::to_string(pid) + "/cmdline"), "tarnwick-keeper")) out.push_back(pid);
        return out;
    }
    // The program's next start, with its start-up repair.
    std::string restart() {
        auto r = testing::runProcess({TARNWICK_BINARY},
                                     {{"BSP_USER_DATA", userData.path()}, {"BSP_DIR", TARNWICK_BUILD_DIR}});
        return readFile(userData.file("app.log"));
    }
};

const std::vector<Case> kCases = {
    {"build", "bash bsp_build.sh", "sleep"},
    {"detection", "bash", "sleep"},
    {"unpack", "sudo tar", "tar"},
};

TEST(ChildrenEndWithTheProgram, AKilledProgramLeavesNoJobProcessAndItsNextStartSaysSo) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.mode);
        if (c.mode == "unpack" && ::geteuid() != 0) continue;  // sudo would ask for a password
        JobHost h;
        h.start(c);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        ASSERT_EQ(::kill(h.host->pid(), SIGKILL), 0);
        (void)h.host->wait();
        EXPECT_TRUE(eventually([&] { return h.processesLeft().empty(); }, 5s))
            << "left running: " << h.processesLeft().size();
        const std::string log = h.restart();
        EXPECT_TRUE(contains(log, " (" + c.label + "): stopped by its keeper when the program ended (SIGTERM)")) << log;
        EXPECT_FALSE(contains(log, "pw\n"));
    }
}

// The keeper gone as well (killed with the program): the next start finds the
// group still running and stops it before any job can begin.
TEST(ChildrenEndWithTheProgram, WhatTheKeeperCouldNotStopTheNextStartStops) {
    JobHost h;
    h.start(kCases[0]);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    auto keepers = h.keepers();
    ASSERT_EQ(keepers.size(), 1u);
    ASSERT_EQ(::kill(keepers[0], SIGKILL), 0);
    ASSERT_TRUE(eventually([&] { return h.keepers().empty(); }));
    ASSERT_EQ(::kill(h.host->pid(), SIGKILL), 0);
    (void)h.host->wait();
    ASSERT_FALSE(processesNamed(processesMarked(h.mark), "sleep").empty()) << "nothing left for the start to stop";
    const std::string log = h.restart();
    EXPECT_TRUE(contains(log, " (bash bsp_build.sh): 2 still running, stopped now (SIGTERM)")) << log;
    EXPECT_TRUE(eventually([&] { return h.processesLeft().empty(); }, 5s));
    // Looked at once: the record is gone.
    EXPECT_FALSE(contains(h.restart().substr(log.size()), "Job processes of the previous run"));
}

// A start right after the kill, while the keeper still waits out a group that
// ignores SIGTERM: the start lets the keeper finish, so its note is read and
// says what the keeper did, and no note is written after the start has looked.
TEST(ChildrenEndWithTheProgram, AStartWhileTheKeeperIsAtWorkWaitsForIt) {
    JobHost h;
    h.start({"stubborn", "bash bsp_build.sh", "sleep"});
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_EQ(h.keepers().size(), 1u);
    ASSERT_EQ(::kill(h.host->pid(), SIGKILL), 0);
    (void)h.host->wait();
    const std::string folder = h.userData.file("job-groups");
    auto lines = repairLeftoverJobGroups(folder);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(contains(lines[0], " (bash bsp_build.sh): stopped by its keeper when the program ended (SIGKILL)"))
        << lines[0];
    EXPECT_TRUE(eventually([&] { return h.processesLeft().empty(); }, 5s));
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(folder)) left.push_back(e.path().filename().string());
    EXPECT_TRUE(left.empty()) << "left in the records' folder: " << left.front();
}

// Notes a keeper wrote after an older start had looked are swept; a note
// beside its record stays for the record's own look.
TEST(ChildrenEndWithTheProgram, AStartSweepsNotesWhoseRecordIsGone) {
    TempDir folder;
    writeFile(folder.file("4242.json.stopped"), "SIGTERM\n");
    // A record of a run still going (our parent, say) and its note: left alone.
    const std::string stat = readFile("/proc/" + std::to_string(::getppid()) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string startTime;
    for (int i = 0; i < 20; ++i) fields >> startTime;  // from the state (field 3) to the start time (field 22)
    const std::string live =
        "{\"group\": 4343, \"owner\": " + std::to_string(::getppid()) + ", \"ownerStart\": " + startTime + "}";
    writeFile(folder.file("4343.json"), live);
    writeFile(folder.file("4343.json.stopped"), "SIGTERM\n");
    EXPECT_TRUE(repairLeftoverJobGroups(folder.path()).empty());
    EXPECT_FALSE(std::filesystem::exists(folder.file("4242.json.stopped")));
    EXPECT_TRUE(std::filesystem::exists(folder.file("4343.json")));
    EXPECT_TRUE(std::filesystem::exists(folder.file("4343.json.stopped")));
}

}  // namespace
}  // namespace tarnwick
