/*
 * Runs the repository's two document fetches against a demo service and checks three things
 * together: the text returned, the copy kept in the user data folder, and the lines logged on the
 * shell. Most of these tests set up the service or the copy first, then build an app with makeApp
 * and fetch through it, since the outcome depends on whether a copy already exists. A network
 * failure falls back to that copy, while a failure to write it is an error of its own. The
 * ExtractSpecs tests at the end need no service: they flatten literal JSON into rows and check the
 * order, the key and the rejected shapes.
 */
#include "app/catalogue.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "remote_fixture.h"
#include "utilities/files.h"

namespace tarnwick {
namespace {

using namespace tarnwick::testing;
namespace fs = std::filesystem;

// Both helpers default to configuration.json, so a test names a file only when it means the other
// document. The cache path is built from the fixture's user data folder, which is where the app is
// expected to put its copy.
struct Catalogue : RemoteFixture {
    std::string cache(const char* name = "configuration.json") { return userData.file(name); }
    size_t documentRequests(const char* name = "configuration.json") { return demo.requests(name).size(); }
};

TEST_F(Catalogue, NormalModeFetchesAndKeepsALocalCopy) {
    // The copy is trusted later: nobody else may write it, whatever the mask.
    UmaskOverride noMask(0);
    auto app = makeApp();
    std::string expected = served("QOR_Linux_Tarnwick", "main", "/configuration.json");
    // Clears the recorded requests, so the count of one below belongs to the fetch alone.
    demo.reset();

    auto text = app->repository().FetchBSPConfiguration();
    ASSERT_TRUE(text.ok()) << text.error().text();
    EXPECT_EQ(text.value(), expected);
    EXPECT_EQ(readFile(cache()), expected);
    struct stat st {};
    ASSERT_EQ(stat(cache().c_str(), &st), 0);
    // With the mask at 0 nothing is stripped from the mode at creation, so a file made with 0666
    // would show up here as 0666. The 0644 therefore has to come from the code that writes the
    // copy.
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    auto requests = demo.requests("configuration.json");
    ASSERT_EQ(requests.size(), 1u);
    // The branch travels as the version parameter and the document as an absolute path, with the
    // leading slash.
    EXPECT_EQ(requests[0]["params"]["version"], "main");
    EXPECT_EQ(requests[0]["params"]["path"], "/configuration.json");
    auto info = shell->infoLines();
    ASSERT_GE(info.size(), 2u);
    // The order matters: the place of the copy is logged first, the service address second.
    EXPECT_EQ(info[0], "fetching file: " + cache());
    EXPECT_EQ(info[1],
              "fetching file: " + app->repository().azureFileUrl("QOR_Linux_Tarnwick", "/configuration.json", "main"));

    // Every later call fetches again and replaces the copy.
    serveFile("QOR_Linux_Tarnwick", "main", "/configuration.json", "{\"platform\": []}");
    EXPECT_EQ(app->repository().FetchBSPConfiguration().value(), "{\"platform\": []}");
    // One request from the first call and one from the second: an existing copy does not save a
    // request in normal mode.
    EXPECT_EQ(documentRequests(), 2u);
}

TEST_F(Catalogue, GuiSettingsCopyIsNotWritableByOthersEitherWhateverTheMask) {
    UmaskOverride noMask(0);
    ASSERT_TRUE(makeApp()->repository().FetchGUISettings().ok());
    EXPECT_EQ(permissionBits(cache("gui_setting.json")), 0644u);
}

// A service that accepts and then says nothing ends the fetch after the stall
// limit; the copy then stands in, as for any other network failure.
TEST_F(Catalogue, StalledServiceEndsTheFetchAndTheCacheStandsIn) {
    // Each fault breaks the exchange at a different point, and the expected cause tells which:
    // nothing received is a failed request, while silence after the headers or after 100 bytes is
    // a failed body read.
    struct Case {
        const char* what;
        nlohmann::json fault;
        const char* cause;  // the no-cache error's start after the document's text
    } cases[] = {
        {"no answer", {{"hang", true}}, "request failed: Get \""},
        {"headers, then silence", {{"stall_after", 0}}, "read body failed: Get \""},
        {"half the document, then silence", {{"stall_after", 100}}, "read body failed: Get \""},
    };
    for (const auto& c : cases) {
        demo.reset();
        // The previous round left a copy behind. Without this removal the first fetch would fall
        // back to it and succeed, and the error text could not be checked.
        fs::remove(cache());
        // The table entry is const, so the match key is added to a copy of the fault.
        auto fault = c.fault;
        fault["match"] = "configuration.json";
        demo.fault(fault);
        auto app = makeApp({.limits = quickStallLimits()});

        auto none = app->repository().FetchBSPConfiguration();
        ASSERT_FALSE(none.ok()) << c.what;
        EXPECT_TRUE(none.error().text().starts_with(std::string("failed to fetch configuration file and no local cache "
                                                                "available: ") +
                                                    c.cause))
            << c.what << ": " << none.error().text();
        // The prefix tells where the exchange stopped; this part tells that slowness ended it, in
        // all three cases.
        EXPECT_TRUE(contains(none.error().text(), "Operation too slow")) << none.error().text();

        // The fault has no times key and still holds for the second fetch, so the hand-written
        // text can only come from the copy. The same app is used, which shows that the copy is
        // looked up at each call and not once at the start.
        writeFile(cache(), "cached catalogue");
        auto cached = app->repository().FetchBSPConfiguration();
        ASSERT_TRUE(cached.ok()) << c.what << ": " << cached.error().text();
        EXPECT_EQ(cached.value(), "cached catalogue");
        EXPECT_EQ(shell->infoLines().back(), "Network error, falling back to local cache: " + cache());
    }
}

TEST_F(Catalogue, DocumentLargerThanTheCapIsAFailureAndTheCacheStandsIn) {
    net::Limits limits;
    // The limit counts body bytes. Going over it ends as a body read failure, so it takes the same
    // path as a broken connection: the error without a copy, the copy when there is one. A
    // document cut at 100 bytes is not returned.
    limits.maxBodyBytes = 100;  // the served catalogue is larger
    auto app = makeApp({.limits = limits});
    auto none = app->repository().FetchBSPConfiguration();
    ASSERT_FALSE(none.ok());
    EXPECT_TRUE(none.error().text().starts_with(
        "failed to fetch configuration file and no local cache available: read body failed: Get \""))
        << none.error().text();
    EXPECT_TRUE(none.error().text().ends_with("\": response body larger than 100 bytes")) << none.error().text();
    writeFile(cache(), "cached catalogue");
    EXPECT_EQ(app->repository().FetchBSPConfiguration().value(), "cached catalogue");
}

TEST_F(Catalogue, DevelopEnvironmentReadsTheDevelopBranch) {
    auto app = makeApp({.develop = true});
    ASSERT_TRUE(app->repository().FetchGUISettings().ok());
    auto requests = demo.requests("gui_setting.json");
    ASSERT_EQ(requests.size(), 1u);
    // Only the branch changes in this mode; the copy keeps the same file name, so the two modes
    // share one cache path within a user data folder.
    EXPECT_EQ(requests[0]["params"]["version"], "main_develop");
    EXPECT_EQ(readFile(cache("gui_setting.json")), served("QOR_Linux_Tarnwick", "main_develop", "/gui_setting.json"));
}

TEST_F(Catalogue, ServiceDownFallsBackToTheCache) {
    // The text is not JSON, which shows that the fetch hands the copy back as it is and leaves
    // decoding to others.
    writeFile(cache(), "cached catalogue");
    auto app = makeApp({.down = true});
    auto text = app->repository().FetchBSPConfiguration();
    ASSERT_TRUE(text.ok()) << text.error().text();
    EXPECT_EQ(text.value(), "cached catalogue");
    EXPECT_EQ(shell->infoLines().back(), "Network error, falling back to local cache: " + cache());
}

TEST_F(Catalogue, FailuresWithoutCacheCarryTheDocumentsTexts) {
    // One pattern covers both documents, and ten uses are more than the two fetches below need, so
    // neither of them meets a healthy service.
    demo.fault({{"match", "configuration.json|gui_setting.json"}, {"status", 404}, {"times", 10}});
    auto app = makeApp();
    auto config = app->repository().FetchBSPConfiguration();
    ASSERT_FALSE(config.ok());
    EXPECT_EQ(config.error().text(),
              "failed to fetch configuration file and no local cache available: bad status code: 404");
    auto gui = app->repository().FetchGUISettings();
    ASSERT_FALSE(gui.ok());
    EXPECT_EQ(gui.error().text(),
              "failed to fetch gui_setting.json file and no local cache available: bad status code: 404");
    // The body of a 404 answer must not be stored, or the next failure would present it as the
    // catalogue.
    EXPECT_FALSE(pathExists(cache()));

    // The failed fetch is on the shell's error log with the service's answer.
    auto errors = shell->errorLines();
    ASSERT_FALSE(errors.empty());
    std::string url = app->repository().azureFileUrl("QOR_Linux_Tarnwick", "/configuration.json", "main");
    // A reverse search that starts at position 0 can only match at position 0, so the result 0
    // means that the text starts with this prefix. The same idiom is used in the tests below. The
    // configuration was fetched first, hence entry 0.
    EXPECT_EQ(errors[0].rfind("Failed to fetch URL: " + url + ". Status: 404\nBody: ", 0), 0u) << errors[0];
    EXPECT_EQ(errors[0].back(), '\n');

    // Local mode with no copy still tries the service. The missing copy was found before the
    // request, so the message leaves out the part about no local cache and goes straight to the
    // cause.
    auto local = makeApp({.local = true, .down = true});
    auto localConfig = local->repository().FetchBSPConfiguration();
    ASSERT_FALSE(localConfig.ok());
    EXPECT_EQ(localConfig.error().text().rfind("failed to fetch configuration file: request failed: ", 0), 0u)
        << localConfig.error().text();
    auto localGui = local->repository().FetchGUISettings();
    ASSERT_FALSE(localGui.ok());
    EXPECT_EQ(localGui.error().text().rfind("failed to fetch gui_setting.json file: request failed: ", 0), 0u);
}

TEST_F(Catalogue, BrokenTransferIsABodyReadFailure) {
    // The service answers and breaks off after 10 bytes, so the error names the body read and not
    // the request.
    demo.fault({{"match", "configuration.json"}, {"drop_after", 10}});
    auto config = makeApp()->repository().FetchBSPConfiguration();
    ASSERT_FALSE(config.ok());
    EXPECT_EQ(config.error().text().rfind(
                  "failed to fetch configuration file and no local cache available: read body failed: ", 0),
              0u)
        << config.error().text();
}

// An answer cut short is a failed fetch, not a shorter document: the good copy
// stays and is what the call returns, for each document, and the next whole
// answer replaces it again.
TEST_F(Catalogue, AnAnswerCutShortKeepsTheGoodCopy) {
    struct Case {
        const char* what;
        nlohmann::json fault;
    };
    for (const char* name : {"configuration.json", "gui_setting.json"}) {
        // The cut points depend on the real size, so they hold for both documents. For a document
        // of 1000 bytes the drops come after 10, 500 and 999 bytes, and the false lengths are 1100
        // and 500.
        const auto size =
            static_cast<std::int64_t>(served("QOR_Linux_Tarnwick", "main", std::string("/") + name).size());
        // The body can be short against its announced length or long against it. Both count as a
        // broken answer, because in either case the length and the bytes disagree and the document
        // cannot be taken as whole.
        const Case cases[] = {
            {"the connection dropped after a few bytes", {{"drop_after", 10}}},
            {"the connection dropped halfway", {{"drop_after", size / 2}}},
            {"the connection dropped one byte short", {{"drop_after", size - 1}}},
            {"a longer length announced", {{"length", size + 100}}},
            {"a longer length announced, the connection dropped", {{"length", size + 100}, {"drop_after", size}}},
            {"the connection reset before an answer", {{"reset", true}}},
            {"a shorter length announced", {{"length", size / 2}}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(name) + ": " + c.what);
            demo.reset();
            // The copy is written anew for each case, because the end of the previous round
            // replaced it with the served document.
            writeFile(cache(name), "the good copy");
            auto fault = c.fault;
            fault["match"] = name;
            // Limits the fault to one request, so the second fetch of the round gets a whole
            // answer from the same app.
            fault["times"] = 1;
            demo.fault(fault);
            auto app = makeApp({.limits = quickStallLimits()});
            auto text = std::string(name) == "configuration.json" ? app->repository().FetchBSPConfiguration()
                                                                  : app->repository().FetchGUISettings();
            ASSERT_TRUE(text.ok()) << text.error().text();
            EXPECT_EQ(text.value(), "the good copy");
            // Checked apart from the returned text: a fetch could return the good copy and still
            // have overwritten the file with the short answer.
            EXPECT_EQ(readFile(cache(name)), "the good copy");
            EXPECT_EQ(shell->infoLines().back(), "Network error, falling back to local cache: " + cache(name));
            // The switch is spent: a whole answer replaces the copy.
            auto next = std::string(name) == "configuration.json" ? app->repository().FetchBSPConfiguration()
                                                                  : app->repository().FetchGUISettings();
            ASSERT_TRUE(next.ok()) << next.error().text();
            // The fallback leaves nothing behind that blocks a later success; the next call goes
            // to the service again and not to the copy.
            EXPECT_EQ(next.value(), served("QOR_Linux_Tarnwick", "main", std::string("/") + name));
        }
    }
    // Without a copy the call fails and says what came.
    demo.reset();
    // The rounds above end with a whole copy in place, and with it this fetch would succeed by
    // falling back.
    fs::remove(cache());
    const std::string whole = served("QOR_Linux_Tarnwick", "main", "/configuration.json");
    const std::string half = std::to_string(whole.size() / 2);
    // The whole body is sent under half its length. For a document of 1000 bytes the error ends
    // with "a body of 1000 bytes where the answer announced 500", so the excess is reported and
    // not silently cut off.
    demo.fault({{"match", "configuration.json"}, {"length", whole.size() / 2}});
    auto none = makeApp()->repository().FetchBSPConfiguration();
    ASSERT_FALSE(none.ok());
    EXPECT_TRUE(none.error().text().starts_with(
        "failed to fetch configuration file and no local cache available: read body failed: Get \""))
        << none.error().text();
    EXPECT_TRUE(none.error().text().ends_with("\": a body of " + std::to_string(whole.size()) +
                                              " bytes where the answer announced " + half))
        << none.error().text();
    EXPECT_FALSE(pathExists(cache()));
}

TEST_F(Catalogue, WriteAndReadFailures) {
    // The cache path is taken by a folder: the copy cannot be replaced nor read.
    fs::create_directory(cache());
    fs::create_directory(cache("gui_setting.json"));
    auto app = makeApp();
    auto config = app->repository().FetchBSPConfiguration();
    ASSERT_FALSE(config.ok());
    // The service is healthy here, so the fetch itself succeeds. The call still fails, because a
    // document that cannot be stored is reported as a write error and not returned.
    EXPECT_EQ(config.error().text().rfind("failed to write configuration file: ", 0), 0u) << config.error().text();
    EXPECT_EQ(app->repository().FetchGUISettings().error().text().rfind("failed to write gui_setting.json file: ", 0),
              0u);

    // In local mode the folder counts as an existing copy, so the app tries to read it and does
    // not go to the service. That gives the read error in place of the write error.
    auto local = makeApp({.local = true});
    auto read = local->repository().FetchBSPConfiguration();
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().text().rfind("failed to read configuration file: ", 0), 0u) << read.error().text();
    EXPECT_EQ(local->repository().FetchGUISettings().error().text().rfind("failed to read gui_setting.json file: ", 0),
              0u);
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(userData.path()), fs::directory_iterator()), 3);
}

TEST_F(Catalogue, LocalModeUsesAnExistingCopyWithoutAnyRequest) {
    writeFile(cache(), "old but local");
    auto app = makeApp({.local = true});
    EXPECT_EQ(app->repository().FetchBSPConfiguration().value(), "old but local");
    // Counts requests for any document, not just the configuration.
    EXPECT_EQ(demo.requests().size(), 0u);

    // A missing copy is fetched once and then kept.
    auto gui = app->repository().FetchGUISettings();
    ASSERT_TRUE(gui.ok());
    EXPECT_EQ(gui.value(), readFile(cache("gui_setting.json")));
    ASSERT_TRUE(app->repository().FetchGUISettings().ok());
    // Still one in total: the first call for the settings fetched them and the second used the
    // copy written by the first.
    EXPECT_EQ(demo.requests().size(), 1u);
}

TEST_F(Catalogue, UnsetUserDataKeepsTheCopyInTheWorkingDirectory) {
    TempDir cwd;
    // The working directory belongs to the whole process, so it is remembered here and put back
    // before the temporary folder goes away.
    auto old = fs::current_path();
    fs::current_path(cwd.path());
    {
        EnvOverride unset("BSP_USER_DATA", std::nullopt);
        auto app = makeApp();
        // An EXPECT lets the test go on after a failure. An ASSERT would return from here and
        // leave the process inside the temporary folder.
        EXPECT_TRUE(app->repository().FetchGUISettings().ok());
        // With no user data folder the path is the bare file name, relative to the working
        // directory.
        EXPECT_EQ(shell->infoLines()[0], "fetching file: gui_setting.json");
    }
    fs::current_path(old);
    EXPECT_TRUE(pathExists(cwd.file("gui_setting.json")));
}

TEST_F(Catalogue, ConcurrentReaderNeverSeesAMissingOrPartialCopy) {
    const std::string small = "{\"platform\": []}";
    // The padding makes this document about 400 kB, so writing it in place would take long enough
    // for the reader to catch a half-written file. The small one shows the opposite fault, a file
    // cut short.
    const std::string large = "{\"platform\": [], \"pad\": \"" + std::string(400000, 'p') + "\"}";
    auto app = makeApp();
    serveFile("QOR_Linux_Tarnwick", "main", "/configuration.json", small);
    // A copy must exist before the reader starts, since the reader counts a missing file as bad.
    ASSERT_TRUE(app->repository().FetchBSPConfiguration().ok());

    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, bad{0};
    std::thread reader([&] {
        while (!done) {
            auto text = readWholeFile(cache());
            // Only the two complete texts are accepted. A file that cannot be read, an empty one
            // and a mixture of both all count as bad.
            if (!text || (text.value() != small && text.value() != large)) ++bad;
            ++reads;
        }
    });
    for (int i = 0; i < 30; ++i) {
        serveFile("QOR_Linux_Tarnwick", "main", "/configuration.json", i % 2 ? small : large);
        // Round 0 serves the large text, round 1 the small one and so on. The copy starts out
        // small, so each of the 30 rounds changes its content.
        auto text = app->repository().FetchBSPConfiguration();
        ASSERT_TRUE(text.ok()) << text.error().text();
        EXPECT_EQ(text.value(), i % 2 ? small : large);
    }
    done = true;
    reader.join();
    // Without at least one read the zero below would prove nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(bad.load(), 0);
}

// ---- flattening

std::string doc(const std::string& platforms) { return "{\"platform\": " + platforms + "}"; }

TEST(ExtractSpecs, RowsInDocumentOrderWithTheEntryKey) {
    // A row stands for one storage entry of an image. The bsp part of V1.0.0 and the 8GB entry
    // with its empty storage list give none, which leaves eMMC and SD for 2GB, eMMC for 2gb and
    // USB for Birch: four rows.
    auto rows = ExtractSpecs(doc(R"([
      {"name": "Aster", "lock": true, "chipset": [{"name": "AS7", "product": [{"name": "AS7-EVK", "osDistro": [
        {"name": "Yocto 4.0", "branch": "b", "version": [
          {"name": "V1.0.0", "bsp": {"ramSize": [{"name": "2GB"}]}},
          {"name": "LATEST", "image": {"ramSize": [
            {"name": "2GB", "storage": [{"type": "eMMC", "image": "x"}, {"type": "SD"}]},
            {"name": "2gb", "storage": [{"type": "eMMC"}]},
            {"name": "8GB", "storage": []}
          ]}}
        ]}]}]}]},
      {"name": "Birch", "chipset": [{"name": "BR2", "product": [{"name": "Mini", "osDistro": [
        {"name": " Ubuntu ", "version": [{"name": "V2", "image": {"ramSize": [{"name": "1GB", "storage": [{"type": "USB"}]}]}}]}
      ]}]}]}
    ])"));
    ASSERT_TRUE(rows.ok()) << rows.error().text();
    // Throws if the column is missing or does not hold a string, so a wrong type fails the test
    // too.
    auto text = [](const RowMap& r, const char* k) { return std::get<std::string>(r.at(k)); };
    ASSERT_EQ(rows.value().size(), 4u);
    const auto& first = rows.value()[0];
    EXPECT_EQ(text(first, "platform"), "Aster");
    EXPECT_EQ(text(first, "chipset"), "AS7");
    EXPECT_EQ(text(first, "boardname"), "AS7-EVK");
    EXPECT_EQ(text(first, "system"), "Yocto 4.0");
    EXPECT_EQ(text(first, "distro"), "LATEST");
    EXPECT_EQ(text(first, "memory"), "2GB");
    EXPECT_EQ(text(first, "storage"), "eMMC");
    // The key joins six names with underscores, from the platform down to the memory. Storage is
    // not part of it, so the key alone does not identify a row.
    EXPECT_EQ(text(first, "unique_name"), "Aster_AS7_AS7-EVK_Yocto 4.0_LATEST_2GB");
    // The seven names and the key, nothing else: fields such as lock and branch are not carried
    // into the row.
    EXPECT_EQ(first.size(), 8u);
    // Two storage entries of one RAM entry share the key.
    EXPECT_EQ(text(rows.value()[1], "storage"), "SD");
    EXPECT_EQ(text(rows.value()[1], "unique_name"), text(first, "unique_name"));
    // Names are kept as spelled: case and blanks matter.
    EXPECT_EQ(text(rows.value()[2], "unique_name"), "Aster_AS7_AS7-EVK_Yocto 4.0_LATEST_2gb");
    EXPECT_EQ(text(rows.value()[3], "unique_name"), "Birch_BR2_Mini_ Ubuntu _V2_1GB");
}

TEST(ExtractSpecs, EmptyShapesGiveNoRows) {
    for (const std::string& d : {doc("[]"), std::string("{}"), std::string("null"), doc("null"),
                                 doc(R"([{"name": "P", "chipset": [{"name": "C", "product": [{"name": "B",
                                     "osDistro": [{"name": "S", "version": [{"name": "V"}, {"name": "W", "image": {}},
                                     {"name": "X", "image": {"ramSize": [{"name": "1GB"}]}}]}]}]}]}])")}) {
        // A missing or null level is treated as an empty list. The last document stops at three
        // depths: a version with no image, an image with no ramSize and a ramSize entry with no
        // storage.
        auto rows = ExtractSpecs(d);
        ASSERT_TRUE(rows.ok()) << d << ": " << rows.error().text();
        EXPECT_TRUE(rows.value().empty()) << d;
    }
}

TEST(ExtractSpecs, UndecodableDocumentsAreErrors) {
    auto broken = ExtractSpecs("{\"platform\": [");
    ASSERT_FALSE(broken.ok());
    EXPECT_NE(broken.error().text().find("parse error"), std::string::npos) << broken.error().text();
    // An empty text is not an empty catalogue: unlike "{}" or "null" it is not valid JSON.
    EXPECT_FALSE(ExtractSpecs("").ok());
    // From here on the JSON is well formed but has the wrong shape: a list at the top, an object
    // where the platform list belongs, a number as a name. A wrong type is an error, where an
    // absent value is not.
    EXPECT_FALSE(ExtractSpecs("[1, 2]").ok());
    EXPECT_FALSE(ExtractSpecs(doc("{\"name\": \"x\"}")).ok());
    EXPECT_FALSE(ExtractSpecs(doc("[{\"name\": 5}]")).ok());
}

}  // namespace
}  // namespace tarnwick
