// What the program writes into the folder it is started from, which during
// development is the repository itself.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/remote_fixture.h"

namespace tarnwick {
namespace {

using namespace tarnwick::testing;
namespace fs = std::filesystem;

struct WorkingDirectory : RemoteFixture {
    TempDir cwd;
    fs::path oldCwd = fs::current_path();
    void TearDown() override { fs::current_path(oldCwd); }
};

TEST_F(WorkingDirectory, EverythingTheProgramWritesThereIsIgnoredByGit) {
    const std::string source = TARNWICK_SOURCE_DIR, git = "/usr/bin/git";
    ASSERT_TRUE(fs::exists(git)) << "git is missing; ./dev setup installs it";
    if (runProcess({git, "-C", source, "rev-parse", "--is-inside-work-tree"}).exitCode != 0)
        GTEST_SKIP() << "the sources are not a git work tree";

    // The program itself, with no user-data folder: its log and database land here.
    auto run =
        runProcess({TARNWICK_BINARY}, {{"BSP_USER_DATA", "\x01unset"}, {"BSP_DIR", TARNWICK_BUILD_DIR}}, cwd.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;

    // The operations that write beside them: the close log, the user-data
    // files and the catalogue copies, and a self-update's archive and folder.
    EnvOverride noUserData("BSP_USER_DATA", std::nullopt);
    EnvOverride record("TARNWICK_DEMO_RECORD", cwd.file("record.txt"));
    fs::current_path(cwd.path());
    auto app = makeApp();
    shell->answerNext("Yes");
    EXPECT_FALSE(app->beforeClose());
    app->shutdown();
    ASSERT_TRUE(app->userData().WriteWorkingDirectory("/somewhere").ok());
    ASSERT_TRUE(app->userData().AcceptEULA().ok());
    ASSERT_TRUE(app->repository().FetchBSPConfiguration().ok());
    ASSERT_TRUE(app->repository().FetchGUISettings().ok());
    demo.post("/_control/update", {{"variant", "failing-restarter"}});  // returns instead of ending the process
    ::testing::internal::CaptureStdout();
    auto update = app->update().PerformSystemUpdate("v1.1.0", "pw");
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(update.error().text(), "exit status 1");
    fs::remove(cwd.file("record.txt"));  // the simulated scripts' own record, not the program's
    fs::current_path(oldCwd);

    std::vector<std::string> written;
    for (const auto& e : fs::directory_iterator(cwd.path())) written.push_back(e.path().filename().string());
    for (const char* expected : {"app.log", "tarnwick.db", "working_directory.txt", "eula_acceptance.json",
                                 "configuration.json", "gui_setting.json", "Tarnwick_v1.1.0.zip", "Tarnwick_v1.1.0"})
        EXPECT_NE(std::find(written.begin(), written.end(), expected), written.end()) << expected;
    for (const auto& name : written) {
        auto ignored = runProcess({git, "-C", source, "check-ignore", "-q", "--no-index", name});
        EXPECT_EQ(ignored.exitCode, 0) << name << " would show up as a new file in the repository";
    }
}

}  // namespace
}  // namespace tarnwick
