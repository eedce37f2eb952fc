#include "app/script_sync.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/progress.h"
#include "app/remote_fixture.h"
#include "utilities/paths.h"

namespace tarnwick {
namespace {

using testing::contains;
using testing::readFile;
using testing::splitLines;
using testing::TempDir;
using testing::writeFile;

constexpr const char* kRepo = "Aster";
constexpr const char* kBranch = "aster_as7_yocto";

// Job log lines without their stamps.
std::vector<std::string> logLines(const std::string& path) {
    std::vector<std::string> out;
    // A stamp takes 22 characters. Lines of 22 or fewer are kept whole, which also keeps substr
    // from throwing on a short line.
    for (const auto& l : splitLines(readFile(path))) out.push_back(l.size() > 22 ? l.substr(22) : l);
    return out;
}

// Wraps one record for comparison with progressRecords. As a function call, its parentheses hide
// the commas of a braced BuildResult or FlashResult from the EXPECT_EQ macro, which would
// otherwise split its arguments there.
std::vector<std::string> one(std::string s) { return {std::move(s)}; }

std::vector<std::string> folderEntries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Gives a test an image folder and a ready request for it. The folder path is built from work, so
// work has to be declared, and thus constructed, first.
struct ScriptSync : testing::RemoteFixture {
    TempDir work;
    std::string folder = work.file("AS7-EVK_yocto");

    void SetUp() override {
        // This override replaces the base SetUp, so the simulator reset has to be called here;
        // without it requests and faults of an earlier test would carry over.
        RemoteFixture::SetUp();
        std::filesystem::create_directory(folder);
    }

    static Options opts(bool local, bool develop, bool down) {
        Options o;
        o.local = local;
        o.develop = develop;
        o.down = down;
        return o;
    }

    ScriptSyncRequest request(ScriptSyncCaller caller = ScriptSyncCaller::Build) {
        ScriptSyncRequest r;
        r.caller = caller;
        r.repository = kRepo;
        r.branch = kBranch;
        r.imageFolder = folder;
        r.progressEvent = "PROGRESS";
        r.logEvent = "LOG";
        // The log lies inside the image folder, so an empty folderEntries also proves that no log
        // file was written.
        r.logPath = joinPath(folder, "AS7-EVK_yocto.log");
        return r;
    }

    // The served listing and its files, as the sync must store them.
    std::string servedListing() {
        // This sends a listing request of its own through a fresh App that can reach the
        // simulator. Tests that count listing requests must therefore take the count before
        // calling it.
        auto app = makeApp();
        net::Request q;
        q.url = app->repository().azureTreeUrl(kRepo, kBranch);
        auto r = net::perform(q);
        EXPECT_TRUE(r.ok() && r.value().status == 200);
        return r.value().body;
    }

    // A complete earlier run: cache and files in the folder.
    void syncOnce() {
        demo.reset();
        auto app = makeApp();
        ASSERT_TRUE(app->repository().syncProductScripts(request()).ok());
        // Removing the log and clearing the recorded requests leaves the folder's cache and files
        // as the sole trace, so later checks see just the run under test.
        std::filesystem::remove(request().logPath);
        demo.reset();
    }

    std::vector<std::string> progressRecords() {
        std::vector<std::string> out;
        for (const auto& e : shell->eventsNamed("PROGRESS")) out.push_back(e.text);
        return out;
    }
    bool infoHas(const std::string& line) {
        auto info = shell->infoLines();
        return std::find(info.begin(), info.end(), line) != info.end();
    }
};

TEST_F(ScriptSync, NormalRunStoresTheListingAndEveryFileUnderItsSlashFreeName) {
    // What the sync stores is run or trusted later: never writable by others, whatever the mask.
    testing::UmaskOverride noMask(0);
    auto app = makeApp();
    ASSERT_TRUE(app->repository().syncProductScripts(request()).ok());
    // Both counts are taken now because servedListing and served below send requests of the same
    // two kinds.
    size_t treeRequests = demo.requests("recursionLevel=Full").size();
    // A listing address goes on with items?scopePath=, a file address with items?path=, so this
    // pattern counts files alone.
    size_t fileRequests = demo.requests("items\\?path=").size();

    std::string listing = servedListing();
    std::string cache = joinPath(folder, "repoDirPath.json");
    EXPECT_EQ(readFile(cache), listing);
    auto paths = listingFilePaths(listing).value();
    ASSERT_GE(paths.size(), 6u);
    EXPECT_NE(std::find(paths.begin(), paths.end(), "/docs/README.md"), paths.end());
    EXPECT_EQ(std::find(paths.begin(), paths.end(), "/docs"), paths.end());  // folders are not files

    std::vector<std::string> wantLog;
    for (const auto& p : paths) {
        std::string name = localScriptName(p).value();
        EXPECT_EQ(readFile(joinPath(folder, name)), served(kRepo, kBranch, p)) << p;
        EXPECT_EQ(testing::permissionBits(joinPath(folder, name)), 0755u) << p;
        wantLog.push_back("[INFO] Download " + name + " successfully");
    }
    // Slashes are dropped from the path, so /docs/README.md lands beside the others instead of in
    // a subfolder.
    EXPECT_TRUE(std::filesystem::exists(joinPath(folder, "docsREADME.md")));
    EXPECT_EQ(logLines(request().logPath), wantLog);
    EXPECT_EQ(shell->eventsNamed("LOG").size(), paths.size());
    EXPECT_TRUE(progressRecords().empty());
    EXPECT_TRUE(infoHas("fetching file: " + cache));
    std::string shown = "Download files: [";
    for (size_t i = 0; i < paths.size(); ++i) shown += (i ? " " : "") + paths[i];
    EXPECT_TRUE(infoHas(shown + "]"));
    EXPECT_EQ(testing::permissionBits(cache), 0644u);
    // One listing request and one request per file.
    EXPECT_EQ(treeRequests, 1u);
    EXPECT_EQ(fileRequests, paths.size());
}

TEST_F(ScriptSync, DevelopEnvironmentAsksForTheDevelopBranch) {
    auto app = makeApp(opts(false, true, false));
    ASSERT_TRUE(app->repository().syncProductScripts(request()).ok());
    auto tree = demo.requests("recursionLevel=Full");
    ASSERT_EQ(tree.size(), 1u);
    EXPECT_TRUE(contains(tree[0]["target"].get<std::string>(), "version=aster_as7_yocto_develop&"));
    // The simulator's develop copy of this script contains DEVELOP, so the file requests used the
    // develop branch as well.
    EXPECT_TRUE(contains(readFile(joinPath(folder, "bsp_build.sh")), "DEVELOP"));
}

TEST_F(ScriptSync, ServiceDownWithCacheAndFilesUsesThemAndLogsTheFallBack) {
    syncOnce();
    std::string before = readFile(joinPath(folder, "flash.sh"));
    // Just this App points at a dead address. The simulator still runs, which is why servedListing
    // can supply the expected number of lines.
    auto app = makeApp(opts(false, false, true));
    ASSERT_TRUE(app->repository().syncProductScripts(request()).ok());
    EXPECT_TRUE(infoHas("Network error, falling back to local cache: " + joinPath(folder, "repoDirPath.json")));
    EXPECT_EQ(readFile(joinPath(folder, "flash.sh")), before);
    // Normally every file is reported, also one that fell back to its copy.
    auto lines = logLines(request().logPath);
    EXPECT_EQ(lines.size(), listingFilePaths(servedListing()).value().size());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[INFO] Download flash.sh successfully"), 1);
}

TEST_F(ScriptSync, StalledListingEndsAndTheCacheStandsIn) {
    syncOnce();
    // The fault applies once and is used up by the sync, so servedListing at the end gets a full
    // answer to compare with the cache.
    demo.fault({{"match", "recursionLevel=Full"}, {"stall_after", 0}, {"times", 1}});
    Options o;
    o.limits = testing::quickStallLimits();
    auto app = makeApp(o);
    Status s = app->repository().syncProductScripts(request());
    ASSERT_TRUE(s.ok()) << s.error().text();
    EXPECT_TRUE(infoHas("Network error, falling back to local cache: " + joinPath(folder, "repoDirPath.json")));
    EXPECT_EQ(readFile(joinPath(folder, "repoDirPath.json")), servedListing());
}

TEST_F(ScriptSync, ServiceDownWithoutCacheStopsBeforeTouchingAnyFile) {
    struct Case {
        ScriptSyncCaller caller;
        const char* error;
    } cases[] = {
        {ScriptSyncCaller::Build, "Failed to fetch Azure repo directories and no local cache available."},
        {ScriptSyncCaller::Flash, "Failed to fetch Azure repo directory file and no local cache available."},
        {ScriptSyncCaller::FlashDetection, "Failed to fetch Azure repo directories and no local cache available."},
    };
    auto app = makeApp(opts(false, false, true));
    for (const auto& c : cases) {
        Status s = app->repository().syncProductScripts(request(c.caller));
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error().text(), c.error);
        // The folder stays empty after each caller: no cache, no script and no log.
        EXPECT_TRUE(folderEntries(folder).empty());
    }
    EXPECT_TRUE(shell->eventsNamed("LOG").empty());
    EXPECT_TRUE(progressRecords().empty());
}

TEST_F(ScriptSync, LocalModeWithEverythingPresentSendsNoRequest) {
    syncOnce();
    // The endpoints are live here, so a request sent by mistake would be recorded and fail the
    // check.
    auto app = makeApp(opts(true, false, false));
    ASSERT_TRUE(app->repository().syncProductScripts(request()).ok());
    EXPECT_TRUE(demo.requests().empty());
    // Only downloaded files are reported in local mode.
    EXPECT_FALSE(std::filesystem::exists(request().logPath));
}

TEST_F(ScriptSync, LocalModeFetchesOnlyWhatIsMissing) {
    syncOnce();
    std::filesystem::remove(joinPath(folder, "flash.sh"));
    auto app = makeApp(opts(true, false, false));
    ASSERT_TRUE(app->repository().syncProductScripts(request()).ok());
    auto all = demo.requests();
    // The cached listing still names flash.sh, so the gap is found without asking for the listing.
    ASSERT_EQ(all.size(), 1u);
    EXPECT_TRUE(contains(all[0]["target"].get<std::string>(), "path=/flash.sh&"));
    EXPECT_EQ(logLines(request().logPath), std::vector<std::string>{"[INFO] Download flash.sh successfully"});

    // Without a cache the listing is fetched once and kept.
    std::filesystem::remove(joinPath(folder, "repoDirPath.json"));
    demo.reset();
    ASSERT_TRUE(app->repository().syncProductScripts(request()).ok());
    EXPECT_EQ(demo.requests().size(), 1u);
    EXPECT_EQ(readFile(joinPath(folder, "repoDirPath.json")), servedListing());
}

TEST_F(ScriptSync, LocalModeWithoutCacheAndServiceDown) {
    auto app = makeApp(opts(true, false, true));
    for (auto caller : {ScriptSyncCaller::Build, ScriptSyncCaller::Flash, ScriptSyncCaller::FlashDetection}) {
        Status s = app->repository().syncProductScripts(request(caller));
        ASSERT_FALSE(s.ok());
        // Local mode has one text for the three callers, shorter than the texts of normal mode
        // above.
        EXPECT_EQ(s.error().text(), "Failed to fetch Azure repo directories.");
    }
    EXPECT_TRUE(folderEntries(folder).empty());
}

TEST_F(ScriptSync, MissingImageFolderCannotHoldTheCache) {
    std::filesystem::remove(folder);
    auto app = makeApp();
    for (auto caller : {ScriptSyncCaller::Flash, ScriptSyncCaller::FlashDetection}) {
        Status s = app->repository().syncProductScripts(request(caller));
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error().text(), "Failed to write Azure repo directory file: open " +
                                        joinPath(folder, "repoDirPath.json") + ": No such file or directory");
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(ScriptSync, FailedFetchNeverReplacesTheCache) {
    std::string cache = joinPath(folder, "repoDirPath.json");
    // The planted cache names one file. Should the 503 answer be stored or the cache be rewritten,
    // the text compared below would differ.
    writeFile(cache, R"({"count":1,"value":[{"path":"/flash.sh"}]})");
    writeFile(joinPath(folder, "flash.sh"), "echo cached\n");
    // The pattern hits listing requests alone, so flash.sh itself can still be fetched and
    // replaces the planted copy.
    demo.fault({{"match", "recursionLevel=Full"}, {"status", 503}});
    auto app = makeApp();
    ASSERT_TRUE(app->repository().syncProductScripts(request()).ok());
    EXPECT_EQ(readFile(cache), R"({"count":1,"value":[{"path":"/flash.sh"}]})");
    // The one file was fetched anew (the service answers files).
    EXPECT_EQ(readFile(joinPath(folder, "flash.sh")), served(kRepo, kBranch, "/flash.sh"));
}

// Listings that cannot be read, by caller.
TEST_F(ScriptSync, UnreadableListingsStopWithTheCallersHandling) {
    const char* listings[] = {
        R"({"count":1,"value":{"path":"/flash.sh"}})",  // "value" not an array
        R"({"count":0})",                               // no "value"
        R"({"value":["/flash.sh"]})",                   // an item that is not an object
        R"([{"path":"/flash.sh"}])",                    // not an object
        "not json at all",
    };
    for (const char* listing : listings) {
        for (auto caller : {ScriptSyncCaller::Build, ScriptSyncCaller::Flash, ScriptSyncCaller::FlashDetection}) {
            SCOPED_TRACE(listing);
            // makeApp hands over the current shell, so the new one has to be in place before it;
            // the event checks then cover a single listing and caller.
            shell = std::make_shared<TestShell>();
            std::filesystem::remove(request().logPath);
            // Served by the service (normal mode): it becomes the cache, then cannot be read.
            demo.reset();
            demo.fault({{"match", "recursionLevel=Full"}, {"status", 200}, {"body", listing}});
            auto app = makeApp();
            Status s = app->repository().syncProductScripts(request(caller));
            ASSERT_FALSE(s.ok());
            // The raw answer is stored before it is parsed, so even an unreadable one ends up as
            // the cache.
            EXPECT_EQ(readFile(joinPath(folder, "repoDirPath.json")), listing);
            // Parsing the same text here yields the reason that the log line and the flash record
            // must quote.
            auto cause = listingFilePaths(listing);
            ASSERT_FALSE(cause.ok());
            switch (caller) {
                case ScriptSyncCaller::Build:
                    EXPECT_EQ(s.error().text(), "Parse Json error.");
                    EXPECT_EQ(logLines(request().logPath),
                              std::vector<std::string>{"Unmarshal error: " + cause.error().text()});
                    EXPECT_EQ(progressRecords(),
                              one(BuildResult{"Download scripts failed", 0, "Build Image Failed", 0}.toJSON()));
                    break;
                case ScriptSyncCaller::Flash:
                    EXPECT_EQ(s.error().text(), "Parse Json error.");
                    EXPECT_EQ(logLines(request().logPath),
                              std::vector<std::string>{"Unmarshal error: " + cause.error().text()});
                    EXPECT_EQ(progressRecords(), one(FlashResult{"Read Azure File List Error: " + cause.error().text(),
                                                                 0, "Flash Failed", 0}
                                                         .toJSON()));
                    break;
                case ScriptSyncCaller::FlashDetection:
                    EXPECT_EQ(s.error().text(), "Failed to parse Json.");
                    // Flash detection reports through its return value alone: no log file and no
                    // events.
                    EXPECT_FALSE(std::filesystem::exists(request().logPath));
                    EXPECT_TRUE(shell->events().empty());
                    break;
            }
            // Without this the cache check for the next caller could pass on the file left by this
            // one.
            std::filesystem::remove(joinPath(folder, "repoDirPath.json"));
        }
    }
}

TEST_F(ScriptSync, FailedFileWithoutCopyStopsWithTheCallersHandling) {
    for (auto caller : {ScriptSyncCaller::Build, ScriptSyncCaller::Flash, ScriptSyncCaller::FlashDetection}) {
        shell = std::make_shared<TestShell>();
        // An earlier copy of flash.sh would be used in place of the failed download, so the folder
        // has to start empty.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directory(folder);
        demo.reset();
        demo.fault({{"match", "path=/flash.sh&"}, {"status", 500}, {"body", R"({"message":"broken"})"}});
        auto app = makeApp();
        Status s = app->repository().syncProductScripts(request(caller));
        ASSERT_FALSE(s.ok());
        std::string cause = "request failed. status: 500, body: {\"message\":\"broken\"}";
        switch (caller) {
            case ScriptSyncCaller::Build:
                EXPECT_EQ(s.error().text(), "Download scripts failed: " + cause);
                EXPECT_EQ(logLines(request().logPath).back(), "Download file error: " + cause);
                EXPECT_EQ(progressRecords(),
                          one(BuildResult{"Download scripts failed", 0, "Build Image Failed", 0}.toJSON()));
                break;
            case ScriptSyncCaller::Flash:
                EXPECT_EQ(s.error().text(), "Download Azure file error: " + cause);
                EXPECT_EQ(logLines(request().logPath).back(), "Download file error: " + cause);
                EXPECT_EQ(progressRecords(),
                          one(FlashResult{"Download Azure file error: " + cause, 0, "Flash Failed", 0}.toJSON()));
                break;
            case ScriptSyncCaller::FlashDetection:
                // This caller gets a fixed text without the cause; in local mode, checked at the
                // end, the same text ends with a full stop.
                EXPECT_EQ(s.error().text(), "Failed to download Azure file");
                EXPECT_TRUE(shell->events().empty());
                break;
        }
        // Files fetched before the failing one stay.
        auto paths = listingFilePaths(servedListing()).value();
        for (const auto& p : paths) {
            if (p == "/flash.sh") break;
            EXPECT_TRUE(std::filesystem::exists(joinPath(folder, localScriptName(p).value()))) << p;
        }
    }
    // Local mode: a missing file that cannot be fetched.
    syncOnce();
    // syncOnce has reset the simulator, which also ended the fault set in the loop.
    std::filesystem::remove(joinPath(folder, "flash.sh"));
    auto app = makeApp(opts(true, false, true));
    Status s = app->repository().syncProductScripts(request(ScriptSyncCaller::FlashDetection));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text(), "Failed to download Azure file.");
}

TEST_F(ScriptSync, FailedFileWithACopyFallsBackToIt) {
    syncOnce();
    // A text that differs from the served one tells a kept copy from a fresh download.
    writeFile(joinPath(folder, "flash.sh"), "echo kept\n");
    demo.fault({{"match", "path=/flash.sh&"}, {"status", 500}});
    auto app = makeApp();
    ASSERT_TRUE(app->repository().syncProductScripts(request()).ok());
    EXPECT_EQ(readFile(joinPath(folder, "flash.sh")), "echo kept\n");
    auto lines = logLines(request().logPath);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[INFO] Download flash.sh successfully"), 1);
}

TEST_F(ScriptSync, NamesThatLeaveNoFileAreRefused) {
    // Without its slash "/.." becomes .., which is the parent folder and no file name.
    writeFile(joinPath(folder, "repoDirPath.json"), R"({"value":[{"path":"/bsp_build.sh"},{"path":"/.."}]})");
    // The service is down and bsp_build.sh is present, so local mode passes the first entry
    // without a request and stops at the second.
    auto app = makeApp(opts(true, false, true));
    writeFile(joinPath(folder, "bsp_build.sh"), "echo\n");
    Status s = app->repository().syncProductScripts(request());
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text(), "Download scripts failed: invalid file name for repository path \"/..\"");
}

TEST(ScriptSyncListing, FilesInListingOrderAndLocalNames) {
    auto paths = listingFilePaths(R"({"value":[
        {"path":"/","isFolder":true},
        {"path":"/flash.sh"},
        {"path":"/docs","isFolder":true},
        {"path":"/docs/README.md","isFolder":false},
        {"isFolder":false},
        {"path":42},
        {"path":"/a.sh","isFolder":"true"}
    ]})");
    // The entries without a path or with the number 42 are skipped and do not fail the listing.
    // /a.sh is kept because its isFolder is the text "true" and not the boolean.
    ASSERT_TRUE(paths.ok());
    EXPECT_EQ(paths.value(), (std::vector<std::string>{"/flash.sh", "/docs/README.md", "/a.sh"}));
    EXPECT_EQ(localScriptName("/flash.sh").value(), "flash.sh");
    EXPECT_EQ(localScriptName("/docs/sub/README.md").value(), "docssubREADME.md");
    // Slashes go first, then a name that is empty, . or .. is refused: // leaves nothing and /./
    // leaves a dot.
    for (const char* bad : {"", "/", "//", "/.", "/..", "/./"}) EXPECT_FALSE(localScriptName(bad).ok()) << bad;
    EXPECT_EQ(localScriptName("/.../x").value(), "...x");
}

}  // namespace
}  // namespace tarnwick
