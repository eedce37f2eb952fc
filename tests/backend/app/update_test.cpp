/*
 * Exercises the self-update path: comparing version texts, turning release notes into JSON,
 * unpacking an archive, running its scripts, and the whole chain against a demo store. The earlier
 * tests call the free functions directly on files in temporary folders, while the Update tests go
 * through App and steer the store with publish and demo.fault. PerformSystemUpdate downloads the
 * archive, unpacks it, then runs upgrade.sh and restarter.sh, using names relative to the current
 * folder. A successful update ends the process, so that case runs in a child of this same binary.
 * Umask, environment, current folder and captured stdout belong to the whole process, so a test
 * that changes them must put them back.
 */
#include "app/update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>

#include "remote_fixture.h"
#include "utilities/files.h"
#include "utilities/paths.h"

namespace tarnwick {
namespace {

using namespace tarnwick::testing;
namespace fs = std::filesystem;

// Keeps the permission, set-id and sticky bits and drops the file type, so a regular file stored
// as 0100644 gives 0644. A path that cannot be examined gives 0, which fails the comparison with
// an expected mode instead of stopping the test. stat follows links, so the answer describes the
// target of a link.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// umask can only report the old mask by setting a new one, so it is set to 0 and put back at once.
// A file created by another thread between the two calls would escape the mask.
mode_t currentMask() {
    mode_t m = umask(0);
    umask(m);
    return m;
}

// ---- versions

TEST(CompareVersions, Cases) {
    // One leading lower-case "v" is optional on the remote side, and equal versions are not newer.
    // The number of parts is checked apart from their content: "1.1" has two parts and gets the
    // format error, while "1..0" has three, one of them empty, and gets the number error. A null
    // error marks a row that must compare successfully.
    struct Case {
        const char* current;
        const char* remote;
        bool newer;
        const char* error;
    } cases[] = {
        {"v1.0.13", "1.0.13", false, nullptr},
        {"v1.0.13", "v1.0.13", false, nullptr},
        {"v1.0.13", "v1.1.0", true, nullptr},
        {"v1.0.13", "1.0.14", true, nullptr},
        {"v1.0.13", "2.0.0", true, nullptr},
        {"v1.0.13", "1.0.9", false, nullptr},  // integers, not text
        {"v1.0.13", "0.9.99", false, nullptr},
        {"v1.0.13", "1.1", false, "invalid version format (expected vX.Y.Z)"},
        {"v1.0.13", "1.0.13.1", false, "invalid version format (expected vX.Y.Z)"},
        {"v1.0.13", "1.0.13\n", false, "invalid number in version string"},
        {"v1.0.13", "V1.0.13", false, "invalid number in version string"},
        {"v1.0.13", "1.x.0", false, "invalid number in version string"},
        {"v1.0.13", "1..0", false, "invalid number in version string"},
    };
    for (const auto& c : cases) {
        auto r = compareVersions(c.current, c.remote);
        if (c.error) {
            // The ASSERT leaves the test on an unexpected success, so error() is not asked of a
            // result that holds a value.
            ASSERT_FALSE(r.ok()) << c.remote;
            EXPECT_EQ(r.error().text(), c.error) << c.remote;
        } else {
            ASSERT_TRUE(r.ok()) << c.remote << ": " << r.error().text();
            EXPECT_EQ(r.value(), c.newer) << c.remote;
        }
    }
}

// ---- release notes

const std::string kDashes(66, '-');

// The text mixes spacing around colons, numbering and blank lines on purpose, to show which
// differences the parser tolerates. The 1.1.0 block is newer than 1.0.13 but has no release date,
// so it is left out along with its "hidden" note, and the block of blank lines adds nothing.
TEST(ReleaseNotes, BlocksNewerThanTheRunningVersionWithTheirSections) {
    std::string doc =
        "Version: 1.2.0\nRelease Date: 2025-06-01\n\n**New Features**\n1. Alpha\n 2.   Beta \n\n"
        "**Bug Fix**\n1. Fix one\n**Enhancement**\n\n**Bug Fix**\n7. Fix two\n" +
        kDashes + "\nVersion : 1.1.0\nNo date here\n**Bug Fix**\n1. hidden\n" + kDashes + "\n\n   \n" + kDashes +
        "\nVersion:1.0.14\nRelease Date : 2025-01-02\n" + kDashes +
        "\nVersion: 1.0.13\nRelease Date: 2024-12-09\n**New Features**\n1. First\n" + kDashes +
        "\nVersion: 1.0.12\nRelease Date: 2024-11-20\n";
    // The two "Bug Fix" headings of 1.2.0 merge into one list in document order, and the written
    // numbers are dropped, so "7. Fix two" becomes "Fix two". The three section names appear even
    // when a block has no notes, as 1.0.14 shows with its empty lists. The comparison is on the
    // exact text, so indentation and key order count too.
    EXPECT_EQ(releaseNotesJson(doc, "v1.0.13"), R"([
  {
    "version": "1.2.0",
    "date": "2025-06-01",
    "releaseNotes": {
      "Bug Fix": [
        "Fix one",
        "Fix two"
      ],
      "Enhancement": [],
      "New Features": [
        "Alpha",
        "Beta"
      ]
    }
  },
  {
    "version": "1.0.14",
    "date": "2025-01-02",
    "releaseNotes": {
      "Bug Fix": [],
      "Enhancement": [],
      "New Features": []
    }
  }
])");
}

// No entries give the text "null", not "[]", so a caller parsing this has to accept a JSON null.
TEST(ReleaseNotes, NothingNewerIsNull) {
    EXPECT_EQ(releaseNotesJson("", "v1.0.13"), "null");
    // The 1.0.14 block is newer and dated, but it stands after the running version's block.
    // Reading stops at 1.0.13, so the result depends on the notes being ordered newest first.
    EXPECT_EQ(
        releaseNotesJson("Version: 1.0.13\nRelease Date: 2024-12-09\n" + kDashes + "\nVersion: 1.0.14\nRelease Date: x",
                         "v1.0.13"),
        "null");
}

// The running version is looked up as the text "1.0.13", without its "v". A block that says
// "v1.0.13" therefore does not end the reading, and all three blocks are listed, even the older
// v1.0.12.
TEST(ReleaseNotes, VersionsWrittenWithVNeverMatchTheRunningOne) {
    std::string doc = "Version: v1.0.14\nRelease Date: a\n" + kDashes + "\nVersion: v1.0.13\nRelease Date: b\n" +
                      kDashes + "\nVersion: v1.0.12\nRelease Date: c\n";
    auto list = nlohmann::json::parse(releaseNotesJson(doc, "v1.0.13"));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1]["version"], "v1.0.13");
}

// ---- archives

struct ZipEntry {
    std::string name;
    std::string data;
    // Permission bits only; makeZip adds the file type.
    mode_t mode;
    // Directory entries must set this, and their names in these tests end in "/".
    bool dir = false;
};

// Writes a zip whose entries carry Unix modes, which unzip is expected to read back. It returns
// void because the ASSERT macros need that; a failed ASSERT here leaves only this helper, and the
// calling test carries on.
void makeZip(const std::string& path, const std::vector<ZipEntry>& entries) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    for (const auto& e : entries) {
        zip_int64_t i;
        if (e.dir) {
            i = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // The last argument 0 leaves the buffer owned by the entry. libzip reads it when the
            // archive is closed, so entries must stay alive and unchanged until zip_close returns.
            zip_source_t* src = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
            i = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
        }
        ASSERT_GE(i, 0) << e.name << ": " << zip_strerror(z);
        zip_uint32_t type = e.dir ? S_IFDIR : S_IFREG;
        // Unix keeps the mode in the upper 16 bits of the external attributes: a file with 0755
        // becomes 0100755 shifted left by 16. The system must be given as Unix for a reader to
        // interpret those bits as a mode.
        zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX, (type | e.mode) << 16);
    }
    // The archive is written to disk at this point, so errors in writing it show up here and not
    // in the loop.
    ASSERT_EQ(zip_close(z), 0);
}

TEST(Unzip, KeepsEntriesAndTheirModes) {
    TempDir dir;
    makeZip(dir.file("a.zip"), {{"run.sh", "#!/bin/bash\n", 0755},
                                {"docs/", "", 0750, true},
                                {"docs/readme.txt", "read me", 0640},
                                {"deep/er/file", "x", 0600}});
    // Neither "out" nor the folder below it exists yet, so unzip has to create the whole path.
    std::string dest = dir.file("out/Tarnwick_v1.1.0");
    Status s = unzip(dir.file("a.zip"), dest);
    ASSERT_TRUE(s.ok()) << s.error().text();
    // The expected modes are reduced by the mask of whoever runs the tests: with 027, the 0755 of
    // run.sh becomes 0750.
    mode_t mask = currentMask();
    EXPECT_EQ(readFile(dest + "/run.sh"), "#!/bin/bash\n");
    EXPECT_EQ(modeOf(dest + "/run.sh"), 0755 & ~mask);
    EXPECT_EQ(readFile(dest + "/docs/readme.txt"), "read me");
    EXPECT_EQ(modeOf(dest + "/docs/readme.txt"), 0640 & ~mask);
    EXPECT_EQ(modeOf(dest + "/docs"), 0750 & ~mask);
    EXPECT_EQ(modeOf(dest + "/deep/er/file"), 0600 & ~mask);
    // The archive has no entry for "deep/er", so it has no stored mode and the folder gets 0755
    // before the mask. The destination itself is treated the same way.
    EXPECT_EQ(modeOf(dest + "/deep/er"), 0755 & ~mask);
    EXPECT_EQ(modeOf(dest), 0755 & ~mask);
}

TEST(Unzip, EntriesLeavingTheDestinationAreRefused) {
    // The second name starts inside the destination and climbs out later, and the third hides the
    // climb behind "./". Checking only whether a name begins with ".." would let both through.
    for (const std::string evil : {"../x", "sub/../../x", "./../x"}) {
        TempDir dir;
        makeZip(dir.file("evil.zip"), {{evil, "escaped", 0644}, {"inside.txt", "in", 0644}});
        std::string dest = dir.file("dest");
        Status s = unzip(dir.file("evil.zip"), dest);
        ASSERT_FALSE(s.ok()) << evil;
        // The message repeats the name as the archive spells it, not a resolved path.
        EXPECT_EQ(s.error().text(), "illegal file path: " + evil);
        EXPECT_FALSE(fs::exists(dir.file("x"))) << evil;
        // Nothing at all outside the destination: the folder holds only the archive and it.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2) << evil;
    }
    // A leading "/" is read below the destination, like every other name.
    TempDir dir;
    makeZip(dir.file("abs.zip"), {{"/abs.txt", "a", 0644}});
    ASSERT_TRUE(unzip(dir.file("abs.zip"), dir.file("dest")).ok());
    EXPECT_EQ(readFile(dir.file("dest/abs.txt")), "a");
}

// The "./" entry names the destination itself and must count as inside it. The containment check
// therefore has to work for a destination given as ".", with a trailing slash, with ".." in it, or
// as an absolute path.
TEST(Unzip, DestinationSpelledInAnyForm) {
    TempDir dir;
    makeZip(dir.file("a.zip"), {{"./", "", 0755, true}, {"top.txt", "t", 0644}, {"share/", "", 0755, true}});
    auto old = fs::current_path();
    fs::current_path(dir.path());
    for (const std::string& dest :
         {std::string("."), std::string("out/"), std::string("out/../out2"), dir.file("abs/")}) {
        Status s = unzip("a.zip", dest);
        // EXPECT is used rather than ASSERT because leaving the test here would skip the line that
        // restores the current folder.
        EXPECT_TRUE(s.ok()) << dest << ": " << s.error().text();
        EXPECT_EQ(readFile(dest + "/top.txt"), "t") << dest;
        EXPECT_TRUE(fs::is_directory(dest + "/share")) << dest;
    }
    // Must happen before dir is destroyed, or the process would be left standing in a removed
    // folder.
    fs::current_path(old);
}

TEST(Unzip, WhatIsUnpackedIsNeverWritableByOthersWhateverTheMask) {
    // With a mask of 0 the system takes no bits away, so the write bits missing below were removed
    // by unzip itself. A usual mask of 022 would hide the difference.
    UmaskOverride noMask(0);
    TempDir dir;
    makeZip(dir.file("a.zip"), {{"upgrade.sh", "#!/bin/bash\n", 0777},
                                {"share/", "", 0777, true},
                                {"share/data", "d", 0666},
                                {"own.txt", "o", 0640}});
    std::string dest = dir.file("Tarnwick_v1.1.0");
    ASSERT_TRUE(unzip(dir.file("a.zip"), dest).ok());
    // Write permission for group and others is cleared: 0777 becomes 0755 and 0666 becomes 0644.
    // Stricter modes such as 0640 pass unchanged.
    EXPECT_EQ(modeOf(dest + "/upgrade.sh"), 0755u);
    EXPECT_EQ(modeOf(dest + "/share"), 0755u);
    EXPECT_EQ(modeOf(dest + "/share/data"), 0644u);
    EXPECT_EQ(modeOf(dest + "/own.txt"), 0640u);
    EXPECT_EQ(modeOf(dest), 0755u);
}

TEST(Unzip, LinkPlantedAtTheDestinationIsReplacedNotFollowed) {
    TempDir dir, victim;
    writeFile(victim.file("keep"), "k");
    // "keep" has the same name as the file in the victim folder, so following the link would
    // overwrite it and not just add files beside it.
    makeZip(dir.file("a.zip"), {{"upgrade.sh", "#!/bin/bash\n", 0755}, {"keep", "overwritten", 0644}});
    fs::create_directory_symlink(victim.path(), dir.file("dest"));
    // The trailing slash matters: a path ending in "/" resolves through the link, so a link check
    // made on this spelling would see a plain directory.
    Status s = unzip(dir.file("a.zip"), dir.file("dest/"));
    ASSERT_TRUE(s.ok()) << s.error().text();
    EXPECT_FALSE(fs::is_symlink(dir.file("dest")));
    EXPECT_EQ(readFile(dir.file("dest/upgrade.sh")), "#!/bin/bash\n");
    EXPECT_EQ(readFile(victim.file("keep")), "k");
    EXPECT_FALSE(fs::exists(victim.file("upgrade.sh")));
}

TEST(Unzip, FolderAnyoneMayChangeIsRefused) {
    TempDir dir;
    makeZip(dir.file("a.zip"), {{"upgrade.sh", "#!/bin/bash\n", 0755}});
    // The mask applies to a newly created folder, so the open mode is set by a separate chmod to
    // be exactly 0777.
    fs::create_directory(dir.file("open"));
    ::chmod(dir.file("open").c_str(), 0777);
    Status s = unzip(dir.file("a.zip"), dir.file("open"));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text(), "unpack into " + dir.file("open") + ": the folder is writable by everyone");
    // The refusal must come before the first entry is written, since a script placed in such a
    // folder could be swapped before it runs.
    EXPECT_FALSE(fs::exists(dir.file("open/upgrade.sh")));
    if (::geteuid() != 0) return;  // only root can hand a folder to another user
    fs::create_directory(dir.file("theirs"));
    ASSERT_EQ(::chown(dir.file("theirs").c_str(), 65534, 65534), 0);
    s = unzip(dir.file("a.zip"), dir.file("theirs"));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text(), "unpack into " + dir.file("theirs") + ": the folder belongs to another user");
}

TEST(Unzip, UnreadableArchiveIsAnError) {
    TempDir dir;
    writeFile(dir.file("not.zip"), "not a zip at all");
    Status s = unzip(dir.file("not.zip"), dir.file("dest"));
    ASSERT_FALSE(s.ok());
    EXPECT_FALSE(unzip(dir.file("missing.zip"), dir.file("dest")).ok());
    // The archive is opened before the destination is created, so a bad or missing archive leaves
    // no empty folder behind.
    EXPECT_FALSE(fs::exists(dir.file("dest")));
}

// ---- scripts

struct Scripts : ::testing::Test {
    TempDir dir;
    std::string script(const std::string& name, const std::string& body) {
        writeFile(dir.file(name), "#!/bin/bash\n" + body);
        return dir.file(name);
    }
    // Returns what was printed and hands the status back through the pointer. The capture works on
    // the file descriptor, so it would also hold output written straight to the inherited stdout
    // by a child.
    std::string run(const std::string& path, const std::string& arg, const std::string& password, Status* status) {
        ::testing::internal::CaptureStdout();
        *status = runInstallScript(path, arg, password);
        return ::testing::internal::GetCapturedStdout();
    }
};

TEST_F(Scripts, InstallScriptGetsItsArgumentAndThePasswordInItsOwnEnvironment) {
    // An inherited PASSWORD is already present, so the script's count of 1 shows that the value is
    // replaced and not added as a second entry.
    EnvOverride outer("PASSWORD", "outer-value");
    std::string path = script("upgrade.sh",
                              "echo \"argc=$# arg=$1\"\n"
                              "[ \"$PASSWORD\" = 's3cret pass' ] && echo password-matches\n"
                              "env | grep -c '^PASSWORD='\n"
                              "echo 'Installation completed!'\necho after\necho 'Installation completed!'\nexit 3\n");
    Status s;
    std::string out = run(path, "1.1.0", "s3cret pass", &s);
    ASSERT_TRUE(s.ok()) << s.error().text();  // the exit status is not looked at
    // The notice follows the piece that held the text, once; where pieces end is the pipe's matter.
    const std::string notice = "Detected installation completed message.\n";
    size_t at = out.find(notice);
    ASSERT_NE(at, std::string::npos) << out;
    // Only the order is checked, because how much script output comes before the notice depends on
    // how the pipe delivers it.
    EXPECT_GT(at, out.find("Installation completed!"));
    EXPECT_EQ(out.find(notice, at + 1), std::string::npos) << out;
    // Taking the notice out leaves the script's own output, which must be complete and in order
    // wherever the notice fell. erase changes out, so the searches have to come first.
    EXPECT_EQ(out.erase(at, notice.size()),
              "argc=1 arg=1.1.0\npassword-matches\n1\nInstallation completed!\nafter\nInstallation completed!\n");
    EXPECT_STREQ(getenv("PASSWORD"), "outer-value");
}

TEST_F(Scripts, OurEnvironmentNeverReceivesThePassword) {
    EnvOverride none("PASSWORD", std::nullopt);
    Status s;
    // The script prints the length of the password, 3 for "abc", which proves it arrived without
    // printing it.
    std::string out = run(script("u.sh", "echo ${#PASSWORD}\n"), "2.0.0", "abc", &s);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(out, "3\n");
    EXPECT_EQ(getenv("PASSWORD"), nullptr);
}

TEST_F(Scripts, CompletionTextIsLookedForWithinOnePiece) {
    // One write of 1041 bytes: the first 1024-byte piece ends inside the text.
    std::string path = script("split.sh", "s=$(printf 'x%.0s' {1..1018})\nprintf '%sInstallation completed!' \"$s\"\n");
    Status s;
    std::string out = run(path, "1", "", &s);
    ASSERT_TRUE(s.ok());
    // The text is 23 bytes long and starts after 1018 others, so the first piece ends with
    // "Instal" and the second begins with "lation completed!". Neither holds the whole text, so no
    // notice is printed even though the output contains it.
    EXPECT_EQ(out, std::string(1018, 'x') + "Installation completed!");
}

TEST_F(Scripts, RestartScriptStatus) {
    EXPECT_TRUE(runRestartScript(script("ok.sh", "exit 0\n")).ok());
    Status failed = runRestartScript(script("fail.sh", "exit 4\n"));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().text(), "exit status 4");
    // 127 is the shell's status for something it cannot find, so a missing script is reported in
    // the same form as a failing one.
    EXPECT_EQ(runRestartScript(dir.file("missing.sh")).error().text(), "exit status 127");
}

// ---- against the update store

struct Update : RemoteFixture {
    TempDir cwd;
    // Read while the fixture is constructed, before SetUp changes the folder.
    fs::path oldCwd = fs::current_path();
    void SetUp() override {
        RemoteFixture::SetUp();
        // Updates write their archive and folder under relative names, so this keeps them inside
        // cwd. The base SetUp runs first because the tests need its store.
        fs::current_path(cwd.path());
    }
    // Leaves cwd before its destructor removes it.
    void TearDown() override { fs::current_path(oldCwd); }
    // Changes what the demo store serves from the next request on.
    void publish(const nlohmann::json& change) { demo.post("/_control/update", change); }
};

TEST_F(Update, CheckAnswersNewestAndTheVersionText) {
    auto app = makeApp();
    auto answer = app->update().CheckSystemUpdate();
    ASSERT_TRUE(answer.ok()) << answer.error().text();
    // "newest" is true when the store has something newer than the running version, not when the
    // running version is the newest. The version text is passed on as the store wrote it, with or
    // without "v".
    EXPECT_EQ(answer.value(), R"({"newest":true,"version":"v1.1.0"})");

    publish({{"version", "1.0.13"}});
    EXPECT_EQ(app->update().CheckSystemUpdate().value(), R"({"newest":false,"version":"1.0.13"})");
    publish({{"version", "1.0.13\n"}});
    EXPECT_EQ(app->update().CheckSystemUpdate().error().text(), "invalid number in version string");
    publish({{"version", "1.1"}});
    EXPECT_EQ(app->update().CheckSystemUpdate().error().text(), "invalid version format (expected vX.Y.Z)");
    // rfind with position 0 tests for a prefix; what follows is the transport's own wording and is
    // not fixed here.
    EXPECT_EQ(makeApp({.down = true})->update().CheckSystemUpdate().error().text().rfind("request failed: ", 0), 0u);
}

TEST_F(Update, NotesListTheNewerDatedBlocks) {
    auto app = makeApp();
    auto notes = app->update().FetchSystemUpdateNotes();
    ASSERT_TRUE(notes.ok()) << notes.error().text();
    auto list = nlohmann::json::parse(notes.value());
    std::vector<std::string> versions;
    for (const auto& e : list) versions.push_back(e["version"]);
    EXPECT_EQ(versions, (std::vector<std::string>{"1.1.0", "1.0.15"}));
    EXPECT_EQ(list[1]["releaseNotes"]["Bug Fix"].size(), 2u);

    // The fault applies to requests matching the pattern, so an error status has to become an
    // error result and not be parsed as notes.
    demo.fault({{"match", "RELEASE_NOTE"}, {"status", 500}});
    EXPECT_EQ(app->update().FetchSystemUpdateNotes().error().text(), "bad status code: 500");
}

TEST_F(Update, DownloadFileKeepsTheBodyOrReportsTheStatusLine) {
    {
        // The archive's scripts run with the sudo password: nobody else may change it, whatever the mask.
        UmaskOverride noMask(0);
        Status ok = downloadFile("v.txt", demo.base() + "/update/version.txt");
        ASSERT_TRUE(ok.ok()) << ok.error().text();
    }
    EXPECT_EQ(readFile("v.txt"), "v1.1.0");
    EXPECT_EQ(modeOf("v.txt"), 0644u);

    writeFile("gone.zip", "old content");
    Status missing = downloadFile("gone.zip", demo.base() + "/update/Tarnwick_v9.9.9.zip");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text(), "bad status: 404 Not Found");
    // The file is replaced before the status is known, so after a 404 it exists but is empty and
    // the old content is gone. The existence of a file therefore does not show that its download
    // succeeded.
    EXPECT_TRUE(fs::exists("gone.zip"));
    EXPECT_EQ(readFile("gone.zip"), "");

    Status down = downloadFile("down.zip", "http://127.0.0.1:1/x.zip");
    ASSERT_FALSE(down.ok());
    // The same order holds when no connection is made: the local file has already been created.
    EXPECT_TRUE(fs::exists("down.zip"));
}

TEST_F(Update, LinksPlantedAtTheArchiveNameAreReplacedNotFollowed) {
    TempDir victim;
    writeFile(victim.file("bashrc"), "precious");
    writeFile(victim.file("profile"), "precious too");
    fs::create_symlink(victim.file("bashrc"), "soft.zip");
    // A hard link is not a symbolic link and looks like an ordinary file, so a link check alone
    // would miss it. Truncating it in place would empty the victim's file, which is why the name
    // has to be given a new file.
    fs::create_hard_link(victim.file("profile"), "hard.zip");  // both under the temporary folder
    for (const char* name : {"soft.zip", "hard.zip"}) {
        Status s = downloadFile(name, demo.base() + "/update/version.txt");
        ASSERT_TRUE(s.ok()) << name << ": " << s.error().text();
        EXPECT_FALSE(fs::is_symlink(name)) << name;
        EXPECT_EQ(readFile(name), "v1.1.0") << name;
    }
    EXPECT_EQ(readFile(victim.file("bashrc")), "precious");
    EXPECT_EQ(readFile(victim.file("profile")), "precious too");
}

TEST_F(Update, WholeUpdateWithLinksPlantedAtItsNamesLeavesTheirTargetsAlone) {
    // The demo scripts write their calls to this file, which goes into the temporary folder.
    EnvOverride record("TARNWICK_DEMO_RECORD", cwd.file("record.txt"));
    TempDir victim;
    writeFile(victim.file("archive"), "precious");
    fs::create_symlink(victim.file("archive"), "Tarnwick_v1.1.0.zip");
    fs::create_directory_symlink(victim.path(), "Tarnwick_v1.1.0");
    publish({{"variant", "failing-restarter"}});  // ends with an error instead of the process
    auto app = makeApp();
    ::testing::internal::CaptureStdout();
    auto r = app->update().PerformSystemUpdate("v1.1.0", "pw");
    ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "exit status 1");
    EXPECT_EQ(readFile(victim.file("archive")), "precious");
    // The victim folder still holds just "archive", so nothing was unpacked through the directory
    // link.
    EXPECT_EQ(std::distance(fs::directory_iterator(victim.path()), fs::directory_iterator()), 1);
    // symlink_status does not follow links, so this and the next check fail if either planted link
    // is still there.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status("Tarnwick_v1.1.0.zip")));
    EXPECT_TRUE(fs::is_directory(fs::symlink_status("Tarnwick_v1.1.0")));
    EXPECT_TRUE(fs::exists("Tarnwick_v1.1.0/upgrade.sh"));
}

TEST_F(Update, StalledStoreEndsTheCheckTheNotesAndTheDownload) {
    // The two faults stall at different stages: "hang" gives no answer at all, while "stall_after"
    // 0 answers and then sends no body. The error prefix tells them apart.
    for (const nlohmann::json& fault : {nlohmann::json{{"hang", true}}, nlohmann::json{{"stall_after", 0}}}) {
        // Clears the fault of the previous round, which would otherwise still match the same
        // paths.
        demo.reset();
        auto f = fault;
        f["match"] = "^/update/";
        demo.fault(f);
        // Short limits make the stall end quickly; without a limit on slow transfers these calls
        // could wait forever.
        auto app = makeApp({.limits = quickStallLimits()});
        const std::string cause = fault.contains("hang") ? "request failed: " : "read body failed: ";
        for (auto result : {app->update().CheckSystemUpdate(), app->update().FetchSystemUpdateNotes()}) {
            ASSERT_FALSE(result.ok());
            EXPECT_TRUE(result.error().text().starts_with(cause)) << result.error().text();
            EXPECT_TRUE(contains(result.error().text(), "Operation too slow")) << result.error().text();
        }
        ::testing::internal::CaptureStdout();
        auto update = app->update().PerformSystemUpdate("v1.1.0", "pw");
        ::testing::internal::GetCapturedStdout();
        ASSERT_FALSE(update.ok());
        EXPECT_TRUE(contains(update.error().text(), "Operation too slow")) << update.error().text();
        // A failed download must end the update before anything is unpacked.
        EXPECT_FALSE(fs::exists("Tarnwick_v1.1.0"));
    }
}

TEST_F(Update, FailuresBeforeTheExitAreReturned) {
    EnvOverride none("PASSWORD", std::nullopt);
    EnvOverride record("TARNWICK_DEMO_RECORD", cwd.file("record.txt"));
    auto app = makeApp();

    // A version text that could name another place is refused before anything happens.
    for (const char* bad : {"../../v1.1.0", "v1.1.0/../x", "1.1", ""}) {
        auto r = app->update().PerformSystemUpdate(bad, "pw");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), "invalid version format (expected vX.Y.Z)");
    }
    // The version becomes part of the URL and of local names, so it is checked first; no request
    // at all reached the store.
    EXPECT_EQ(demo.requests().size(), 0u);

    ::testing::internal::CaptureStdout();
    auto missing = app->update().PerformSystemUpdate("v9.9.9", "pw");
    std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text(), "bad status: 404 Not Found");
    // The "Downloaded" line is missing because that message is printed only once the download has
    // succeeded.
    EXPECT_EQ(out, "Downloading: " + demo.base() + "/update/Tarnwick_v9.9.9.zip\n");

    publish({{"variant", "traversal"}});
    ::testing::internal::CaptureStdout();
    auto traversal = app->update().PerformSystemUpdate("v1.1.0", "pw");
    ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(traversal.ok());
    EXPECT_EQ(traversal.error().text(), "illegal file path: ../escaped.txt");
    EXPECT_FALSE(fs::exists(cwd.file("escaped.txt")));
    // Unpacking fails as a whole on one bad entry, so upgrade.sh is not started even if it was
    // already written.
    EXPECT_FALSE(fs::exists(cwd.file("record.txt")));  // no script ran

    publish({{"variant", "failing-restarter"}});
    ::testing::internal::CaptureStdout();
    auto restart = app->update().PerformSystemUpdate("v1.1.0", "pw");
    out = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(restart.ok());
    EXPECT_EQ(restart.error().text(), "exit status 1");
    EXPECT_NE(out.find("Running: Tarnwick_v1.1.0/restarter.sh\n"), std::string::npos) << out;
    // The farewell line belongs to a restart that succeeded; after a failure the program stays
    // alive and returns the error.
    EXPECT_EQ(out.find("Main program exiting."), std::string::npos);
    EXPECT_EQ(getenv("PASSWORD"), nullptr);
    // upgrade.sh gets the version without its "v" as its single argument, and restarter.sh gets
    // none. Exactly two lines also show that the refused rounds above ran no script.
    EXPECT_EQ(splitLines(readFile(cwd.file("record.txt"))),
              (std::vector<std::string>{"upgrade.sh argc=1 args=1.1.0 password=set", "restarter.sh argc=0 args="}));
}

// The whole update ends the process, so it runs in a child: this test binary
// again, with only the test below and the store's address in its environment.
TEST(UpdateChild, RunsTheWholeUpdate) {
    // Empty in a normal run, where the test skips itself so that the update does not end the whole
    // test program.
    std::string store = envOr("TARNWICK_TEST_UPDATE_STORE");
    if (store.empty()) GTEST_SKIP() << "runs only as the child of Update.WholeUpdateEndsTheProgramWithStatusZero";
    AppOptions options;
    options.endpoints.updateStore = store;
    App app(options);
    auto r = app.update().PerformSystemUpdate(envOr("TARNWICK_TEST_UPDATE_VERSION"), "child s3cret");
    // Reached only if the update returns, which is the failure here; the text lands in the output
    // the parent prints. The flush is needed because _exit discards buffered output, and status 3
    // cannot be mistaken for the expected 0.
    std::printf("PerformSystemUpdate returned: %s\n", r ? "no error" : r.error().text().c_str());
    std::fflush(stdout);
    ::_exit(3);
}

TEST_F(Update, WholeUpdateEndsTheProgramWithStatusZero) {
    // The link gives the path of the running binary, however it was started, so the child works
    // from any folder.
    std::string self = fs::read_symlink("/proc/self/exe").string();
    for (const char* variant : {"normal", "no-completion"}) {
        demo.reset();
        publish({{"variant", variant}});
        TempDir dir;
        // The child starts in dir, so the archive and the unpacked folder appear there.
        auto r = runProcess({self, "--gtest_filter=UpdateChild.RunsTheWholeUpdate"},
                            {{"TARNWICK_TEST_UPDATE_STORE", demo.endpoints().updateStore},
                             {"TARNWICK_TEST_UPDATE_VERSION", "v1.1.0"},
                             {"TARNWICK_DEMO_RECORD", dir.file("record.txt")},
                             {"PASSWORD", "\x01unset"}},
                            dir.path());
        EXPECT_EQ(r.exitCode, 0) << variant << "\n" << r.out << r.err;
        auto lines = splitLines(r.out);
        // Compares whole lines, so a longer line containing the text does not count.
        auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
        EXPECT_TRUE(has("Downloading: " + demo.endpoints().updateStore + "/Tarnwick_v1.1.0.zip"));
        EXPECT_TRUE(has("Downloaded: Tarnwick_v1.1.0.zip"));
        EXPECT_TRUE(has("Unzipped to: Tarnwick_v1.1.0"));
        EXPECT_TRUE(has("Running: Tarnwick_v1.1.0/upgrade.sh"));
        EXPECT_TRUE(has("Running: Tarnwick_v1.1.0/restarter.sh"));
        // The completion text only triggers the notice. Without it the update still goes on to the
        // restarter and ends with status 0.
        EXPECT_EQ(has("Detected installation completed message."), std::string(variant) == "normal") << r.out;
        ASSERT_FALSE(lines.empty());
        // Nothing may follow this line; a return into the test framework would print its summary
        // after it.
        EXPECT_EQ(lines.back(), "Main program exiting.");
        EXPECT_EQ(r.out.find("s3cret"), std::string::npos);
        EXPECT_EQ(r.err.find("s3cret"), std::string::npos);
        EXPECT_EQ(splitLines(readFile(dir.file("record.txt"))),
                  (std::vector<std::string>{"upgrade.sh argc=1 args=1.1.0 password=set", "restarter.sh argc=0 args="}));
        EXPECT_EQ(modeOf(dir.file("Tarnwick_v1.1.0/upgrade.sh")), 0755 & ~currentMask());
        EXPECT_TRUE(fs::exists(dir.file("Tarnwick_v1.1.0.zip")));
        EXPECT_TRUE(fs::is_directory(dir.file("Tarnwick_v1.1.0/share")));
    }
}

}  // namespace
}  // namespace tarnwick
