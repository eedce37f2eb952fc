// Host queries and job log files.
#include "app/host.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "app/app.h"
#include "bindings/operations.h"
#include "shell/test/test_shell.h"
#include "sudo_user.h"
#include "test_support.h"
#include "utilities/paths.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using testing::contains;
using testing::readFile;
using testing::runProcess;
using testing::TempDir;
using testing::writeFile;

// ordered_json iterates in insertion order, so comparing this list with an expected one checks
// both the set of keys and the order in which they were written. The plain json type sorts its
// keys and would lose the second half of that check.
std::vector<std::string> keysOf(const ordered_json& o) {
    std::vector<std::string> out;
    for (const auto& [k, v] : o.items()) out.push_back(k);
    return out;
}

// Shared by root_disk and the entries of disks, which must have the same shape and key order.
const std::vector<std::string> kDiskKeys = {"mountpoint", "fstype",     "total_bytes",
                                            "used_bytes", "free_bytes", "used_percent"};

// ---- usage snapshot

TEST(SystemInfo, SnapshotOfThisHost) {
    // This test runs on the real /proc and file systems of the machine, so it can check only
    // ranges and relations between figures. The fixture tests below pin exact numbers with fake
    // inputs.
    App app(AppOptions{});
    auto r = bindings::dispatch(app, "GetSystemInfo", json::array());
    ASSERT_TRUE(r.ok()) << r.error().text();
    // The operation returns a JSON string whose content is itself a JSON document, so it takes a
    // second parse. Parsing as ordered_json keeps the key order for the checks that follow.
    ordered_json doc = ordered_json::parse(r.value().get<std::string>());
    EXPECT_EQ(keysOf(doc),
              (std::vector<std::string>{"timestamp_rfc3339", "cpu_percent", "memory", "root_disk", "disks"}));
    // FullMatch covers the whole string, so fractional seconds or a missing zone would fail. Both
    // "Z" and a numeric offset such as "+02:00" pass, whatever the time zone of the host.
    EXPECT_TRUE(RE2::FullMatch(doc["timestamp_rfc3339"].get<std::string>(),
                               R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))"))
        << doc["timestamp_rfc3339"];
    double cpu = doc["cpu_percent"];
    EXPECT_GE(cpu, 0);
    EXPECT_LE(cpu, 100);

    const auto& mem = doc["memory"];
    EXPECT_EQ(keysOf(mem),
              (std::vector<std::string>{"total_bytes", "used_bytes", "free_bytes", "available_bytes", "used_percent"}));
    // All four figures come from one snapshot, so the relations between them can be checked
    // exactly even while the memory use of the host changes.
    std::uint64_t total = mem["total_bytes"], used = mem["used_bytes"], avail = mem["available_bytes"],
                  free = mem["free_bytes"];
    EXPECT_GT(total, 0u);
    EXPECT_EQ(used, total - avail);
    EXPECT_LE(free, avail);
    EXPECT_NEAR(mem["used_percent"].get<double>(), 100.0 * double(used) / double(total), 1e-9);

    EXPECT_EQ(keysOf(doc["root_disk"]), kDiskKeys);
    EXPECT_EQ(doc["root_disk"]["mountpoint"], "/");
    // The root figure carries no file system type, even when the mount table has one for "/". The
    // type appears in the entries of disks.
    EXPECT_EQ(doc["root_disk"]["fstype"], "");
    EXPECT_GT(doc["root_disk"]["total_bytes"].get<std::uint64_t>(), 0u);

    ASSERT_TRUE(doc["disks"].is_array());
    bool rootListed = false;
    for (const auto& d : doc["disks"]) {
        EXPECT_EQ(keysOf(d), kDiskKeys);
        std::string type = d["fstype"], mp = d["mountpoint"];
        // A sample of the skipped types that a real host is likely to have mounted. The fixture's
        // table goes through a longer list.
        for (const char* skipped : {"tmpfs", "overlay", "proc", "sysfs", "cgroup2", "devtmpfs", "mqueue"})
            EXPECT_NE(type, skipped) << mp;
        // A plain prefix test, so a mount such as "/snapshots" must be absent as well, not just
        // those below "/snap/".
        EXPECT_FALSE(mp.starts_with("/snap")) << mp;
        if (mp == "/") rootListed = true;
    }
    // On a host (or container) whose "/" is a skipped type, such as overlay,
    // the root is only in root_disk.
    std::ifstream mounts("/proc/self/mounts");
    // The three extractions take device, mount point and type, and getline swallows the remaining
    // fields so that the next round starts on a new line. Escapes in mount points stay undecoded
    // here, which does not matter because the test compares with "/" alone.
    std::string dev, mp, type, rest;
    bool rootCounted = false;
    while (mounts >> dev >> mp >> type && std::getline(mounts, rest))
        if (mp == "/" && !isSkippedMount({dev, mp, type})) rootCounted = true;
    // Compares two independent answers: whether the snapshot listed "/", and whether the raw mount
    // table has a "/" entry of a counted type. A fixed expectation would fail on hosts whose root
    // is an overlay.
    EXPECT_EQ(rootListed, rootCounted);
}

// A fake statvfs: fixed figures for every path except those it is told fail.
struct FakeStatfs {
    std::vector<std::string> failing;
    std::shared_ptr<std::vector<std::string>> asked = std::make_shared<std::vector<std::string>>();
    // Reports failure by returning the errno value itself and success as 0, unlike statvfs, which
    // returns -1 and sets errno. It is const because the lambdas in the hanging tests call it
    // through a captured copy that is const.
    int operator()(const std::string& path, struct statvfs& out) const {
        asked->push_back(path);
        if (std::find(failing.begin(), failing.end(), path) != failing.end()) return ENOENT;
        out = {};
        // f_frsize is the unit of the block counts, so the total comes to 1000 * 4096 bytes.
        // f_bsize has the same value here.
        out.f_frsize = 4096;
        out.f_bsize = 4096;
        out.f_blocks = 1000;
        out.f_bfree = 400;   // 600 used
        out.f_bavail = 300;  // 100 reserved for root
        return 0;
    }
};

class SystemInfoFixture : public ::testing::Test {
protected:
    // Replaces the inputs of a snapshot with files in a temporary folder and a fake statvfs, so
    // the results are the same on any host. Tests change one input by rewriting its file or by
    // editing a copy of options.
    void SetUp() override {
        // The file does not change between the two CPU samples, so their difference is zero. The
        // cpu0 line follows the summary line, and its small numbers must not be mixed into it.
        writeFile(dir.file("stat"), "cpu  10 20 30 400 50 6 7 8 9 10\ncpu0 1 2 3 4 5 6 7 8 9 10\n");
        writeFile(dir.file("meminfo"),
                  "MemTotal:        1000 kB\nMemFree:          200 kB\nMemAvailable:     600 kB\n"
                  "Buffers:           50 kB\nCached:           100 kB\nSReclaimable:      20 kB\n");
        // Every skipped type once, then the mounts that decide the prefix rule
        // and the decoding of escaped names; "/gone" cannot be read.
        std::string table;
        // Each type gets a mount point of its own under /virt, outside the /snap prefix, so an
        // entry can be dropped because of its type and for no other reason.
        const char* skipped[] = {"squashfs",  "tmpfs",      "devtmpfs", "overlay", "proc",       "sysfs", "cgroup2",
                                 "tracefs",   "securityfs", "pstore",   "autofs",  "debugfs",    "nsfs",  "ramfs",
                                 "hugetlbfs", "fusectl",    "mqueue",   "bpf",     "binfmt_misc"};
        for (const char* t : skipped) table += std::string("none /virt/") + t + " " + t + " rw 0 0\n";
        // /snapshots, /snap and /snap/core/1 share the dropped prefix, while /home/snap has the
        // word elsewhere and stays. \040 and \011 are the octal escapes for space and tab in a
        // mount table. /home appears twice to show what happens to duplicates.
        table +=
            "/dev/sda1 / ext4 rw,relatime 0 0\n"
            "/dev/sda2 /home ext4 rw 0 0\n"
            "/dev/sda3 /snapshots ext4 rw 0 0\n"
            "/dev/sda4 /snap ext4 rw 0 0\n"
            "/dev/loop0 /snap/core/1 ext4 ro 0 0\n"
            "/dev/sda5 /home/snap ext4 rw 0 0\n"
            "/dev/sdb1 /media/my\\040disk\\011x vfat rw 0 0\n"
            "cgroup /sys/fs/cgroup/cpu cgroup rw 0 0\n"
            "devpts /dev/pts devpts rw 0 0\n"
            "/dev/sdc1 /gone ext4 rw 0 0\n"
            "/dev/sda1 /home ext4 rw 0 0\n";
        writeFile(dir.file("mounts"), table);
        options.procStat = dir.file("stat");
        options.meminfo = dir.file("meminfo");
        options.mounts = dir.file("mounts");
        // Takes the second CPU sample without a pause, which keeps the tests fast.
        options.cpuSample = std::chrono::milliseconds(0);
        // The entry for /gone has a counted type, so it reaches statvfs and gets ENOENT there.
        options.statfs = FakeStatfs{{"/gone"}};
    }
    TempDir dir;
    SystemInfoOptions options;
};

TEST_F(SystemInfoFixture, SkipsVirtualTypesAndEverythingUnderTheSnapPrefix) {
    auto r = takeSystemUsage(options);
    ASSERT_TRUE(r.ok()) << r.error().text();
    const SystemUsage& u = r.value();
    // The expected list pins several rules at once: entries keep the order of the table, the
    // second /home is not merged with the first, cgroup and devpts count although cgroup2 is
    // skipped, and the unreadable /gone is left out without failing the whole call.
    std::vector<std::pair<std::string, std::string>> listed;
    for (const auto& d : u.Disks) listed.emplace_back(d.Mountpoint, d.Fstype);
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{
                          {"/", "ext4"},
                          {"/home", "ext4"},
                          {"/home/snap", "ext4"},
                          {"/media/my disk\tx", "vfat"},
                          {"/sys/fs/cgroup/cpu", "cgroup"},
                          {"/dev/pts", "devpts"},
                          {"/home", "ext4"},
                      }));
    EXPECT_EQ(u.RootDisk.Mountpoint, "/");
    EXPECT_EQ(u.RootDisk.Fstype, "");
    // Figures as df shows them: reserved blocks are neither used nor free.
    EXPECT_EQ(u.RootDisk.Total, 1000u * 4096);
    // Used is f_blocks - f_bfree, 1000 - 400 = 600 blocks, while free is f_bavail, 300 blocks. The
    // two therefore add up to 900 and not to the total of 1000.
    EXPECT_EQ(u.RootDisk.Used, 600u * 4096);
    EXPECT_EQ(u.RootDisk.Free, 300u * 4096);
    // The percentage is taken of used plus available blocks, 600 / 900 or about 66.7, rather than
    // of the total, which would give 60.
    EXPECT_NEAR(u.RootDisk.UsedPercent, 600.0 / 900.0 * 100.0, 1e-9);
    // Identical samples: no time passed, so no figure.
    EXPECT_EQ(u.CPUPercent, 0);

    ordered_json doc = ordered_json::parse(systemUsageJson(u));
    EXPECT_EQ(doc["root_disk"]["fstype"], "");
    // Index 3 is the vfat entry. Its decoded tab has to be escaped when written as JSON and has to
    // come back as a tab after parsing.
    EXPECT_EQ(doc["disks"][3]["mountpoint"], "/media/my disk\tx");
    // From the fixture's meminfo: 1000 kB total minus 600 kB available is 400 kB, given in bytes.
    EXPECT_EQ(doc["memory"]["used_bytes"], 400u * 1024);
}

TEST_F(SystemInfoFixture, NoCountedFileSystemGivesNullDisks) {
    // Leaves one entry dropped for its type and one for its prefix. options still names this path,
    // so the next snapshot reads the new table.
    writeFile(dir.file("mounts"), "proc /proc proc rw 0 0\n/dev/sda3 /snapshots ext4 rw 0 0\n");
    auto r = takeSystemUsage(options);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_TRUE(r.value().Disks.empty());
    json doc = json::parse(systemUsageJson(r.value()));
    // A reader of the document must expect null here and not an empty array.
    EXPECT_TRUE(doc["disks"].is_null());
}

TEST(SystemInfoFigures, MemoryFromMeminfo) {
    TempDir d;
    struct Case {
        const char* text;
        std::uint64_t total, used, free, available;
    };
    const Case cases[] = {
        // used = total - available
        {"MemTotal: 1000 kB\nMemFree: 200 kB\nMemAvailable: 600 kB\nBuffers: 50 kB\nCached: 100 kB\n", 1000, 400, 200,
         600},
        // before MemAvailable existed: free + buffers + page cache + reclaimable slab
        {"MemTotal: 1000 kB\nMemFree: 200 kB\nBuffers: 50 kB\nCached: 100 kB\nSReclaimable: 20 kB\n", 1000, 630, 200,
         370},
    };
    // The cases are in kB as meminfo states them, and the results are in bytes, hence the factor
    // 1024. In the second case available is 200 + 50 + 100 + 20 = 370 kB, which leaves 1000 - 370
    // = 630 kB used.
    for (const auto& c : cases) {
        writeFile(d.file("meminfo"), c.text);
        auto m = readMemoryUsage(d.file("meminfo"));
        ASSERT_TRUE(m.ok()) << m.error().text();
        EXPECT_EQ(m.value().Total, c.total * 1024);
        EXPECT_EQ(m.value().Used, c.used * 1024);
        EXPECT_EQ(m.value().Free, c.free * 1024);
        EXPECT_EQ(m.value().Available, c.available * 1024);
        EXPECT_NEAR(m.value().UsedPercent, 100.0 * double(c.used) / double(c.total), 1e-9);
    }
}

TEST(SystemInfoFigures, CpuIsTheBusyShareOfTheInterval) {
    TempDir d;
    // The first eight fields add up to 10 + 20 + 30 + 400 + 50 + 6 + 7 + 8 = 531. Taking away idle
    // (400) and iowait (50) leaves 81 busy. Adding the last two fields would count guest time
    // twice.
    writeFile(d.file("stat"), "cpu  10 20 30 400 50 6 7 8 9 10\n");
    auto t = readCpuTimes(d.file("stat"));
    ASSERT_TRUE(t.ok()) << t.error().text();
    // guest time (9, 10) is already inside user and nice; idle and iowait are not busy
    EXPECT_EQ(t.value().total, 531u);
    EXPECT_EQ(t.value().busy, 81u);
    // Each pair is busy, then total. Busy grows by 50 while total grows by 100, which makes 50
    // percent.
    EXPECT_DOUBLE_EQ(cpuPercentBetween({100, 1000}, {150, 1100}), 50.0);
    // With equal samples the interval is 0, so this must be answered without dividing by it.
    EXPECT_DOUBLE_EQ(cpuPercentBetween({100, 1000}, {100, 1000}), 0.0);
}

// Each case breaks a single input and leaves the others readable, so the prefix of the error shows
// which step failed.
TEST_F(SystemInfoFixture, FirstFailingStepNamesItself) {
    struct Case {
        std::string SystemInfoOptions::*file;  // made unreadable; nullptr: "/" fails
        const char* prefix;
    };
    const Case cases[] = {
        {&SystemInfoOptions::procStat, "cpu.Percent: open "},
        {&SystemInfoOptions::meminfo, "mem.VirtualMemory: open "},
        {nullptr, "disk.Usage(/): statfs /: "},
        {&SystemInfoOptions::mounts, "disk.Partitions: open "},
    };
    for (const auto& c : cases) {
        SystemInfoOptions o = options;
        // Parsed as o.*(c.file): the pointer to member picks which path option of the copy is
        // redirected to a file that does not exist.
        if (c.file) o.*c.file = dir.file("missing");
        else o.statfs = FakeStatfs{{"/"}};
        auto r = takeSystemUsage(o);
        ASSERT_FALSE(r.ok()) << c.prefix;
        EXPECT_TRUE(r.error().text().starts_with(c.prefix)) << r.error().text();
    }
}

// A statvfs that hangs, like one on a dead network mount, until released.
struct Gate {
    // Guards open. A waiter checks the flag under this lock, so a release that comes before the
    // wait starts is not lost.
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    // Nothing sets open back to false, so threads that arrive after the release pass straight
    // through and a second call changes nothing.
    void release() {
        std::lock_guard lock(mu);
        open = true;
        cv.notify_all();
    }
};

TEST_F(SystemInfoFixture, AHangingFileSystemEndsTheCallAtTheTimeLimit) {
    // "/" is measured first, for root_disk, and /home/snap later, while the mount table is worked
    // through. The two cases show that the error names the step that was under way when the time
    // ran out.
    for (const std::string hangAt : {"/", "/home/snap"}) {
        auto gate = std::make_shared<Gate>();
        FakeStatfs fake;
        SystemInfoOptions o = options;
        o.timeLimit = std::chrono::milliseconds(100);
        // The captures are copies because the call returns while this function is still blocked in
        // a worker. The shared pointer keeps the gate alive for that worker after the loop has
        // moved on.
        o.statfs = [gate, fake, hangAt](const std::string& path, struct statvfs& out) {
            if (path == hangAt) {
                std::unique_lock lock(gate->mu);
                gate->cv.wait(lock, [&] { return gate->open; });
            }
            return fake(path, out);
        };
        auto r = takeSystemUsage(o);
        // Comes before the assertions, because a failed ASSERT leaves the test at once and would
        // leave the worker blocked.
        gate->release();
        ASSERT_FALSE(r.ok()) << hangAt;
        EXPECT_EQ(r.error().text(), hangAt == "/" ? "disk.Usage(/): context deadline exceeded"
                                                  : "disk.Partitions: context deadline exceeded");
    }
}

// Polls every 3 seconds must not leave one more blocked thread behind each:
// while a worker is stuck, later calls fail at once with its deadline error.
TEST_F(SystemInfoFixture, AStuckWorkerIsTheOnlyOneAndLaterCallsFailAtOnce) {
    auto gate = std::make_shared<Gate>();
    // Counts how many workers have got into the statvfs for "/". It is atomic because workers add
    // to it while the test thread reads it.
    auto entered = std::make_shared<std::atomic<int>>(0);
    SystemInfoOptions o = options;
    o.timeLimit = std::chrono::milliseconds(300);
    o.statfs = [gate, entered, fake = FakeStatfs{}](const std::string& path, struct statvfs& out) {
        if (path == "/") {
            ++*entered;
            std::unique_lock lock(gate->mu);
            gate->cv.wait(lock, [&] { return gate->open; });
        }
        return fake(path, out);
    };
    // Passed to each call below, so that they share the knowledge of a worker that is still
    // running. With a separate gate for each call, the second could not know about the first one's
    // worker.
    auto snapshots = makeSnapshotGate();
    const std::string stuck = "disk.Usage(/): context deadline exceeded";

    // Until a worker is stuck in the root's statvfs (on a loaded host one may
    // be given up before it gets there).
    Result<SystemUsage> first = Error("not run");
    // The starting error differs from the expected text, so the loop runs at least once. It stops
    // as soon as a call reports the deadline in the root step, and after 100 tries in any case.
    for (int i = 0; i < 100 && (first.ok() || first.error().text() != stuck); ++i)
        first = takeSystemUsage(o, snapshots);
    ASSERT_FALSE(first.ok());
    ASSERT_EQ(first.error().text(), stuck);
    ASSERT_EQ(entered->load(), 1);

    // A call with all the time in the world still fails at once.
    SystemInfoOptions patient = o;
    patient.timeLimit = std::chrono::minutes(10);
    // Runs in another thread so that the test can limit its own wait. The call's limit is 10
    // minutes and the wait ends after 2, so a call that sat behind the stuck worker would show up
    // as not ready.
    auto second = std::async(std::launch::async, [&] { return takeSystemUsage(patient, snapshots); });
    bool ended = second.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
    // The future of std::async waits for its thread when destroyed. If the ASSERT below left the
    // test with the gate still closed, that wait could last until the call's own limit.
    if (!ended) gate->release();  // lets the call end
    ASSERT_TRUE(ended) << "a call waited behind the stuck worker";
    auto r = second.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), stuck);
    EXPECT_EQ(entered->load(), 1);  // no second worker

    // Once the stuck worker ends, snapshots work again.
    gate->release();
    Result<SystemUsage> later = Error("not run");
    // The released worker needs a moment to finish, and calls made before that may still fail. Up
    // to 500 tries with 10 ms pauses allow about 5 seconds plus the time of the calls.
    for (int i = 0; i < 500 && !later.ok(); ++i) {
        later = takeSystemUsage(o, snapshots);
        if (!later.ok()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(later.ok()) << later.error().text();
}

// ---- platform, files and log files

class HostOps : public ::testing::Test {
protected:
    // Gives the app the test shell, which records the dialogs it is asked for and returns the
    // answers a test has scripted.
    void SetUp() override { app.startup(shell); }
    TempDir dir;
    // Members are built in the order they are declared, so the variable points to the temporary
    // folder before app is constructed. Moving it below app would let the constructor see the real
    // environment.
    testing::EnvOverride userData{"BSP_USER_DATA", dir.path()};
    std::shared_ptr<TestShell> shell = std::make_shared<TestShell>();
    App app{AppOptions{}};

    // Goes through the operation table by name, so argument decoding is tested along with the
    // operation. Some tests call app.host() directly to look at the method alone.
    Result<json> call(const char* op, json args) { return bindings::dispatch(app, op, args); }
};

TEST_F(HostOps, OsAndFileExistence) {
    auto os = call("GetOS", json::array());
    ASSERT_TRUE(os.ok());
    EXPECT_EQ(os.value(), "LINUX - AMD64");

    TempDir ws;
    writeFile(ws.file("second.check"), "");
    fs::create_directory(ws.file("folder"));
    // The braces make a JSON array of two arguments: the folder, and an array of names. The answer
    // has one boolean per name in the same order, and a folder counts as existing.
    auto r = call("CheckFilesExist", {ws.path(), {"first.check", "second.check", "folder"}});
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r.value(), json({false, true, true}));
    auto none = call("CheckFilesExist", {ws.path(), json::array()});
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none.value(), json::array());
}

TEST_F(HostOps, ReadLogFileGivesTheTextOrAnErrorText) {
    TempDir ws;
    // The folder's own name matters: the files that may be read are named after it, such as
    // IMG/IMG.log and IMG/IMG_flash.log.
    const std::string d = ws.file("IMG");
    fs::create_directory(d);
    // Mixes CRLF, a multi-byte character, a lone carriage return and a percent sign. The text must
    // come back byte for byte, without line end conversion or formatting.
    const std::string text = "[2025-05-01 09:30:00] line\r\n\xE4\xB8\xAD progress\r50%";
    writeFile(d + "/IMG.log", text);
    writeFile(d + "/IMG_flash.log", "");
    writeFile(d + "/IMG_docker.log", "docker\n");
    writeFile(d + "/IMG.json", R"({"ImagePath": "/x"})");
    EXPECT_EQ(app.host().ReadLogFile(d, "IMG.log"), text);
    EXPECT_EQ(app.host().ReadLogFile(d + "/", "IMG.log"), text);
    // An empty log gives an empty string and not an error text.
    EXPECT_EQ(app.host().ReadLogFile(d, "IMG_flash.log"), "");
    EXPECT_EQ(app.host().ReadLogFile(d, "IMG_docker.log"), "docker\n");
    EXPECT_EQ(app.host().ReadLogFile(d, "IMG.json"), R"({"ImagePath": "/x"})");
    fs::remove(d + "/IMG.log");
    // ReadLogFile returns a plain string, so a failure arrives through the same channel as the
    // content and is recognised by its prefix.
    std::string missing = app.host().ReadLogFile(d, "IMG.log");
    EXPECT_TRUE(missing.starts_with("Error reading file: ")) << missing;
    EXPECT_TRUE(contains(missing, d + "/IMG.log")) << missing;
}

TEST_F(HostOps, ReadLogFileRefusesWhatIsNotARegularFile) {
    TempDir ws;
    const std::string d = ws.file("IMG");
    fs::create_directory(d);
    ASSERT_EQ(::mkfifo((d + "/IMG.log").c_str(), 0600), 0);  // no writer: opening must not wait
    fs::create_directory(d + "/IMG_flash.log");
    // Following this link would mean reading without end, as /dev/zero has no end of file.
    fs::create_symlink("/dev/zero", d + "/IMG_docker.log");
    struct Case {
        std::string name, reason;
    } cases[] = {
        {"IMG.log", "not a regular file"},
        {"IMG_flash.log", "not a regular file"},
        {"IMG_docker.log", "a symbolic link, refused"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app.host().ReadLogFile(d, c.name), "Error reading file: read " + d + "/" + c.name + ": " + c.reason)
            << c.name;
}

// Reaches outside the job files of the image folder `d` (in `ws`), each with
// what the refusal says after the action and the path.
struct Reach {
    std::string dir, name, reason;
};
// Creates the folder and its files as well as the list. Most of the targets exist, so the refusals
// cannot be explained by a missing file.
std::vector<Reach> reachesOutside(const TempDir& ws, const std::string& d) {
    fs::create_directory(d);
    for (const char* name : {"IMG.log", "other.log", "notes.txt", "run.desktop"})
        writeFile(d + "/" + name, "secret-ish");
    // Makes d + "/.." with "IMG.log" lead to a real file.
    writeFile(ws.file("IMG.log"), "beside the folder");
    const std::string notOurs = ": not a file the jobs write for the page, refused";
    const std::string dotDot = ": a path with a \"..\" element, refused";
    // A name with ".." in it is refused as not being a job file, while ".." in the folder part has
    // its own message. That second rule holds even where the path would resolve back into the
    // folder, as d + "/../IMG" does. IMG.check carries the folder's name but is not one of the
    // accepted kinds.
    return {
        {"/etc", "shadow", notOurs},
        {"/etc", "passwd", notOurs},
        {"/dev", "zero", notOurs},
        {d, "other.log", notOurs},
        {d, "notes.txt", notOurs},
        {d, "run.desktop", notOurs},
        {d, "IMG.check", notOurs},
        {d, "../IMG.log", notOurs},
        {d + "/..", "IMG.log", dotDot},
        {d + "/../IMG", "IMG.log", dotDot},
        {ws.path() + "/x/../IMG", "IMG.log", dotDot},
        {d, "", notOurs},
        {"", "IMG.log", notOurs},
    };
}

TEST_F(HostOps, ReadLogFileReadsOnlyTheJobFilesOfTheFolderItNames) {
    TempDir ws;
    const std::string d = ws.file("IMG");
    for (const auto& c : reachesOutside(ws, d))
        EXPECT_EQ(app.host().ReadLogFile(c.dir, c.name),
                  "Error reading file: read " + joinPath(c.dir, c.name) + c.reason)
            << c.dir << " | " << c.name;
}

// Saving and opening reach what reading reaches and nothing else: a refused
// name asks no question, writes nothing and starts no viewer (which would run
// a desktop entry it was pointed at).
TEST_F(HostOps, SavingAndOpeningAJobFileReachOnlyWhatReadingReaches) {
    TempDir ws, bin;
    const std::string viewerRan = bin.file("viewer-ran");
    // The stub appends to a file when it is started, so the existence of that file at the end
    // shows whether any of the refused opens got as far as the viewer. It is put first on PATH to
    // be found before a real xdg-open.
    writeFile(bin.file("xdg-open"), "#!/bin/sh\necho \"$@\" >> '" + viewerRan + "'\n");
    fs::permissions(bin.file("xdg-open"), fs::perms::owner_all);
    testing::EnvOverride path("PATH", bin.path() + ":/usr/bin:/bin");

    const std::string d = ws.file("IMG");
    // Has to come before the lines below, since it writes a regular IMG.log that they then replace
    // with a link.
    std::vector<Reach> cases = reachesOutside(ws, d);
    // The job files' own names, but not regular files of their own.
    fs::remove(d + "/IMG.log");
    fs::create_symlink(d + "/run.desktop", d + "/IMG.log");
    ASSERT_EQ(::mkfifo((d + "/IMG_flash.log").c_str(), 0600), 0);
    fs::create_directory(d + "/IMG_docker.log");
    fs::create_symlink("/etc/passwd", d + "/IMG.json");
    // These four names pass the name rule, so the refusal comes from the kind of file found there.
    // IMG.log is refused although its link points into the same folder.
    cases.push_back({d, "IMG.log", ": a symbolic link, refused"});
    cases.push_back({d, "IMG_flash.log", ": not a regular file"});
    cases.push_back({d, "IMG_docker.log", ": not a regular file"});
    cases.push_back({d, "IMG.json", ": a symbolic link, refused"});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir + " | " + c.name);
        // The three operations share the path and the reason, and differ in the words before them:
        // "Error reading file: read", "save" and "open".
        const std::string where = joinPath(c.dir, c.name);
        EXPECT_EQ(app.host().ReadLogFile(c.dir, c.name), "Error reading file: read " + where + c.reason);

        // (An unscripted save dialog answers as a cancel would.)
        const size_t dialogs = shell->dialogs().size();
        auto saved = call("DownloadLogFile", {c.dir, c.name});
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error().text(), "save " + where + c.reason);
        EXPECT_EQ(shell->dialogs().size(), dialogs) << "a refused save asked where to save";

        auto opened = call("OpenLogFile", {c.dir, c.name});
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error().text(), "open " + where + c.reason);
    }
    EXPECT_FALSE(fs::exists(viewerRan));
}

TEST(ReadLogTail, LargeLogGivesItsTailFromALineStart) {
    TempDir d;
    const std::string path = d.file("job.log");
    // The text of the first five cases is 14 bytes long. With a limit of 10 the cut is at offset
    // 4, right after a line end, so "two" is kept whole. With 9 it is at offset 5, inside "two",
    // and the result starts at the next line, "three". Without any line end the last max bytes are
    // returned as they are.
    struct Case {
        std::string text;
        size_t max;
        std::string tail;
    } cases[] = {
        {"one\ntwo\nthree\n", 100, "one\ntwo\nthree\n"},  // small: whole
        {"one\ntwo\nthree\n", 14, "one\ntwo\nthree\n"},   // exactly the limit
        {"one\ntwo\nthree\n", 11, "two\nthree\n"},        // cut falls inside "one"
        {"one\ntwo\nthree\n", 10, "two\nthree\n"},        // cut right after a line end
        {"one\ntwo\nthree\n", 9, "three\n"},
        {"one\ntwo\nthree\rpart", 13, "three\rpart"},      // a progress redraw stays with its line
        {std::string(50, 'x'), 10, std::string(10, 'x')},  // no line end at all
    };
    for (const auto& c : cases) {
        writeFile(path, c.text);
        auto r = readLogTail(path, c.max);
        ASSERT_TRUE(r.ok()) << r.error().text();
        EXPECT_EQ(r.value(), c.tail) << c.text << " / " << c.max;
    }
}

TEST_F(HostOps, ReadLogFileOfALogLargerThanTheLimitGivesItsLastLines) {
    TempDir d;
    std::string text;
    // Ends at least 100000 bytes above the limit, so the read must cut the text.
    for (int i = 0; text.size() <= kLogReadLimit + 100000; ++i)
        text += "[2025-05-01 09:30:00] line " + std::to_string(i) + "\n";
    // The temporary folder serves as the image folder here, so the log has to carry that folder's
    // name to be accepted.
    const std::string own = fs::path(d.path()).filename().string() + ".log";
    writeFile(d.file(own), text);
    std::string shown = app.host().ReadLogFile(d.path(), own);
    ASSERT_LE(shown.size(), kLogReadLimit);
    // The cut can cost at most part of one line, and each line here is well under 100 bytes.
    EXPECT_GT(shown.size(), kLogReadLimit - 100);
    EXPECT_TRUE(shown.starts_with("[2025-05-01 09:30:00] line ")) << shown.substr(0, 60);
    // Being a suffix of the text shows that the end is complete. Together with the check above it
    // shows that the result begins at a line start.
    EXPECT_TRUE(text.ends_with(shown));

    // Saving it keeps every byte.
    TempDir target;
    shell->answerNext(target.file("saved.log"));
    ASSERT_TRUE(app.host().DownloadLogFile(d.path(), own).ok());
    // The read limit applies to showing a log. The saved copy is complete.
    EXPECT_EQ(readFile(target.file("saved.log")), text);
}

TEST_F(HostOps, DownloadLogFileRefusesWhatIsNotARegularFile) {
    TempDir ws;
    const std::string d = ws.file("IMG");
    fs::create_directory(d);
    // Both names pass the name rule, so the kind of file is what stops the save, and this happens
    // before the dialog.
    fs::create_symlink("/dev/zero", d + "/IMG.log");
    ASSERT_EQ(::mkfifo((d + "/IMG_flash.log").c_str(), 0600), 0);
    struct Case {
        std::string name, reason;
    } cases[] = {
        {"IMG.log", "a symbolic link, refused"},
        {"IMG_flash.log", "not a regular file"},
    };
    for (const auto& c : cases) {
        auto r = app.host().DownloadLogFile(d, c.name);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().text(), "save " + d + "/" + c.name + ": " + c.reason);
    }
    EXPECT_TRUE(shell->dialogs().empty()) << "a refused save asked where to save";
}

// A link put in the log's place while the save dialog is open is refused by the copy itself.
TEST(CopyRegularFile, RefusesALinkAndLeavesTheTargetAlone) {
    TempDir d;
    writeFile(d.file("secret"), "not a log");
    fs::create_symlink(d.file("secret"), d.file("IMG.log"));
    // Calls the copy directly, because DownloadLogFile would refuse the link before its dialog and
    // so would not reach the copy's own check.
    auto r = copyRegularFile(d.file("IMG.log"), d.file("copy.log"), 0644);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "read " + d.file("IMG.log") + ": a symbolic link, refused");
    EXPECT_FALSE(fs::exists(d.file("copy.log")));
}

TEST_F(HostOps, DownloadLogFileCopiesToTheChosenPlaceOnly) {
    TempDir ws, target;
    const std::string dir = ws.file("img");
    fs::create_directory(dir);
    writeFile(dir + "/img.log", "log text");

    // cancelled: nothing written
    ASSERT_TRUE(app.host().DownloadLogFile(dir, "img.log").ok());
    ASSERT_EQ(shell->dialogs().size(), 1u);
    EXPECT_EQ(shell->dialogs()[0].kind, "saveFile");
    EXPECT_EQ(shell->dialogs()[0].title, "Save Log File");
    EXPECT_EQ(shell->dialogs()[0].defaultFilename, "img.log");
    EXPECT_EQ(shell->dialogs()[0].defaultDirectory, "");
    EXPECT_TRUE(shell->dialogs()[0].filters.empty());
    EXPECT_TRUE(fs::is_empty(target.path()));

    // chosen: replaces a longer file there
    writeFile(target.file("copy.log"), "a much longer earlier content");
    shell->answerNext(target.file("copy.log"));
    ASSERT_TRUE(app.host().DownloadLogFile(dir, "img.log").ok());
    EXPECT_EQ(readFile(target.file("copy.log")), "log text");

    // missing log: rejected after the choice, target not created
    shell->answerNext(target.file("none.log"));
    // The name is an accepted one and nothing exists there, so the call gets as far as the dialog.
    // This differs from a link or a fifo, which is refused before it.
    auto missing = app.host().DownloadLogFile(dir, "img_flash.log");
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(contains(missing.error().text(), dir + "/img_flash.log")) << missing.error().text();
    EXPECT_FALSE(fs::exists(target.file("none.log")));

    // The second argument makes the dialog fail with this text, which must reach the caller
    // unchanged.
    shell->answerNext("dialog broke", true);
    auto failed = app.host().DownloadLogFile(dir, "img.log");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().text(), "dialog broke");
}

// Children of this process named `comm`, zombies included.
std::vector<pid_t> childrenNamed(const std::string& comm) {
    std::vector<pid_t> out;
    // Numeric entries in /proc are processes. A zombie keeps its entry and its name until its
    // parent has waited for it, which is why this can find children that were not reaped.
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::string name = e.path().filename();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        std::ifstream in(e.path() / "stat");
        std::string line;
        // A process may end between the listing and this read, so an unreadable stat file is
        // skipped and not treated as an error.
        if (!std::getline(in, line)) continue;
        // The line has the form "42 (name) S 7". The name may itself contain spaces and brackets,
        // so it is taken from the first "(" to the last ")", and the state and parent id are read
        // from two characters after that.
        auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == ::getpid() && line.substr(open + 1, close - open - 1) == comm) out.push_back(std::stoi(name));
    }
    return out;
}

TEST_F(HostOps, OpenLogFileStartsTheViewerWithThePathAsOneArgumentAndReapsIt) {
    TempDir bin, d;
    // The stub viewer writes one line per argument, then a closing mark.
    const std::string record = d.file("viewer-args");
    // One line per argument shows whether the path was split at its spaces. The END line tells the
    // test that the stub has finished writing.
    writeFile(bin.file("xdg-open"), "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record +
                                        "'; done\necho END >> '" + record + "'\n");
    fs::permissions(bin.file("xdg-open"), fs::perms::owner_all);
    testing::EnvOverride path("PATH", bin.path() + ":/usr/bin:/bin");

    // If the path went through a shell, the spaces would split it, the quotes would break the
    // command and $(touch pwned) would create a file.
    const std::string folder = d.file("my log $(touch pwned) `id` 'q\"");
    const std::string name = fs::path(folder).filename().string() + ".log";
    fs::create_directory(folder);
    writeFile(folder + "/" + name, "x");
    auto r = call("OpenLogFile", {folder, name});
    ASSERT_TRUE(r.ok()) << r.error().text();

    std::string got;
    // The viewer runs on its own after the call has returned, so the test polls for up to about 10
    // seconds. It waits for END and not just for the file, which exists as soon as the first line
    // is written.
    for (int i = 0; i < 1000 && !contains(got = fs::exists(record) ? readFile(record) : "", "END\n"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(got, folder + "/" + name + "\nEND\n");
    // A command run by mistake would use its current folder, so the places checked are the
    // temporary folder, the log's folder and the folder of the test process.
    EXPECT_FALSE(fs::exists(d.file("pwned")));
    EXPECT_FALSE(fs::exists(folder + "/pwned"));
    EXPECT_FALSE(fs::exists("pwned"));

    // Once it ended, the viewer does not stay behind as a zombie child.
    std::vector<pid_t> left;
    // Reaping may happen a little after the script's last line, so this polls as well. A child
    // that was not waited for would stay in the list until the tries run out.
    for (int i = 0; i < 1000 && !(left = childrenNamed("xdg-open")).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(left.empty());
}

TEST_F(HostOps, OpenLogFileRejectsAMissingFileOrAMissingViewer) {
    TempDir bin, d;
    const std::string marker = d.file("viewer-ran");
    const std::string folder = d.file("job");
    fs::create_directory(folder);
    writeFile(bin.file("xdg-open"), "#!/bin/sh\ntouch '" + marker + "'\n");
    fs::permissions(bin.file("xdg-open"), fs::perms::owner_all);
    {
        // A viewer can be found here, so the error must come from the missing log. The override is
        // limited to this block, as the next one needs a different PATH.
        testing::EnvOverride path("PATH", bin.path());
        auto missing = call("OpenLogFile", {folder, "job_flash.log"});
        ASSERT_FALSE(missing.ok());
        EXPECT_EQ(missing.error().text(), "log file not exists: " + folder + "/job_flash.log");
    }
    writeFile(folder + "/job.log", "x");
    {
        // The log exists now, but this folder holds no xdg-open, so starting the viewer is the
        // step that fails.
        testing::EnvOverride path("PATH", d.path());
        auto noViewer = call("OpenLogFile", {folder, "job.log"});
        ASSERT_FALSE(noViewer.ok());
        EXPECT_TRUE(noViewer.error().text().starts_with("Unable to open file: ")) << noViewer.error().text();
    }
    EXPECT_FALSE(fs::exists(marker));
}

// ---- sudo password check, for real

// ValidatePassword through the operation table, in a child that runs as the user.
std::optional<bool> validateAs(const testing::ThrowAwaySudoUser& user, const std::string& password) {
    // The child hands its result back as text: "1" for accepted, "0" for rejected and "E" when the
    // operation failed or did not return a boolean.
    auto answer = user.runAs([&]() -> std::string {
        App app{AppOptions{}};
        auto r = bindings::dispatch(app, "ValidatePassword", json::array({password}));
        if (r.ok() && r.value().is_boolean()) return r.value().get<bool>() ? "1" : "0";
        return "E";
    });
    // An operation that failed gives no value, so it cannot pass for a rejected password in the
    // checks that expect false.
    if (!answer || (*answer != "0" && *answer != "1")) return std::nullopt;
    return *answer == "1";
}

TEST(ValidatePassword, SudoDecidesForARealUser) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to create a throw-away user that sudo knows; the CI runs the suite as root";
    ASSERT_TRUE(fs::exists("/usr/bin/sudo")) << "sudo is missing; ./dev setup installs it";
    testing::ThrowAwaySudoUser user;
    const std::string correct = "Correct-horse-1";
    // create and setPassword return an error text, so the comparison with an empty string shows
    // the reason when the setup fails.
    ASSERT_EQ(user.create(correct), "");

    // This success has to come first: the wrong password right after it shows that each check asks
    // sudo anew and does not profit from cached credentials.
    EXPECT_EQ(validateAs(user, correct), std::optional<bool>(true));
    // Right after a success sudo would still have the credentials cached.
    EXPECT_EQ(validateAs(user, "wrong-password"), std::optional<bool>(false));
    EXPECT_EQ(validateAs(user, ""), std::optional<bool>(false));

    // Quotes, a dollar sign and back-quotes reach sudo as they are.
    const std::string special = "a'b\"c $HOME `id` $(id) \\d";
    ASSERT_EQ(user.setPassword(special), "");
    EXPECT_EQ(validateAs(user, special), std::optional<bool>(true));
    // The account now has the special password, so the first one must be rejected although it was
    // accepted earlier in this test.
    EXPECT_EQ(validateAs(user, correct), std::optional<bool>(false));
}

}  // namespace
}  // namespace tarnwick
