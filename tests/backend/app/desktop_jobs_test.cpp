// The jobs and the desktop session: the sleep inhibitor over every job and
// every way a job ends, and the notice of a job's end, against stand-ins for
// logind and the notification service on a bus of the test's own.
#include "app/desktop_jobs.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "app/build_fixture.h"
#include "bindings/operations.h"
#include "desktop/private_bus.h"
#include "stub_disks.h"
#include "utilities/files.h"

namespace tarnwick {
namespace {

using nlohmann::json;
using testing::contains;
using testing::EnvOverride;
using testing::eventually;
using testing::readFile;
using testing::splitLines;

// The user's own tar, or one that throws: a hook of the job that fails the
// hard way.
class TestUnpacker final : public Unpacker {
public:
    explicit TestUnpacker(bool throws) : throws_(throws) {}
    Status unpack(const std::string& archive, const std::string& destination, const std::string&) const override {
        // The throw comes before tar runs, so nothing is unpacked and the job meets an exception
        // from inside its own hook instead of a returned Error.
        if (throws_) throw std::runtime_error("unpacker broke");
        auto r = testing::runProcess({"/usr/bin/tar", "-xf", archive, "-C", destination});
        if (r.exitCode != 0) return Error("tar failed");
        return {};
    }

private:
    bool throws_;
};

struct DesktopJobsTest : testing::BuildFixture {
    testing::PrivateBus bus;
    std::unique_ptr<testing::StandInLogind> logind = std::make_unique<testing::StandInLogind>(bus.address());
    std::unique_ptr<testing::StandInNotifications> notices =
        std::make_unique<testing::StandInNotifications>(bus.address());
    ProductInfo p = product();
    // The disk the flashes write to, as the block-device tool lists it.
    testing::StubDisks diskTool;

    void SetUp() override {
        BuildFixture::SetUp();
        diskTool.list({"sdz disk 1 31890132172"});
    }

    std::unique_ptr<App> makeDesktopApp(std::shared_ptr<const Unpacker> unpacker = nullptr) {
        Options o;
        o.db = db.get();
        o.desktopBus.systemBusAddress = bus.address();
        o.desktopBus.sessionBusAddress = bus.address();
        o.unpacker = unpacker ? unpacker : std::make_shared<TestUnpacker>(false);
        return makeApp(o);
    }
    Result<bool> build(App& app) { return app.build().BuildImage("BUILD_P", "BUILD_L", "pw", "", p); }
    std::string buildLog() { return joinPath(folderOf(p), p.BuildFolder + ".log"); }
    // The path is checked first because this is polled while the job is starting, when the log may
    // not exist yet.
    bool buildLogHas(const std::string& text) { return pathExists(buildLog()) && contains(readFile(buildLog()), text); }
    // The job gets a copy of the product whose flash directory is the test's work folder, with a
    // small text file as the image. The folder is checked with EXPECT because a fatal ASSERT
    // returns without a value, which a function with a result cannot do.
    Result<bool> flash(App& app) {
        ProductInfo q = p;
        q.FlashDir = work.path();
        EXPECT_TRUE(makeDirs(joinPath(q.FlashDir, q.BuildFolder), 0777));
        const std::string image = joinPath(q.FlashDir, q.BuildFolder + "/image.img");
        testing::writeFile(image, "image bytes");
        return app.flash().FlashImage("FLASH_P", "FLASH_L", image, "pw", q, "/dev/sdz", "flash");
    }
    // Runs through the dispatcher, as a call from the page does, so the outcome has two layers: an
    // error Result, or a value whose true or false says whether the job succeeded. A caller that
    // wants success must check both.
    Result<json> download(App& app) {
        ProductInfo q = p;
        q.DownloadURL = demo.base() + "/blob/test/archive/300000.tar.gz";
        q.ChecksumURL = q.DownloadURL + ".MD5.txt";
        return bindings::dispatch(
            app, "DownloadImage",
            json::array({"DL_P", "DL_L", "300000.tar.gz", q.BuildFolder + ".check", true, "pw", productInfoToJson(q)}));
    }
    Result<json> sourceDownload(App& app) {
        const std::string url = demo.base() +
                                "/blob/yocto/yocto-4-0-kirkstone/yocto-downloads-yocto-4-0-kirkstone.tar.gz"
                                "?sv=2024-05-04&sr=b&sp=r";
        return bindings::dispatch(app, "DownloadWithResume",
                                  json::array({url, "yocto-downloads-yocto-4-0-kirkstone.tar.gz", "", "SRC_P",
                                               work.path(), "Yocto 4.0 Kirkstone", "pw"}));
    }
    // Every lock logind handed out is closed again.
    bool allReleased() {
        // With no calls the loop finds nothing held and the answer is true, so callers first
        // assert how many calls logind received.
        for (size_t i = 0; i < logind->callCount(); ++i)
            if (logind->held(i)) return false;
        return true;
    }
    size_t appLogCount(const std::string& text) {
        size_t n = 0;
        for (const auto& l : splitLines(readFile(userData.file("app.log")))) n += contains(l, text);
        return n;
    }
};

// ---------------------------------------------------------------- texts

TEST(JobEndNotice, EveryLanguageOfThePageAndEnglishForTheRest) {
    struct Case {
        JobKind kind;
        JobEnd end;
        const char* language;
        const char* summary;
        const char* action;
    } cases[] = {
        {JobKind::Build, JobEnd::Completed, "en-US", "Build completed: Aster AS7", "Show"},
        {JobKind::Flash, JobEnd::Failed, "", "Flash failed: Aster AS7", "Show"},
        {JobKind::Download, JobEnd::Cancelled, "de-DE", "Download cancelled: Aster AS7", "Show"},
        {JobKind::Build, JobEnd::Failed, "zh-CN", "构建失败：Aster AS7", "查看"},
        {JobKind::Flash, JobEnd::Completed, "zh-TW", "燒錄完成：Aster AS7", "檢視"},
        {JobKind::Download, JobEnd::Completed, "ja-JP", "ダウンロード完了：Aster AS7", "表示"},
        {JobKind::Build, JobEnd::Cancelled, "ko-KR", "빌드 취소됨: Aster AS7", "보기"},
    };
    // The empty language and "de-DE" take the English texts. The punctuation belongs to the
    // language too: Chinese and Japanese have a full-width colon without a space, English and
    // Korean a plain colon and a space.
    for (const auto& c : cases) {
        auto text = jobEndNotice(c.kind, c.end, "Aster AS7", c.language);
        EXPECT_EQ(text.summary, c.summary) << c.language;
        EXPECT_EQ(text.actionLabel, c.action) << c.language;
    }
    // With an empty label the colon goes too, leaving "Build completed" and not "Build completed:
    // ".
    EXPECT_EQ(jobEndNotice(JobKind::Build, JobEnd::Completed, "", "en-US").summary, "Build completed");
    ProductInfo product;
    product.BoardName = "AS7-EVK";
    product.DistroVersion = "V1.0.0";
    EXPECT_EQ(productLabel(product), "AS7-EVK V1.0.0");
}

// ---------------------------------------------------------------- the inhibitor

TEST_F(DesktopJobsTest, ARunningBuildHoldsTheInhibitorAndItsCancelReleasesIt) {
    // "hang" keeps the build script waiting for a signal, which gives the test a running job to
    // look at. The override is declared before the app and the future, so it is undone only after
    // both are gone.
    EnvOverride fail("TARNWICK_DEMO_FAIL", "bsp_build:hang");
    auto app = makeDesktopApp();
    EXPECT_FALSE(app->desktop().keepingAwake());
    auto run = std::async(std::launch::async, [&] { return build(*app); });
    // A failed check below must not leave the build waiting for ever.
    struct CancelOnExit {
        App& app;
        const std::string& name;
        // This guard is declared after run and is therefore destroyed before it. The order
        // matters: the destructor of a future from std::async waits for its task, and a build that
        // still hangs would block it. When the checks pass, the build has already ended and the
        // answer of this second cancel is ignored.
        ~CancelOnExit() { app.cancel().CancelBuild(name); }
    } cancelOnExit{*app, p.BuildFolder};
    // The text in the log shows that the script itself is running, so the lock must have been
    // taken by now and can be checked without waiting.
    ASSERT_TRUE(eventually([&] { return buildLogHas("Waiting for a signal"); }));
    ASSERT_EQ(logind->callCount(), 1u);
    auto call = logind->calls().front();
    EXPECT_EQ(call.what, "sleep:idle");
    EXPECT_EQ(call.who, "Tarnwick");
    EXPECT_EQ(call.mode, "block");
    EXPECT_EQ(call.why, "Build running: AS7-EVK Yocto 4.0 Kirkstone V1.0.0");
    EXPECT_TRUE(logind->held(0));
    EXPECT_TRUE(app->desktop().keepingAwake());

    EXPECT_TRUE(app->cancel().CancelBuild(p.BuildFolder));
    EXPECT_FALSE(run.get());
    // The closing of the lock may reach logind's side a little after the job returns, so this is
    // polled, while keepingAwake() is the app's own state and is read at once.
    EXPECT_TRUE(eventually([&] { return !logind->held(0); }));
    EXPECT_FALSE(app->desktop().keepingAwake());
}

TEST_F(DesktopJobsTest, EveryKindOfJobAndEveryEndTakesAndReleasesTheInhibitor) {
    struct Case {
        const char* name;
        const char* fault;                                // the demo scripts' failure mode, "" for none
        std::function<bool(DesktopJobsTest&, App&)> run;  // true: the job reported success
        const char* why;
    } cases[] = {
        {"build succeeds", "", [](DesktopJobsTest& t, App& a) { return t.build(a).ok(); }, "Build running: "},
        {"build fails", "bsp_build:exit", [](DesktopJobsTest& t, App& a) { return t.build(a).ok(); },
         "Build running: "},
        {"flash", "", [](DesktopJobsTest& t, App& a) { return t.flash(a).ok(); }, "Flash running: "},
        {"image download", "",
         [](DesktopJobsTest& t, App& a) {
             auto r = t.download(a);
             return r.ok() && r.value() == true;
         },
         "Image download running: "},
        {"source download", "",
         [](DesktopJobsTest& t, App& a) {
             auto r = t.sourceDownload(a);
             return r.ok() && r.value() == true;
         },
         "Source download running: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logind.reset();
        logind = std::make_unique<testing::StandInLogind>(bus.address());
        // Declared before the app, so the failure mode stays set until this round's app is gone
        // and is removed before the next round begins.
        std::optional<EnvOverride> fault;
        if (*c.fault) fault.emplace("TARNWICK_DEMO_FAIL", c.fault);
        auto app = makeDesktopApp();
        const bool succeeded = c.run(*this, *app);
        // c.fault is a C string, so !*c.fault is true for "". Rounds without a fault have to
        // succeed and the one with a fault has to fail, and both then face the same inhibitor
        // checks.
        EXPECT_EQ(succeeded, !*c.fault);
        ASSERT_EQ(logind->callCount(), 1u);
        EXPECT_TRUE(logind->calls().front().why.starts_with(c.why)) << logind->calls().front().why;
        EXPECT_TRUE(eventually([&] { return allReleased(); }));
    }
}

TEST_F(DesktopJobsTest, AJobHookThatThrowsStillReleasesTheInhibitor) {
    auto app = makeDesktopApp(std::make_shared<TestUnpacker>(true));
    auto r = download(*app);
    // The exception does not leave dispatch(): it comes back as an error Result that carries its
    // what() text.
    ASSERT_FALSE(r);
    EXPECT_TRUE(contains(r.error().text(), "unpacker broke")) << r.error().text();
    ASSERT_EQ(logind->callCount(), 1u);
    EXPECT_TRUE(eventually([&] { return allReleased(); }));
    EXPECT_FALSE(app->desktop().keepingAwake());
}

TEST_F(DesktopJobsTest, ConcurrentJobsShareOneInhibitorThatTheLastOneReleases) {
    auto app = makeDesktopApp();
    {
        // jobStarted() returns an object that stands for the job. The job counts as running until
        // that object is destroyed, so the nested scopes here set the order in which the jobs end.
        auto first = app->desktop().jobStarted(JobKind::Build, "one");
        {
            auto second = app->desktop().jobStarted(JobKind::Flash, "two");
            // The second job makes no call of its own, so the reason logind shows remains that of
            // the job that took the lock.
            ASSERT_EQ(logind->callCount(), 1u);
            EXPECT_EQ(logind->calls().front().why, "Build running: one");
        }
        EXPECT_TRUE(logind->held(0));
        EXPECT_TRUE(app->desktop().keepingAwake());
        // The last one goes on its way out of an exception too.
        EXPECT_THROW(
            {
                auto third = app->desktop().jobStarted(JobKind::Download, "three");
                throw std::runtime_error("hook");
            },
            std::runtime_error);
        EXPECT_TRUE(logind->held(0));
    }
    EXPECT_TRUE(eventually([&] { return !logind->held(0); }));
    auto later = app->desktop().jobStarted(JobKind::Download, "later");
    // Once the last job has let go, the next one starts over with a second call, whose lock has
    // index 1.
    EXPECT_EQ(logind->callCount(), 2u);
    EXPECT_TRUE(logind->held(1));
}

TEST_F(DesktopJobsTest, WithoutLogindJobsRunAndTheAppLogSaysSoOnce) {
    logind.reset();
    auto app = makeDesktopApp();
    // Two builds in one app, because the log line must come once for the app and not once for each
    // job.
    ASSERT_TRUE(build(*app));
    ASSERT_TRUE(build(*app));
    auto progress = shell->eventsNamed("BUILD_P");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(json::parse(progress.back().text)["status"], "Build Image Completed");
    EXPECT_FALSE(app->desktop().keepingAwake());
    EXPECT_EQ(appLogCount("Sleep inhibitor unavailable, jobs run without it: "), 1u);
}

// ---------------------------------------------------------------- notices

TEST_F(DesktopJobsTest, AJobThatEndsWhileTheWindowIsInactiveSaysHowInThePagesLanguage) {
    auto app = makeDesktopApp();
    shell->setWindowFocus(WindowFocus::Inactive);
    ASSERT_TRUE(build(*app));
    {
        EnvOverride fail("TARNWICK_DEMO_FAIL", "bsp_build:exit");
        // No language has been set in this test before the first build, whose notice is in
        // English. A setting delivered later applies to the next notice, so the three notices come
        // in three languages.
        shell->deliver("sendTranslationSetting", {"ja-JP"});
        ASSERT_FALSE(build(*app));
    }
    shell->deliver("sendTranslationSetting", {"zh-TW"});
    ASSERT_TRUE(flash(*app));
    auto calls = notices->calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].summary, "Build completed: AS7-EVK Yocto 4.0 Kirkstone V1.0.0");
    EXPECT_EQ(calls[0].actions, (std::vector<std::string>{"default", "Show"}));
    EXPECT_EQ(calls[1].summary, "ビルド失敗：AS7-EVK Yocto 4.0 Kirkstone V1.0.0");
    EXPECT_EQ(calls[2].summary, "燒錄完成：AS7-EVK Yocto 4.0 Kirkstone V1.0.0");
}

TEST_F(DesktopJobsTest, ACancelledDownloadSaysCancelled) {
    auto app = makeDesktopApp();
    shell->setWindowFocus(WindowFocus::Inactive);
    // The first GET of the archive is slowed down so that the download is still under way when the
    // cancel comes.
    demo.fault({{"match", "^/blob/test/"}, {"method", "GET"}, {"rate", 20000}, {"times", 1}});
    auto run = std::async(std::launch::async, [&] { return download(*app); });
    ASSERT_TRUE(eventually([&] { return !shell->eventsNamed("DL_P").empty() && app->desktop().keepingAwake(); }));
    ASSERT_TRUE(
        eventually([&] { return bindings::dispatch(*app, "CancelDownload", json::array({p.BuildFolder})).ok(); }));
    (void)run.get();
    auto calls = notices->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].summary, "Download cancelled: AS7-EVK Yocto 4.0 Kirkstone V1.0.0");
}

TEST_F(DesktopJobsTest, NothingIsSentWhileTheWindowIsActiveOrWithoutAWindow) {
    auto app = makeDesktopApp();
    shell->setWindowFocus(WindowFocus::Active);
    ASSERT_TRUE(build(*app));
    shell->setWindowFocus(WindowFocus::NoWindow);
    ASSERT_TRUE(build(*app));
    // The notice is sent before the job returns: none now means none at all.
    EXPECT_TRUE(notices->calls().empty());
    // The same app sends one notice as soon as the window is inactive, which shows that the empty
    // list above came from the window's state and not from a service that could not be reached.
    shell->setWindowFocus(WindowFocus::Inactive);
    ASSERT_TRUE(build(*app));
    EXPECT_EQ(notices->calls().size(), 1u);
}

TEST_F(DesktopJobsTest, ClickingTheNoticeRaisesTheWindowOnTheJobsPage) {
    auto app = makeDesktopApp();
    shell->setWindowFocus(WindowFocus::Inactive);
    ASSERT_TRUE(flash(*app));
    ASSERT_TRUE(build(*app));
    auto calls = notices->calls();
    ASSERT_EQ(calls.size(), 2u);

    notices->invokeAction(calls[0].id, "default");
    ASSERT_TRUE(shell->waitForEvents(kShowJobPageEvent, 1, 60000));
    EXPECT_EQ(shell->presentCount(), 1);
    EXPECT_EQ(shell->eventsNamed(kShowJobPageEvent).at(0).text, "/flash");

    // A closed notice still leads to its page (a daemon may show it again from
    // its history); an id that is no notice of ours does nothing.
    notices->closeNotice(calls[1].id);
    // The unknown id is sent before the valid one: had it any effect, the exact counts of two
    // events and two window raises below would be exceeded.
    notices->invokeAction(calls[1].id + 100, "default");
    notices->invokeAction(calls[1].id, "default");
    ASSERT_TRUE(shell->waitForEvents(kShowJobPageEvent, 2, 60000));
    auto shown = shell->eventsNamed(kShowJobPageEvent);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].text, "/build");
    EXPECT_EQ(shell->presentCount(), 2);
}

TEST_F(DesktopJobsTest, WithoutANotificationServiceJobsEndAsBeforeAndTheAppLogSaysSoOnce) {
    notices.reset();
    auto app = makeDesktopApp();
    // With an active window no notice would be tried at all, and the missing service would leave
    // no line in the log.
    shell->setWindowFocus(WindowFocus::Inactive);
    ASSERT_TRUE(build(*app));
    ASSERT_TRUE(build(*app));
    EXPECT_EQ(appLogCount("Desktop notice not shown: "), 1u);
}

}  // namespace
}  // namespace tarnwick
