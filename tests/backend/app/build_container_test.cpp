// The demo build in a real container: what a user meets when the build script
// runs its steps in the engine rather than on the host. The container must
// never outlive the build, however the build ends.
#include <gtest/gtest.h>

#include <future>

#include "app/build.h"
#include "app/build_fixture.h"
#include "app/container_terminal.h"
#include "docker_engine.h"
#include "utilities/files.h"

namespace tarnwick {
namespace {

using testing::contains;
using testing::DockerEngine;
using testing::EnvOverride;
using testing::readFile;

struct BuildContainer : testing::BuildFixture {
    DockerEngine engine;
    std::optional<EnvOverride> useImage;
    ProductInfo p = product();
    // The container the build script and the container script both name after the image folder.
    const std::string name = "tarnwick-as7-evk_yocto_v1.0.0_2gb_emmc";

    void SetUp() override {
        BuildFixture::SetUp();
        if (!engine.unavailable().empty()) GTEST_SKIP() << "no Docker engine here: " << engine.unavailable();
        const std::string started = engine.start();
        ASSERT_EQ(started, "") << started;
        const std::string image = engine.image();
        // The engine runs: a missing test image is a fault here, not a reason to skip.
        ASSERT_FALSE(image.empty()) << "no test image: " << engine.unavailable();
        useImage.emplace("TARNWICK_DEMO_DOCKER_IMAGE", image);
        DockerEngine::docker({"rm", "-f", name});
    }
    // Whatever the outcome, no container of ours stays behind.
    void TearDown() override {
        if (engine.unavailable().empty()) DockerEngine::docker({"rm", "-f", name});
    }

    std::string folder() { return folderOf(p); }
    std::string logPath() { return joinPath(folder(), p.BuildFolder + ".log"); }
    bool logHas(const std::string& text) { return pathExists(logPath()) && contains(readFile(logPath()), text); }
    const std::string password = "Pw-container-4kQ9";
    Result<bool> build(App& app) {
        return app.build().BuildImage("BUILD_STREAM_" + p.BuildFolder, "BUILD_LOG_STREAM_" + p.BuildFolder, password,
                                      "", p);
    }
    std::string record() {
        auto r = db->QueryByUniName(db->table.BSP_IMAGE, "unique_name", p.BuildFolder);
        return r ? std::get<std::string>(r.value().at("result")) : "<none>";
    }
    // "Up ..." while it runs, "" when there is no container of that name.
    std::string status() {
        auto out = DockerEngine::docker({"ps", "-a", "--filter", "name=^" + name + "$", "--format", "{{.Status}}"}).out;
        if (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    bool gone() { return status().empty(); }
    // Waits until the steps stop in the container at 50 %.
    void waitForTheHang() {
        ASSERT_TRUE(testing::eventually([&] { return logHas("Waiting for a signal"); })) << readFile(logPath());
        EXPECT_TRUE(status().starts_with("Up")) << status();
    }
};

TEST_F(BuildContainer, TheStepsRunInTheContainerAndTheImageLandsInTheFolder) {
    auto app = makeBuildApp();
    auto r = build(*app);
    ASSERT_TRUE(r) << r.error().text() << readFile(logPath());
    EXPECT_EQ(record(), "Success");
    const std::string log = readFile(logPath());
    EXPECT_TRUE(contains(log, "[INFO] Building in container " + name + " from " + DockerEngine::kImage)) << log;
    // Standard error of the steps comes through the client; the host name in a
    // container is the container's id, never the machine's.
    EXPECT_TRUE(contains(log, "NOTE: Fetching sources in container ")) << log;
    EXPECT_FALSE(contains(log, "NOTE: Fetching sources in container " + readFile("/etc/hostname"))) << log;
    EXPECT_TRUE(contains(log, "BSP Build Progress: 100% Packing the image")) << log;
    const std::string image = joinPath(folder(), "output/as7_evk_kirkstone_2g_2GB.img");
    EXPECT_TRUE(contains(log, "Final image generated at: " + image)) << log;
    EXPECT_TRUE(contains(readFile(image), "manifest=as7_evk_kirkstone_2g.xml ram=2GB")) << readFile(image);
    EXPECT_TRUE(gone()) << status();
    expectSecretNowhere(password, {work.path(), userData.path()});
}

// A failed step fails the build the same way on the host and in the container.
TEST_F(BuildContainer, AFailedStepFailsTheBuildAndRemovesTheContainer) {
    struct Case {
        std::string fail;
        std::string want;
    } cases[] = {
        {"bsp_build:marker", "[ERROR] Build BSP image failed."},
        {"bsp_build:exit", "exit status 2"},
    };
    auto app = makeBuildApp();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fail);
        EnvOverride fail("TARNWICK_DEMO_FAIL", c.fail);
        auto r = build(*app);
        ASSERT_FALSE(r);
        EXPECT_TRUE(logHas(c.want)) << readFile(logPath());
        EXPECT_EQ(record(), "Failure");
        EXPECT_TRUE(gone()) << status();
    }
}

// However far the cancel sequence has to go (a script that ignores SIGINT and
// SIGTERM is killed, and with it the container's client), the container ends.
TEST_F(BuildContainer, ACancelStopsTheContainer) {
    for (const std::string ignored : {"", "INT,TERM"}) {
        SCOPED_TRACE("ignoring " + ignored);
        // The script's scratch files, to see that even a killed script leaves none.
        testing::TempDir scratch;
        EnvOverride tmp("TMPDIR", scratch.path());
        EnvOverride fail("TARNWICK_DEMO_FAIL", "bsp_build:hang");
        EnvOverride ignore("TARNWICK_DEMO_IGNORE_SIGNALS", ignored);
        auto app = makeBuildApp();
        auto run = std::async(std::launch::async, [&] { return build(*app); });
        waitForTheHang();
        EXPECT_TRUE(app->cancel().CancelBuild(p.BuildFolder));
        EXPECT_FALSE(run.get());
        EXPECT_EQ(record(), "Failure");
        EXPECT_TRUE(testing::eventually([&] { return gone(); })) << status();
        EXPECT_TRUE(logHas("[INFO] Build BSP image cancelled by user"));
        EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
        std::filesystem::remove(logPath());
    }
}

// The terminal's container operations see and act on the build's container.
TEST_F(BuildContainer, TheContainerOperationsActOnTheRunningBuild) {
    EnvOverride fail("TARNWICK_DEMO_FAIL", "bsp_build:hang");
    auto app = makeBuildApp();
    auto run = std::async(std::launch::async, [&] { return build(*app); });
    waitForTheHang();
    const std::string terminalLog = joinPath(folder(), p.BuildFolder + "_docker.log");
    const std::string event = "EXECUTE_DOCKER_LOG_STREAM_" + p.BuildFolder;
    auto listed = app->containerTerminal().ExecuteOpenDockerCommand(event, "pw", p, "");
    ASSERT_TRUE(listed) << listed.error().text() << readFile(terminalLog);
    // Listed as it runs, not created again beside it.
    EXPECT_TRUE(hasLine(logLines(terminalLog), "[INFO] Container: " + name + " " + DockerEngine::kImage + " Up"))
        << readFile(terminalLog);
    EXPECT_FALSE(hasLine(logLines(terminalLog), "created from")) << readFile(terminalLog);

    auto removed = app->containerTerminal().ExecuteOpenDockerCommand(event, "pw", p, "delete");
    ASSERT_TRUE(removed) << removed.error().text() << readFile(terminalLog);
    EXPECT_TRUE(hasLine(logLines(terminalLog), "[SUCCESS] Container " + name + " removed"));
    EXPECT_TRUE(gone()) << status();
    // The build loses its container and says so as a failure.
    auto r = run.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(record(), "Failure");
    EXPECT_FALSE(logHas("[SUCCESS]")) << readFile(logPath());
}

// A container left from an earlier run (the container script creates one) does
// not stop the next build: it is removed and the build runs in a fresh one.
TEST_F(BuildContainer, AnEarlierContainerOfTheNameIsReplaced) {
    auto app = makeBuildApp();
    auto created = app->containerTerminal().ExecuteOpenDockerCommand("E", "pw", p, "");
    ASSERT_TRUE(created) << created.error().text();
    ASSERT_FALSE(gone());
    auto r = build(*app);
    ASSERT_TRUE(r) << r.error().text() << readFile(logPath());
    EXPECT_TRUE(logHas("[INFO] Removing the earlier container " + name));
    EXPECT_TRUE(gone()) << status();
}

}  // namespace
}  // namespace tarnwick
