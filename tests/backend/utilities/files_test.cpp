// The program's own files against what an archive unpacked as root could plant
// at their names: links, pipes, folders, device nodes, second names of a file.
#include "utilities/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>

#include "log_stream/log_stream.h"
#include "shell/test/test_shell.h"
#include "test_support.h"
#include "utilities/replacing_writer.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::ReplacingWriter;
using testing::TempDir;
using testing::writeFile;

struct Planted {
    const char* what;
    // Plants it at `at`; `outside` is a file of someone else's, `outsideDir` a folder.
    std::function<void(const std::string& at, const std::string& outside, const std::string& outsideDir)> plant;
    std::string reason;  // the end of the refusal's text
    bool needsRoot = false;
};

const std::vector<Planted>& plantedEntries() {
    static const std::vector<Planted> all = {
        {"a link to a file", [](auto& at, auto& outside, auto&) { fs::create_symlink(outside, at); },
         "a symbolic link, refused"},
        {"a link to nothing yet",
         [](auto& at, auto&, auto& outsideDir) { fs::create_symlink(outsideDir + "/made.txt", at); },
         "a symbolic link, refused"},
        {"a link to a folder", [](auto& at, auto&, auto& outsideDir) { fs::create_directory_symlink(outsideDir, at); },
         "a symbolic link, refused"},
        {"a second name of a file", [](auto& at, auto& outside, auto&) { fs::create_hard_link(outside, at); },
         "a file with further names (a hard link), refused"},
        {"a pipe nobody reads", [](auto& at, auto&, auto&) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); },
         "not a regular file, refused"},
        {"a device node",
         [](auto& at, auto&, auto&) { ASSERT_EQ(::mknod(at.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0); },
         "not a regular file, refused", true},
    };
    return all;
}

struct OwnFiles : ::testing::Test {
    TempDir folder, elsewhere;
    std::string outside = elsewhere.file("someone-elses.txt");
    std::string at = folder.file("IMG.log");

    void SetUp() override { writeFile(outside, "not the program's\n"); }

    // What a writer must leave as it was.
    void expectUntouched(const Planted& p) {
        EXPECT_EQ(readFile(outside), "not the program's\n") << p.what;
        EXPECT_FALSE(fs::exists(elsewhere.file("made.txt"))) << p.what;
        EXPECT_TRUE(fs::exists(fs::symlink_status(at))) << p.what << ": the planted entry is gone";
    }
};

TEST_F(OwnFiles, WritersRefuseWhatIsPlantedAtTheirName) {
    struct Writer {
        const char* name;
        std::function<std::string(const std::string& path)> write;  // the error text, "" when it wrote
    };
    auto text = [](const Status& s) { return s ? std::string() : s.error().text(); };
    const std::vector<Writer> writers = {
        {"writeWholeFile", [&](auto& path) { return text(writeWholeFile(path, "x\n", 0777)); }},
        {"replaceOwnFile", [&](auto& path) { return text(replaceOwnFile(path, "x\n", 0777)); }},
        {"appendWholeFile", [&](auto& path) { return text(appendWholeFile(path, "x\n", 0777)); }},
        {"appendFile", [&](auto& path) { return text(appendFile(path, "x\n")); }},
        {"openOwnFile replacing",
         [&](auto& path) {
             auto f = openOwnFile(path, OwnFileWrite::Replace, 0666);
             return f ? std::string() : f.error().text();
         }},
        {"readOwnFile",
         [&](auto& path) {
             auto r = readOwnFile(path);
             return r ? std::string() : r.error().text();
         }},
        {"writeLog",
         [&](auto& path) {
             auto shell = std::make_shared<TestShell>();
             writeLog(shell, "LOG", path, "[ERROR] a line");
             return shell->errorLines().empty() ? std::string() : shell->errorLines().front();
         }},
        {"logStream",
         [&](auto& path) {
             auto shell = std::make_shared<TestShell>();
             auto s = newLogStream(shell, "LOG", path, std::chrono::milliseconds(0));
             s->Line("[ERROR] a line");
             s->Close();
             return shell->errorLines().empty() ? std::string() : shell->errorLines().front();
         }},
    };
    for (const auto& p : plantedEntries()) {
        if (p.needsRoot && ::geteuid() != 0) continue;
        for (const auto& w : writers) {
            fs::remove(at);
            p.plant(at, outside, elsewhere.path());
            const std::string error = w.write(at);
            EXPECT_TRUE(error.ends_with(at + ": " + p.reason)) << w.name << " on " << p.what << ": " << error;
            expectUntouched(p);
        }
    }
}

TEST_F(OwnFiles, WritersStillCreateReplaceAndAppendTheirOwnFiles) {
    ASSERT_TRUE(writeWholeFile(at, "first line that is long\n", 0644));
    ASSERT_TRUE(writeWholeFile(at, "short\n", 0644));
    EXPECT_EQ(readFile(at), "short\n");
    ASSERT_TRUE(appendWholeFile(at, "more\n", 0644));
    EXPECT_EQ(readOwnFile(at).value(), "short\nmore\n");
    ASSERT_TRUE(appendWholeFile(folder.file("new.log"), "a\n", 0644));
    EXPECT_EQ(readFile(folder.file("new.log")), "a\n");
    // A folder at the name is the system's own refusal.
    fs::create_directory(folder.file("dir.log"));
    auto s = writeWholeFile(folder.file("dir.log"), "x", 0644);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), "open " + folder.file("dir.log") + ": Is a directory");
    auto replaced = replaceOwnFile(folder.file("dir.log"), "x", 0644);
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().text(), "open " + folder.file("dir.log") + ": Is a directory");
    ASSERT_TRUE(replaceOwnFile(at, "whole\n", 0644));
    EXPECT_EQ(readOwnFile(at).value(), "whole\n");
}

// The temporary's name holds more than the target's: a target with a name as
// long as a folder takes is still replaced, and leaves nothing beside it.
TEST_F(OwnFiles, ANameAsLongAsAFolderTakesIsStillReplaced) {
    for (size_t length : {size_t{1}, size_t{200}, size_t{230}, size_t{NAME_MAX}}) {
        SCOPED_TRACE(length);
        const std::string name = folder.file(std::string(length, 'n'));
        Status s = replaceOwnFile(name, "first", 0644);
        ASSERT_TRUE(s) << s.error().text();
        ASSERT_TRUE(writeFileAtomic(name, "second", 0644));
        EXPECT_EQ(readFile(name), "second");
        fs::remove(name);
        EXPECT_TRUE(fs::is_empty(folder.path()));
    }
}

TEST_F(OwnFiles, TheAtomicReplacementReplacesAPlantedLinkAndLeavesItsTarget) {
    const std::string cache = folder.file("repoDirPath.json");
    fs::create_symlink(outside, cache);
    ASSERT_TRUE(writeFileAtomic(cache, "{}", kTrustedDataFileMode));
    EXPECT_FALSE(fs::is_symlink(cache));
    EXPECT_EQ(readOwnFile(cache).value(), "{}");
    EXPECT_EQ(readFile(outside), "not the program's\n");
}

// Completion markers and the other small files a job replaces are read by the
// page, the command line and the next start at any moment, the program may be
// killed at any moment: a writer child that replaces the file over and over is
// watched by a reader here and then killed, and the file is always whole.
TEST_F(OwnFiles, AReplacedFileIsNeverSeenPartWrittenNorMissingAndSurvivesAKilledWriter) {
    const std::string marker = folder.file("IMG.check");
    // Large enough that a write in place would be caught half done.
    const std::string first(256 * 1024, 'a'), second(128 * 1024, 'b');
    ASSERT_TRUE(replaceOwnFile(marker, first, 0777));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            for (unsigned i = 0;; ++i)
                if (!replaceOwnFile(marker, i % 2 ? first : second, 0777)) ::_exit(3);
        }
        // The reader sees both contents come and go many times, each whole.
        int changes = 0;
        std::string last, bad;
        const bool watched = testing::eventually([&] {
            auto now = readWholeFile(marker);
            if (!now) bad = now.error().text();
            else if (now.value() != first && now.value() != second)
                bad = "a part: " + std::to_string(now.value().size()) + " bytes";
            else if (now.value() != last) ++changes, last = now.value();
            return !bad.empty() || changes >= 50;
        });
        ::kill(writer, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        ASSERT_TRUE(watched) << "the writer did not replace the file: " << status;
        EXPECT_EQ(bad, "");
        EXPECT_TRUE(WIFSIGNALED(status)) << "the writer failed before the kill: " << status;
        // Killed wherever it was: the marker is one whole content or the other.
        auto after = readWholeFile(marker);
        ASSERT_TRUE(after.ok()) << after.error().text();
        EXPECT_TRUE(after.value() == first || after.value() == second) << after.value().size() << " bytes";
        // What the kill left beside it goes with the sweep: the marker alone remains.
        (void)removeAbandonedTemporaries(folder.path());
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(folder.path())) left.push_back(e.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"IMG.check"});
    }
}

// The sweep tells an ended writer's temporary from one still being written: a
// real writer child caught holding its temporary keeps it while it lives, even
// stopped, and loses it once killed; a later process that got an ended writer's
// number does not count as it.
TEST_F(OwnFiles, TheSweepRemovesAKilledWritersTemporaryAndKeepsALiveWriters) {
    const std::string marker = folder.file("IMG.check");
    ASSERT_TRUE(replaceOwnFile(marker, ReplacingWriter::first(), 0777));
    ReplacingWriter writer(marker);
    const std::string temporary = writer.temporary();
    ASSERT_FALSE(temporary.empty()) << "the writer was never caught with its temporary";
    // Its number with another start time: an ended writer whose number was given again.
    const std::string reused = std::regex_replace(temporary, std::regex(R"(\.tmp-(\d+)-(\d+)-)"), ".tmp-$1-1$2-");
    ASSERT_NE(reused, temporary);
    writeFile(reused, "half");
    // Not a writer's temporary by its name, or not a file: none of the sweep's business.
    const std::vector<std::string> others = {folder.file(".IMG.check.tmp-1a2b3c4d"), folder.file("IMG.check.tmp-1-2-"),
                                             folder.file(".IMG.check.tmp-999999999-1-0000000"),
                                             folder.file("notes.tmp-12-34-abcdef01")};
    for (const auto& o : others) writeFile(o, "someone's");
    const std::string aFolder = folder.file(".IMG.check.tmp-999999999-1-abcdef01");
    fs::create_directory(aFolder);

    EXPECT_EQ(removeAbandonedTemporaries(folder.path()), std::vector<std::string>{reused});
    EXPECT_TRUE(fs::exists(temporary)) << "a live writer's temporary was removed";
    for (const auto& o : others) EXPECT_TRUE(fs::exists(o)) << o;
    EXPECT_TRUE(fs::is_directory(aFolder));

    ASSERT_TRUE(writer.kill()) << "the writer failed before the kill";
    EXPECT_EQ(removeAbandonedTemporaries(folder.path()), std::vector<std::string>{temporary});
    EXPECT_FALSE(fs::exists(temporary));
    const std::string after = readFile(marker);
    EXPECT_TRUE(after == ReplacingWriter::first() || after == ReplacingWriter::second()) << after.size() << " bytes";
}

// Temporaries of the older form (".NAME.tmp-XXXXXXXX") name no writer: only
// age tells an abandoned one, and only that exact form, as a plain file of one
// name, is touched.
TEST_F(OwnFiles, TheSweepRemovesOlderFormTemporariesOnlyOnceADayOld) {
    using std::chrono::hours;
    const auto now = std::chrono::system_clock::now();
    // Written that long ago (negative: ahead of the clock).
    auto age = [&](const std::string& path, hours ago) {
        const auto at = std::chrono::duration_cast<std::chrono::seconds>((now - ago).time_since_epoch()).count();
        const struct timespec times[2] = {{at, 0}, {at, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
    };
    struct Case {
        std::string name;
        hours ago;
        bool removed;
        std::function<void(const std::string&)> make = [](const std::string& at) { writeFile(at, "half"); };
    };
    const std::string someonesFile = elsewhere.file("kept.txt");
    writeFile(someonesFile, "kept");
    const std::vector<Case> cases = {
        {".IMG.check.tmp-1a2b3c4d", hours(25), true},
        {".catalogue.json.tmp-00000000", hours(24 * 400), true},
        {".IMG.json.tmp-0badf00d", hours(23), false},   // its writer may still be at work
        {".IMG.log.tmp-cafe0123", hours(-48), false},   // ahead of the clock: no age
        {".IMG.check.tmp-1A2B3C4D", hours(72), false},  // not what the writer made
        {".IMG.check.tmp-1a2b3c4", hours(72), false},
        {".IMG.check.tmp-1a2b3c4d0", hours(72), false},
        {".IMG.check.tmp-1a2b3c4d.bak", hours(72), false},
        {"IMG.check.tmp-1a2b3c4d", hours(72), false},
        {"..tmp-1a2b3c4d", hours(72), false},
        {".IMG.check.tmp--1a2b3c4", hours(72), false},
        {".IMG.folder.tmp-abcdef01", hours(72), false, [](const std::string& at) { fs::create_directory(at); }},
        {".IMG.link.tmp-abcdef02", hours(72), false,
         [&](const std::string& at) { fs::create_symlink(someonesFile, at); }},
        {".IMG.second.tmp-abcdef03", hours(72), false,
         [&](const std::string& at) { fs::create_hard_link(someonesFile, at); }},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        const std::string at = folder.file(c.name);
        c.make(at);
        age(at, c.ago);
        if (c.removed) expected.push_back(at);
    }
    std::vector<std::string> removed = removeAbandonedTemporaries(folder.path());
    std::sort(removed.begin(), removed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(removed, expected);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(fs::symlink_status(folder.file(c.name))), !c.removed) << c.name;
    EXPECT_EQ(readFile(someonesFile), "kept");
}

// Someone else's file of that form, however old, is not ours to remove.
TEST_F(OwnFiles, TheSweepLeavesAnOlderFormTemporaryOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
    const std::string at = folder.file(".IMG.check.tmp-1a2b3c4d");
    writeFile(at, "half");
    ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
    const struct timespec old[2] = {{1, 0}, {1, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, at.c_str(), old, 0), 0);
    EXPECT_EQ(removeAbandonedTemporaries(folder.path()), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(at));
}

}  // namespace
}  // namespace tarnwick
