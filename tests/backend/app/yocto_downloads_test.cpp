// The source-downloads cache: the locator script, wget's progress and the whole
// download against the simulator's package, with real wget and tar.
#include "app/yocto_downloads.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "app/app.h"
#include "app/remote_fixture.h"
#include "bindings/operations.h"
#include "demo_services.h"
#include "net/http_client.h"
#include "shell/test/test_shell.h"
#include "sqlite3/db.h"
#include "store_fixture.h"
#include "test_support.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace tarnwick::testing;

// Runs the size, time and progress-line parsers on fixed text, then drives the download operations
// through bindings::dispatch as the page would. Each fixture test has its own store, folder, shell
// and App, while the simulator is one shared instance that SetUp resets first. A test sets a
// simulator fault, starts a download, and then compares the returned value with the files in the
// folder, the events on the channel, the application log and the shell's info lines. Since a
// download call returns only when the download has ended, tests that must act during one run it on
// a second thread.
const std::string kPackagePath = "/blob/yocto/yocto-4-0-kirkstone/yocto-downloads-yocto-4-0-kirkstone.tar.gz";
const std::string kPackageFile = "yocto-downloads-yocto-4-0-kirkstone.tar.gz";
const std::string kSystem = "Yocto 4.0 Kirkstone";
const std::string kChannel = "DOWNLOAD_STREAM_DOWNLOADS_CHANNEL";

// Fetches the expected bytes from the simulator itself, so no test holds a copy of the package or
// its digest. It throws because gtest's ASSERT macros cannot be used in a function that returns a
// value. The request goes to the same simulator as the downloads, so it can use up a one-time
// fault or add to a request count.
std::string served(const std::string& path) {
    net::Request r;
    r.url = DemoServices::shared().base() + path;
    auto response = net::perform(r);
    if (!response || response.value().status != 200) throw std::runtime_error("not served: " + path);
    return response.value().body;
}

TEST(SizeStrToInt, UnitsAndErrors) {
    // K stands for 1024 and M for 1024 * 1024, so 151K is 154624 and 1.5M is 1572864. A bare
    // number is taken as bytes, and white space around the text is ignored.
    const std::pair<const char*, std::int64_t> good[] = {
        {" 1024K ", 1048576}, {"1.5M", 1572864}, {"512", 512}, {"151K", 154624}, {"0.5K", 512}, {"\t3M\n", 3145728},
    };
    for (const auto& [text, value] : good) {
        auto r = sizeStrToInt(text);
        ASSERT_TRUE(r.ok()) << text;
        EXPECT_EQ(r.value(), value) << text;
    }
    // A fraction needs a unit: 1.5M passes above but 1.5 alone is an error, and so is a unit
    // without a number. The twenty nines exceed a 64-bit integer and 1e400 exceeds a double, so
    // both must be reported and not wrapped or clamped.
    for (const char* bad : {"2G", "", "K", "abc", "1.5", "99999999999999999999", "1e400M"})
        EXPECT_FALSE(sizeStrToInt(bad).ok()) << bad;
}

TEST(TimeStrToSeconds, HoursMinutesSeconds) {
    // Text that is not made of whole hours, minutes and seconds counts as 0 and is no error. So
    // 3m39s gives 3 * 60 + 39 = 219, while 3.6s, a form wget does print, gives 0.
    const std::pair<const char*, std::int64_t> cases[] = {
        {"1h2m", 3720}, {"2m3s", 123}, {"45s", 45}, {"", 0},     {"3m39s", 219},
        {"20s", 20},    {"1h", 3600},  {"x5s", 0},  {"3.6s", 0}, {"0s", 0},
    };
    for (const auto& [text, value] : cases) {
        auto r = timeStrToSeconds(text);
        ASSERT_TRUE(r.ok()) << text;
        EXPECT_EQ(r.value(), value) << text;
    }
    // The one input here that must fail: its digits do not fit a 64-bit integer.
    EXPECT_FALSE(timeStrToSeconds("99999999999999999999s").ok());
}

// wget's own output, captured from the simulator (see the fixture's lines).
TEST(WgetProgress, RealOutputLineByLine) {
    auto lines = splitLines(readFile(std::string(TARNWICK_SOURCE_DIR) + "/tests/backend/fixtures/wget_progress.txt"));
    std::vector<WgetProgressLine> matched;
    int complete = 0;
    for (const auto& line : lines) {
        if (auto m = matchWgetProgress(line)) matched.push_back(*m);
        if (wgetSaysAlreadyComplete(line)) ++complete;
    }
    EXPECT_EQ(complete, 1);
    // This has to be an ASSERT, since the checks below index up to 11 and would read past a
    // shorter vector. Indexes 0 to 10 belong to the whole transfer, and 11 is the first line of
    // the long one.
    ASSERT_EQ(matched.size(), 14u);  // 11 of the whole transfer, 3 of a long one
    // The size at the start of a line is the offset where that line begins, not the amount fetched
    // by its end. Hence 0K stands beside 9%, and the eleventh line, at 50K a line, starts at 500K.
    EXPECT_EQ(matched[0].bytes, "0K");
    EXPECT_EQ(matched[0].percent, "9%");
    EXPECT_EQ(matched[0].speed, "151K");
    EXPECT_EQ(matched[0].time, "3s");
    // The last line: 100 % and, after "=", the total time (under ten seconds it has a decimal).
    EXPECT_EQ(matched[10].bytes, "500K");
    EXPECT_EQ(matched[10].percent, "100%");
    EXPECT_EQ(matched[10].speed, "175K");
    EXPECT_EQ(matched[10].time, "3.6s");
    EXPECT_EQ(matched[11].time, "3m39s");
    EXPECT_EQ(timeStrToSeconds(matched[11].time).value(), 219);
    EXPECT_EQ(sizeStrToInt(matched[11].speed).value(), 402 * 1024);

    // On the closing line the time follows the speed after "=" with no space, and the dots may
    // stop short of a full row. Both must still match.
    auto total = matchWgetProgress("  2048K .......... .......... ....                    100% 2.34M=20s");
    ASSERT_TRUE(total);
    EXPECT_EQ(total->percent, "100%");
    EXPECT_EQ(total->speed, "2.34M");
    EXPECT_EQ(total->time, "20s");
    EXPECT_EQ(timeStrToSeconds(total->time).value(), 20);
    EXPECT_FALSE(matchWgetProgress("Length: 551653 (539K) [application/gzip]"));
    // 1 << 20 is 1048576 dots. The matcher must come back from a line this long with no match.
    EXPECT_FALSE(matchWgetProgress(std::string(1 << 20, '.') + "K"));
}

// ---- the operations

struct SourceDownloads : ::testing::Test {
    // Members are destroyed in reverse order, so app goes before the shell, the folder and the
    // store whose db it points to. Keep app declared after them, and url after demo, which it
    // reads when it is initialised.
    StoreFixture store;
    DemoServices& demo = DemoServices::shared();
    TempDir folder;
    std::shared_ptr<TestShell> shell = std::make_shared<TestShell>();
    std::unique_ptr<App> app;
    std::string url = demo.base() + kPackagePath + "?sv=2024-05-04&sr=b&sp=r";

    // The simulator outlives each test, so faults and recorded requests of an earlier one have to
    // be cleared before the new App starts.
    void SetUp() override {
        demo.reset();
        app = makeApp(false, demo.endpoints());
    }
    // Every App made here reports to the same shell and uses the same database, so a test with two
    // of them sees their events and info lines together.
    std::unique_ptr<App> makeApp(bool local, net::Endpoints endpoints) {
        AppOptions o;
        o.db = &store.db;
        o.local = local;
        o.endpoints = std::move(endpoints);
        // The tests rely on progress events from transfers that last only moments, so no minimum
        // time is set between them.
        o.downloads.sourceProgressInterval = std::chrono::milliseconds(0);
        auto a = std::make_unique<App>(o);
        a->startup(shell);
        return a;
    }
    // The arguments are positional: address, file name, digest, event channel, folder, system
    // version and password. An empty digest is allowed and skips the check.
    Result<json> download(App& a, const std::string& md5, const std::string& address) {
        return bindings::dispatch(a, "DownloadWithResume",
                                  json::array({address, kPackageFile, md5, kChannel, folder.path(), kSystem, "pw"}));
    }
    Result<json> download(const std::string& md5) { return download(*app, md5, url); }
    std::vector<json> events() const {
        std::vector<json> out;
        for (const auto& e : shell->eventsNamed(kChannel)) out.push_back(json::parse(e.text));
        return out;
    }
    // The application log's texts from `from` on, time stamps removed.
    std::vector<std::string> appLog() const {
        std::vector<std::string> out;
        // The stamp is taken to be the first 20 characters. A line of 20 characters or fewer is
        // kept whole, so substr never starts past the end.
        for (const auto& l : splitLines(store.appLog())) out.push_back(l.size() > 20 ? l.substr(20) : l);
        return out;
    }
    // Compares whole entries, so a longer line that merely contains the text does not count.
    bool infoHas(const std::string& line) const {
        auto info = shell->infoLines();
        return std::find(info.begin(), info.end(), line) != info.end();
    }
};

TEST_F(SourceDownloads, LocatorScriptOutputComesBack) {
    auto r = bindings::dispatch(*app, "GetYoctoDownloadsUrl",
                                json::array({folder.path(), "Aster", "aster_as7_yocto", "as7_evk_kirkstone_2g.xml"}));
    ASSERT_TRUE(r.ok()) << r.error().text();
    const std::string out = r.value();
    EXPECT_NE(out.find("[URL] Yocto downloads url at: " + demo.base() + kPackagePath + "?"), std::string::npos) << out;
    EXPECT_NE(out.find("[INFO] The compressed file size of yocto downloads is 38GB"), std::string::npos);
    EXPECT_NE(out.find("[MD5] The md5sum of this file: " + served(kPackagePath + ".md5")), std::string::npos);
    EXPECT_TRUE(fs::exists(folder.file("yocto_downloads_url.sh")));
    auto log = appLog();
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "Execute script: /bin/bash " + folder.file("yocto_downloads_url.sh") +
                            " -m as7_evk_kirkstone_2g.xml"),
              log.end());
    // The script's whole output is one info entry, line breaks included, behind a heading that
    // says the script has finished and its output follows.
    EXPECT_TRUE(infoHas("腳本執行完成，輸出: \n" + out));
}

TEST_F(SourceDownloads, LocatorScriptLocalCopyRule) {
    // A branch without the script and no local copy: the service's answer, wrapped.
    auto missing = bindings::dispatch(*app, "GetYoctoDownloadsUrl", json::array({folder.path(), "Aster", "nope", "m"}));
    // The error is compared by its beginning only, because the service's response body follows it.
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(
        missing.error().text().starts_with("failed to download azure files: request failed. status: 404, body: "))
        << missing.error().text();

    // A local copy is used when the download fails, and without any request in local mode.
    writeFile(folder.file("yocto_downloads_url.sh"), "echo \"[URL] Yocto downloads url at: local-copy $2\"\n");
    auto fallback =
        bindings::dispatch(*app, "GetYoctoDownloadsUrl", json::array({folder.path(), "Aster", "nope", "m1"}));
    ASSERT_TRUE(fallback.ok());
    // The script is run with -m and the manifest name, so its $2 is m1. The line break that echo
    // adds stays in the result.
    EXPECT_EQ(fallback.value(), "[URL] Yocto downloads url at: local-copy m1\n");
    // Drops the requests made so far, so that the empty list checked below speaks for the
    // local-mode call alone.
    demo.reset();
    auto local = makeApp(true, downEndpoints());
    auto offline = bindings::dispatch(*local, "GetYoctoDownloadsUrl", json::array({folder.path(), "Aster", "b", "m2"}));
    ASSERT_TRUE(offline.ok());
    EXPECT_EQ(offline.value(), "[URL] Yocto downloads url at: local-copy m2\n");
    EXPECT_TRUE(demo.requests().empty());

    // Local mode and no copy: the download's own error.
    fs::remove(folder.file("yocto_downloads_url.sh"));
    // With the copy gone, the same local-mode call has to try the download. The transport error
    // comes back without the "failed to download azure files" prefix seen above.
    auto none = bindings::dispatch(*local, "GetYoctoDownloadsUrl", json::array({folder.path(), "Aster", "b", "m"}));
    ASSERT_FALSE(none.ok());
    EXPECT_TRUE(none.error().text().starts_with("failed to perform HTTP request: ")) << none.error().text();
}

TEST_F(SourceDownloads, DownloadsChecksUnpacksMarksAndRecords) {
    const std::string md5 = served(kPackagePath + ".md5");
    // The fault applies to one GET only, and its pattern also matches the .md5 address. It must
    // therefore be set after the digest is fetched, or that small request would use it up and the
    // package would arrive at full speed.
    demo.fault({{"match", "^/blob/yocto/"}, {"method", "GET"}, {"rate", 1000000}, {"times", 1}});
    auto r = download(md5);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r.value(), true);

    EXPECT_EQ(readFile(folder.file(kPackageFile)), served(kPackagePath));
    EXPECT_TRUE(fs::exists(folder.file("downloads/busybox-1.36.1.tar.bz2")));
    EXPECT_TRUE(fs::exists(folder.file("downloads/git2")));
    // The check file is named after the system version and holds the full address, query included,
    // with a line break.
    EXPECT_EQ(readFile(folder.file(kSystem + "_downloads.check")), url + "\n");
    auto row = store.db.QueryByUniName(store.db.table.DOWNLOADS, "system_version", kSystem);
    ASSERT_TRUE(row.ok());
    EXPECT_EQ(std::get<std::string>(row.value()["downloads_path"]), folder.path());
    EXPECT_EQ(std::get<std::string>(row.value()["filename"]), kPackageFile);
    EXPECT_EQ(bindings::dispatch(*app, "ValidateDownloadsDirectory", json::array({folder.path(), kSystem})).value(),
              true);

    auto ev = events();
    // Ensures at least one progress event before the final one. Without it the loop below could
    // pass having checked nothing, and back() would need a non-empty list.
    ASSERT_GE(ev.size(), 2u);
    for (size_t i = 0; i + 1 < ev.size(); ++i) {
        EXPECT_EQ(ev[i]["status"], "Processing");
        EXPECT_NE(ev[i]["message"].get<std::string>().find(" downloaded, "), std::string::npos) << ev[i];
        EXPECT_EQ(ev[i]["size"], 0);
    }
    EXPECT_EQ(ev.back()["message"], "Download completed");
    EXPECT_EQ(ev.back()["status"], "Success");
    EXPECT_EQ(ev.back()["percent"], 100);

    auto log = appLog();
    auto from = std::find(
        log.begin(), log.end(),
        "Execute script: wget --tries=5 --connect-timeout=15 --read-timeout=60 -c " + url + " -O " + kPackageFile);
    ASSERT_NE(from, log.end());
    // Everything logged after the wget command is compared, so an added line or a changed order of
    // the steps fails here: digest, unpacking, check file, database.
    EXPECT_EQ(
        std::vector<std::string>(from + 1, log.end()),
        (std::vector<std::string>{
            "[INFO] Start checking md5 ...", "[INFO] md5 is correct ✅", "[INFO] Start extracting tar.gz file ...",
            "[INFO] Extracting tar.gz file successfully", "[INFO] Start writing check file for downloads ...",
            "[INFO] writing check file for downloads successfully", "[INFO] Start writing database for downloads ...",
            "[INFO] Update database for downloads successfully", "[INFO] Download downloads completed ✅"}));
    EXPECT_TRUE(infoHas("[INFO] MD5: " + md5));
    EXPECT_TRUE(infoHas("[INFO] MD5 test: " + md5));
    auto info = shell->infoLines();
    // wget's own progress lines reach the info lines too. Only 100% is searched for, as speed and
    // time differ from run to run.
    EXPECT_TRUE(std::any_of(info.begin(), info.end(),
                            [](const std::string& l) { return l.find("100%") != std::string::npos; }));
}

TEST_F(SourceDownloads, ADigestInCapitalsNeverMatches) {
    std::string md5 = served(kPackagePath + ".md5");
    // toupper is undefined for negative values, which a plain char may hold, hence the cast to
    // unsigned char first.
    for (auto& ch : md5) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    auto r = download(md5);
    // A digest mismatch is an ordinary answer of false, not an error; a cancelled or failed
    // transfer gives an error instead.
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), false);
    EXPECT_EQ(events().back()["message"], "Check md5 failure");
    EXPECT_EQ(events().back()["status"], "Failed");
    EXPECT_EQ(appLog().back(), "[ERROR] Check md5 failure ❌");
    // The digest is checked before unpacking, so a mismatch leaves no downloads folder.
    EXPECT_FALSE(fs::exists(folder.file("downloads")));
    EXPECT_TRUE(fs::exists(folder.file(kPackageFile))) << "nothing is rolled back";
}

TEST_F(SourceDownloads, AnEmptyDigestSkipsTheCheckAndAPartialFileIsContinued) {
    const std::string whole = served(kPackagePath);
    writeFile(folder.file(kPackageFile), whole.substr(0, 200000));
    // Fetching the whole package above was itself a matching GET. It has to be forgotten before
    // the requests are counted below.
    demo.reset();
    auto r = download("");
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r.value(), true);
    EXPECT_EQ(readFile(folder.file(kPackageFile)), whole);
    auto gets = demo.requests("^/blob/yocto/");
    ASSERT_EQ(gets.size(), 1u);
    // The 200000 bytes on disk are offsets 0 to 199999, so wget's -c asks for offset 200000
    // onwards.
    EXPECT_EQ(gets[0]["range"], "bytes=200000-");
    auto log = appLog();
    EXPECT_EQ(std::find(log.begin(), log.end(), "[INFO] Start checking md5 ..."), log.end());

    // Once more with the whole file there: wget has nothing to fetch, and that is complete.
    fs::remove_all(folder.file("downloads"));
    auto again = download("");
    ASSERT_TRUE(again.ok()) << again.error().text();
    EXPECT_EQ(again.value(), true);
    EXPECT_TRUE(fs::exists(folder.file("downloads/busybox-1.36.1.tar.bz2")));
}

TEST_F(SourceDownloads, CancelInterruptsWgetsGroup) {
    demo.fault({{"match", "^/blob/yocto/"}, {"method", "GET"}, {"rate", 50000}, {"times", 1}});
    auto job = std::async(std::launch::async, [&] { return download(""); });
    // Waits until the transfer is visibly running. A cancel that comes earlier could find nothing
    // to stop and still answer true, as the last check shows, and the download would then run to
    // its end.
    ASSERT_TRUE(testing::eventually([&] { return !events().empty(); }));
    auto cancel = bindings::dispatch(*app, "CancelDownloadWithResume", json::array());
    ASSERT_TRUE(cancel.ok());
    EXPECT_EQ(cancel.value(), true);
    // Bounds the wait before get(), which would otherwise block for as long as the download does.
    ASSERT_EQ(job.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto r = job.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "Failed to wait command");
    EXPECT_EQ(events().back()["message"], "Download cancelled");
    EXPECT_EQ(events().back()["status"], "Failed");
    EXPECT_TRUE(infoHas("[INFO] Downloads cancelled by user"));
    EXPECT_TRUE(infoHas("[INFO] Send SIGINT command successfully"));
    // SIGTERM is the second step, used when the process outlives SIGINT. Here wget must have ended
    // on the first signal.
    EXPECT_FALSE(infoHas("[INFO] Process still running, send SIGTERM command successfully"));
    EXPECT_FALSE(fs::exists(folder.file("downloads")));
    // Nothing else: a cancel when nothing runs is fine.
    EXPECT_EQ(bindings::dispatch(*app, "CancelDownloadWithResume", json::array()).value(), true);
}

// wget's own defaults wait a quarter of an hour for a byte, twenty times over:
// the program's limits bound its waits as they bound every other exchange.
TEST_F(SourceDownloads, AServerThatStopsSendingEndsTheDownloadWithinTheLimits) {
    AppOptions o;
    o.db = &store.db;
    o.endpoints = demo.endpoints();
    o.netLimits = quickStallLimits();
    o.downloads.sourceProgressInterval = std::chrono::milliseconds(0);
    // Built by hand because makeApp has no way to set the network limits. It is declared before
    // job, whose future waits for its thread on destruction, so the App outlives the call even
    // when an assertion returns early.
    auto quick = std::make_unique<App>(o);
    quick->startup(shell);
    // No "times" is given, so every try stalls after 1000 bytes and no retry can succeed.
    demo.fault({{"match", "^/blob/yocto/"}, {"method", "GET"}, {"stall_after", 1000}});
    auto job = std::async(std::launch::async, [&] { return download(*quick, "", url); });
    // Five tries with two seconds of silence each take about ten seconds, plus wget's pauses
    // between tries, which leaves ample room within 240.
    ASSERT_EQ(job.wait_for(std::chrono::seconds(240)), std::future_status::ready) << "wget still waits";
    auto r = job.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "Failed to wait command");
    EXPECT_EQ(demo.requests("^/blob/yocto/").size(), 5u);  // its tries, each given up after the stall limit
    auto log = appLog();
    // The limits show up as wget flags: 10 and 2 seconds here, against 15 and 60 in the command of
    // an App with default limits.
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "Execute script: wget --tries=5 --connect-timeout=10 --read-timeout=2 -c " + url + " -O " +
                            kPackageFile),
              log.end());
}

TEST_F(SourceDownloads, ASecondDownloadCancelsTheFirst) {
    // Slows the first transfer only. The second request finds the fault used up and runs at full
    // speed.
    demo.fault({{"match", "^/blob/yocto/"}, {"method", "GET"}, {"rate", 50000}, {"times", 1}});
    auto first = std::async(std::launch::async, [&] { return download(""); });
    ASSERT_TRUE(testing::eventually([&] { return !events().empty(); }));
    TempDir other;
    // Runs on the test's own thread and into another folder, so the partial file of the first
    // download cannot be taken for its own.
    auto second = bindings::dispatch(*app, "DownloadWithResume",
                                     json::array({url, kPackageFile, "", kChannel, other.path(), kSystem, "pw"}));
    ASSERT_EQ(first.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto r = first.get();
    ASSERT_FALSE(r.ok());
    // The replaced download ends with the same error as one cancelled by the user.
    EXPECT_EQ(r.error().text(), "Failed to wait command");
    ASSERT_TRUE(second.ok()) << second.error().text();
    EXPECT_EQ(second.value(), true);
    EXPECT_TRUE(fs::exists(other.file("downloads/busybox-1.36.1.tar.bz2")));
}

TEST_F(SourceDownloads, UnsafeAddressesAndNamesAreRefused) {
    // In turn: text that wget would read as an option, a host other than the simulator's, and a
    // scheme other than HTTP.
    for (const std::string bad : {"--execute=x", "http://example.com/p.tar.gz", "ftp://127.0.0.1/p.tar.gz"}) {
        auto r = download(*app, "", bad);
        EXPECT_FALSE(r.ok()) << bad;
    }
    auto badName = bindings::dispatch(*app, "DownloadWithResume",
                                      json::array({url, "../p.tar.gz", "", kChannel, folder.path(), kSystem, "pw"}));
    EXPECT_FALSE(badName.ok());
    // The system version becomes part of the check file's name, so "../x" would place that file
    // outside the chosen folder.
    auto badSystem = bindings::dispatch(*app, "DownloadWithResume",
                                        json::array({url, kPackageFile, "", kChannel, folder.path(), "../x", "pw"}));
    EXPECT_FALSE(badSystem.ok());
    // The refusals come before any transfer, so the simulator has seen no request.
    EXPECT_TRUE(demo.requests().empty());
}

TEST(ScriptArguments, SourceDownloadsAddressFlagsAsSeparateArguments) {
    using Args = std::vector<std::string>;
    // Flag and value are separate list entries, so a manifest name with spaces would still be a
    // single argument.
    EXPECT_EQ(scripts::yoctoDownloadsUrlArgs("/d", "m.xml"), (Args{"/d/yocto_downloads_url.sh", "-m", "m.xml"}));
}

}  // namespace
}  // namespace tarnwick
