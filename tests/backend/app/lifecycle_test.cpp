/*
 * Exercises an App from command line options through startup and the close question to shutdown.
 * CloseFixture moves the process into a scratch working directory before startup, so app.log lands
 * there, and gives the App a TestShell that stands in for the window. Tests deliver events and
 * queue a dialog answer first, then call beforeClose, where true keeps the window open and false
 * lets it close. What was logged is read back through closeLog, so the order of calls in a test
 * fixes the lines it expects.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app/app.h"
#include "log_stream/job_runner.h"
#include "shell/test/test_shell.h"
#include "test_support.h"

namespace tarnwick {
namespace {

using namespace tarnwick::testing;

TEST(CommandLine, OptionsAreExactAndOrderFree) {
    struct Case {
        std::vector<const char*> args;
        const char* env;
        bool local;
        const char* title;
    } cases[] = {
        {{}, "production", false, "Tarnwick"},
        {{"x", "--developer"}, "develop", false, "Tarnwick (develop)"},
        {{"--Developer", "--develop", "-developer", "developer"}, "production", false, "Tarnwick"},
        {{"--local", "--developer", "--local", "--developer"}, "develop", true, "Tarnwick (develop)"},
        {{"--LOCAL", "--loca"}, "production", false, "Tarnwick"},
    };
    for (const auto& c : cases) {
        // The program name takes slot 0 as in a real argv, so the options under test start at
        // index 1.
        std::vector<const char*> argv{"tarnwick"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        AppOptions o = parseCommandLine(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(o.env, c.env);
        EXPECT_EQ(o.local, c.local);
        App app(o);
        EXPECT_EQ(app.windowTitle(), c.title);
        // The environment also picks the branch: develop turns "main" into "main_develop",
        // production leaves it alone.
        EXPECT_EQ(app.context().branchFor("main"), o.env == "develop" ? "main_develop" : "main");
    }
}

// The close log lives in the working directory: each test runs in a scratch one.
struct CloseFixture : ::testing::Test {
    // Member order matters: env needs userData's path, and oldCwd must be taken before SetUp
    // changes directory. TearDown runs before the members are destroyed, so the process has
    // already left cwd when its TempDir goes.
    TempDir cwd;
    TempDir userData;
    EnvOverride env{"BSP_USER_DATA", userData.path()};
    std::string oldCwd = std::filesystem::current_path().string();
    std::shared_ptr<TestShell> shell = std::make_shared<TestShell>();
    App app{AppOptions{}};

    void SetUp() override {
        std::filesystem::current_path(cwd.path());
        app.startup(shell);
    }
    void TearDown() override { std::filesystem::current_path(oldCwd); }
    std::vector<std::string> closeLog() const {
        std::vector<std::string> out;
        // A line shorter than the 20-character stamp would make substr throw std::out_of_range and
        // fail the test.
        for (auto& line : splitLines(readFile(cwd.file("app.log")))) out.push_back(line.substr(20));  // drop the stamp
        return out;
    }
};

TEST_F(CloseFixture, LanguageChoosesTheQuestionText) {
    struct Case {
        std::string code;
        std::string title;
        std::string message;
    } cases[] = {
        {"ko-KR", "종료하시겠습니까 ?", "Tarnwick를 종료하시겠습니까？"},
        {"zh-CN", "關閉 ?", "你确定要关闭 Tarnwick 吗？"},
        {"zh-TW", "關閉?", "你確定要關閉 Tarnwick 嗎？"},
        {"ja-JP", "閉じますか ?", "Tarnwick を閉じますか？"},
        {"ko-kr", "Quit?", "Are you sure you want to quit?"},
        {"en-US", "Quit?", "Are you sure you want to quit?"},
        {"", "Quit?", "Are you sure you want to quit?"},
    };
    // One App serves all the cases, so each code must replace the one before. "ko-kr" comes after
    // "ja-JP" and expects English, which shows that matching is case-sensitive and that an unknown
    // code does not keep the previous language.
    for (const auto& c : cases) {
        shell->deliver("sendTranslationSetting", {c.code});
        shell->answerNext("No");
        EXPECT_TRUE(app.beforeClose());
        auto d = shell->dialogs().back();
        EXPECT_EQ(d.kind, "question");
        EXPECT_EQ(d.title, c.title) << c.code;
        EXPECT_EQ(d.message, c.message) << c.code;
    }
}

TEST_F(CloseFixture, OnlyYesCloses) {
    shell->answerNext("No");
    EXPECT_TRUE(app.beforeClose());
    shell->answerNext("");  // dismissed
    EXPECT_TRUE(app.beforeClose());
    shell->answerNext("yes");
    EXPECT_TRUE(app.beforeClose());
    shell->answerNext("Yes");
    EXPECT_FALSE(app.beforeClose());
    app.shutdown();
    // Four questions give two lines each, then shutdown adds one. The dismissed dialog still logs
    // its empty answer, hence the trailing space.
    EXPECT_EQ(closeLog(), (std::vector<std::string>{"ClickCLOSE", "Dialog result: No", "ClickCLOSE",
                                                    "Dialog result: ", "ClickCLOSE", "Dialog result: yes", "ClickCLOSE",
                                                    "Dialog result: Yes", "Shutdown"}));
}

// A short-lived child such as a detection script does not outlive the window.
TEST_F(CloseFixture, ShutdownStopsChildrenThatWatchTheWindow) {
    EXPECT_FALSE(app.cancel().windowClosed()->raised());
    ChildOptions o;
    o.program = "/bin/sh";
    // The shell writes its own pid, then exec turns that same process into sleep, so the pid in
    // the file names the child to be stopped.
    o.args = {"-c", "echo $$ > " + cwd.file("pid") + "; exec sleep 3000"};
    o.environment = childEnvironment({}).value();
    Result<CombinedOutput> r = Error("not run");
    std::thread detection([&] { r = runCombinedOutput(o, {.when = {app.cancel().windowClosed()}}); });
    ASSERT_TRUE(eventually([&] { return readFile(cwd.file("pid")).size() > 1; }));
    int pid = std::atoi(readFile(cwd.file("pid")).c_str());
    // Waiting for the name to become sleep ensures the signal meets sleep itself and not the shell
    // before its exec.
    ASSERT_TRUE(eventually([&] { return readFile("/proc/" + std::to_string(pid) + "/comm") == "sleep\n"; }));
    app.shutdown();
    // The thread writes r, so r may be read only after the join.
    detection.join();
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_TRUE(r.value().stopped);
    EXPECT_EQ(r.value().exit.text(), "signal: interrupt");
    EXPECT_TRUE(app.cancel().windowClosed()->raised());
    EXPECT_EQ(closeLog(), std::vector<std::string>{"Shutdown"});
}

TEST_F(CloseFixture, FailedDialogAllowsTheClose) {
    shell->answerNext("no display", /*failure=*/true);
    // With no answer to go by, the close goes ahead; otherwise a broken dialog would keep the
    // window open for good.
    EXPECT_FALSE(app.beforeClose());
    EXPECT_EQ(closeLog(), (std::vector<std::string>{"ClickCLOSE", "Error displaying dialog: no display"}));
}

TEST_F(CloseFixture, TranslationEventKeepsLanguageOnBadData) {
    ::testing::internal::CaptureStderr();
    shell->deliver("sendTranslationSetting", {"ja-JP"});
    shell->deliver("sendTranslationSetting", {42});
    shell->deliver("sendTranslationSetting", {});
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(app.translationSetting(), "ja-JP");
    // Two bad deliveries give one error line: the number is reported, the event without data
    // prints nothing.
    EXPECT_EQ(err, "Received translation setting: ja-JP\nError: Received data is not a string\n");
}

TEST(CloseLog, UnopenableLogEndsTheProcess) {
    TempDir cwd, userData;
    std::filesystem::create_directory(cwd.file("app.log"));  // a folder where the file should be
    EnvOverride env("BSP_USER_DATA", userData.path());
    auto oldCwd = std::filesystem::current_path();
    std::filesystem::current_path(cwd.path());
    App app{AppOptions{}};
    // EXPECT_EXIT runs its statement in a child process, so this one survives to check shutdown
    // too. The expected text has no separator between the log message and the open error.
    EXPECT_EXIT(app.beforeClose(), ::testing::ExitedWithCode(1), "ERROR ClickCLOSEopen app.log: Is a directory");
    EXPECT_EXIT(app.shutdown(), ::testing::ExitedWithCode(1), "ERROR Shutdownopen app.log: Is a directory");
    std::filesystem::current_path(oldCwd);
}

}  // namespace
}  // namespace tarnwick
