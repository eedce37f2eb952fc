/*
 * Tests what the app remembers and asks of its user: the working directory, the folder dialogs and
 * the licence acceptance. The fixture points BSP_USER_DATA at a temporary folder and starts the
 * App with a TestShell, which supplies dialog answers and records dialogs and log lines. Tests
 * then compare the return values with the files written and with what the shell recorded.
 */
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/app.h"
#include "shell/test/test_shell.h"
#include "test_support.h"

namespace tarnwick {
namespace {

using namespace tarnwick::testing;
namespace fs = std::filesystem;

// Member order matters: the variable is set before App is constructed, and on the way out App is
// destroyed before the variable is restored and the folder removed.
struct UserData : ::testing::Test {
    TempDir userData;
    EnvOverride env{"BSP_USER_DATA", userData.path()};
    std::shared_ptr<TestShell> shell = std::make_shared<TestShell>();
    App app{AppOptions{}};
    void SetUp() override { app.startup(shell); }
};

TEST_F(UserData, WorkingDirectoryMemory) {
    EnvOverride home("HOME", "/home/someone");
    // With nothing saved yet, the answer falls back to HOME.
    EXPECT_EQ(app.userData().GetWorkingDirectory(), "/home/someone");
    ASSERT_TRUE(app.userData().WriteWorkingDirectory("/work/space with blank").ok());
    // The path is stored as it is, blanks included and with no newline added.
    EXPECT_EQ(readFile(userData.file("working_directory.txt")), "/work/space with blank");
    EXPECT_EQ(app.userData().GetWorkingDirectory(), "/work/space with blank");

    // The variable is read again at the call and not kept from startup. Writing does not create
    // the missing folder, so it returns an error.
    EnvOverride gone("BSP_USER_DATA", userData.file("missing-folder"));
    EXPECT_FALSE(app.userData().WriteWorkingDirectory("/x").ok());
}

TEST_F(UserData, ValidateWorkingDirectoryProbesAndCleansUp) {
    TempDir ws;
    EXPECT_TRUE(app.userData().ValidateWorkingDirectory(ws.path()));
    // The probe creates a folder of its own to prove that writing works, and must take it away
    // again.
    EXPECT_FALSE(fs::exists(ws.file("tempFolder")));

    // Missing parents are created by the probe.
    EXPECT_TRUE(app.userData().ValidateWorkingDirectory(ws.file("new/deeper")));

    // The user's own "tempFolder" and what it holds survive.
    fs::create_directory(ws.file("tempFolder"));
    writeFile(ws.file("tempFolder/keep.txt"), "mine");
    EXPECT_TRUE(app.userData().ValidateWorkingDirectory(ws.path()));
    EXPECT_EQ(readFile(ws.file("tempFolder/keep.txt")), "mine");
    // "new" is still there from the earlier probe: parents created on the way are kept, and the
    // probe's own leftovers are not.
    EXPECT_EQ(std::distance(fs::directory_iterator(ws.path()), fs::directory_iterator{}), 2);  // tempFolder, new

    // A file in the way of the path cannot be a working directory.
    writeFile(ws.file("plain"), "");
    EXPECT_FALSE(app.userData().ValidateWorkingDirectory(ws.file("plain")));
    ASSERT_FALSE(shell->errorLines().empty());
    EXPECT_EQ(shell->errorLines().back().rfind("Error: ", 0), 0u);
}

TEST_F(UserData, ReadOnlyDirectoryIsRejected) {
    TempDir ws;
    chmod(ws.path().c_str(), 0555);
    // Permission bits do not hold root back, so 0555 only rejects an ordinary user.
    if (geteuid() != 0) {
        EXPECT_FALSE(app.userData().ValidateWorkingDirectory(ws.path()));
        return;
    }
    // Root writes anywhere: probe as an unprivileged user in a child process.
    EXPECT_EXIT(
        {
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
            _exit(app.userData().ValidateWorkingDirectory(ws.path()) ? 0 : 3);
        },
        ::testing::ExitedWithCode(3), "");
}

TEST_F(UserData, FolderDialogs) {
    shell->answerNext("/chosen/dir");
    EXPECT_EQ(app.userData().OpenWindowFolderDialog(""), "/chosen/dir");
    // No answer is queued, which the test shell treats as a cancelled dialog; the caller sees an
    // empty path and not an error.
    EXPECT_EQ(app.userData().OpenWindowFolderDialog(""), "");  // cancelled
    shell->answerNext("no display", true);
    // Errors come back in the same string as paths, wrapped as "err ...!", so a caller has to look
    // at the text to tell them apart.
    EXPECT_EQ(app.userData().OpenWindowFolderDialog(""), "err no display!");
    shell->answerNext("/home/a/file");
    EXPECT_EQ(app.userData().OpenFolderDialog(""), "/home/a/file");
    shell->answerNext("broken", true);
    EXPECT_EQ(app.userData().OpenFolderDialog(""), "err broken!");

    auto d = shell->dialogs();
    ASSERT_EQ(d.size(), 5u);
    EXPECT_EQ(d[0].kind, "directory");
    EXPECT_EQ(d[0].title, "Select Folder");
    EXPECT_EQ(d[0].defaultDirectory, "");
    // Index 3 is the first OpenFolderDialog call, after three directory dialogs. It opens a file
    // chooser and returns the path of a file.
    EXPECT_EQ(d[3].kind, "openFile");
    EXPECT_EQ(d[3].defaultDirectory, "/home");
    ASSERT_EQ(d[3].filters.size(), 1u);
    EXPECT_EQ(d[3].filters[0].displayName, "All Files");
    EXPECT_EQ(d[3].filters[0].pattern, "*");
}

TEST_F(UserData, LicenceAcceptance) {
    EXPECT_FALSE(app.userData().CheckEULAAccepted());  // no file
    EXPECT_EQ(shell->infoLines().back(), userData.file("eula_acceptance.json"));

    // A missing "accepted" field simply means not accepted, while broken JSON or a value of the
    // wrong type, such as "yes", is logged as a parse error. None of these counts as acceptance.
    struct Case {
        const char* content;
        bool accepted;
        bool logsParseError;
    } cases[] = {
        {R"({"accepted": false})", false, false}, {R"({"accepted": true, "other": 1})", true, false},
        {R"({"other": 1})", false, false},        {"{not json", false, true},
        {R"({"accepted": "yes"})", false, true},
    };
    for (const auto& c : cases) {
        writeFile(userData.file("eula_acceptance.json"), c.content);
        EXPECT_EQ(app.userData().CheckEULAAccepted(), c.accepted) << c.content;
        EXPECT_EQ(contains(readFile(userData.file("app.log")), "Parse EULA acceptance error: "), c.logsParseError)
            << c.content;
        // Without this, a parse error logged in one round would still be found in the next.
        fs::remove(userData.file("app.log"));
    }

    ASSERT_TRUE(app.userData().AcceptEULA().ok());
    std::string record = readFile(userData.file("eula_acceptance.json"));
    // FullMatch covers the whole file, so key order, indentation and the absence of a final
    // newline are fixed. The time carries a numeric offset such as "+00:00"; a plain "Z" would not
    // match.
    EXPECT_TRUE(RE2::FullMatch(
        record,
        "\\{\n  \"accepted\": true,\n  \"acceptedAt\": "
        "\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d\",\n  \"version\": \"v1.0.13\"\n\\}"))
        << record;
    EXPECT_TRUE(app.userData().CheckEULAAccepted());
}

TEST_F(UserData, LicenceText) {
    std::string text = app.userData().GetEULAContent();
    // A lower bound only, to catch an empty or cut-off text while leaving room for edits.
    EXPECT_GT(text.size(), 5000u);
    for (const char* section : {"GRANT OF LICENCE", "DATA COLLECTION AND PRIVACY", "OWNERSHIP", "RESTRICTIONS", "TERM",
                                "GOVERNING LAW", "EXCLUSION OF WARRANTIES", "SEVERABILITY", "ENTIRE AGREEMENT"})
        EXPECT_TRUE(contains(text, section)) << section;
    EXPECT_TRUE(contains(text, "Tarnwick"));
}

}  // namespace
}  // namespace tarnwick
