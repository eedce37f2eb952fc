// The resumable blob transfer against the simulator: real files, real HTTP over
// loopback, faults injected by the simulator's switches.
#include "app/blob_download.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "app/image_download.h"
#include "demo_services.h"
#include "net/http_client.h"
#include "shell/test/test_shell.h"
#include "test_support.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace tarnwick::testing;

// One captured call of the transfer's writeRecord callback. Size and progress stay optional, as
// the callback receives them, so an expectation such as size == 0 fails both on another number and
// on an absent value.
struct RecordWrite {
    std::optional<std::int64_t> size;
    std::optional<std::int64_t> progress;
    std::string jobId;
};

// Fetches the expected content straight from the simulator. The request lands in the same request
// log the tests count and is subject to the same faults, so callers place it before a reset,
// before the faults are set, or after the log has been read. A status other than 200 throws, which
// gtest reports as a failure of the running test.
std::string served(const std::string& path) {
    net::Request r;
    r.url = DemoServices::shared().base() + path;
    auto response = net::perform(r);
    if (!response || response.value().status != 200) throw std::runtime_error("not served: " + path);
    return response.value().body;
}

// Each test gets its own folder, shell and job context, while the simulator is shared. The restart
// flag is left at its default, under which an existing target is deleted; tests that want to keep
// a partial set it to false.
struct Transfer : ::testing::Test {
    DemoServices& demo = DemoServices::shared();
    TempDir dir;
    std::shared_ptr<TestShell> shell = std::make_shared<TestShell>();
    std::mutex recordsMu;
    std::vector<RecordWrite> records;
    BlobTransfer t;

    void SetUp() override {
        // The simulator outlives each test, and a fault set without a "times" count keeps
        // applying, so leftovers of an earlier test would break this one's transfer and its
        // request counts.
        demo.reset();
        t.ctx = newJobContext();
        t.shell = shell;
        t.progressEvent = "DOWNLOAD_STREAM_img";
        t.logEvent = "DOWNLOAD_LOG_STREAM_img";
        t.targetPath = dir.file("blob.bin");
        t.logPath = dir.file("img.log");
        t.jobId = "job-1";
        // The pause after failed attempt n is n units, so a full run of six failures waits 5 *
        // (1+2+3+4+5+6) = 105 ms here instead of 21 s. Tests that measure or interrupt a pause set
        // their own unit.
        t.pauseUnit = std::chrono::milliseconds(5);
        // The cancel tests run the transfer on another thread, so the callback may append while
        // the test thread is active; every access to records takes this lock.
        t.writeRecord = [this](std::optional<std::int64_t> size, std::optional<std::int64_t> progress,
                               const std::string& jobId) {
            std::lock_guard lock(recordsMu);
            records.push_back({size, progress, jobId});
            return Status{};
        };
    }
    // Sets only the address. The path may carry a query or a fragment, which the token tests use.
    void blob(const std::string& path) { t.product.DownloadURL = demo.base() + path; }

    // The job log's texts, time stamps removed.
    std::vector<std::string> logLines() const {
        std::vector<std::string> out;
        for (const auto& line : splitLines(readFile(t.logPath))) {
            // Cuts at the first "] ", which closes the time stamp: "[stamp] [INFO] x" becomes
            // "[INFO] x", and the later bracket stays. A line without that mark is kept whole.
            auto close = line.find("] ");
            out.push_back(close == std::string::npos ? line : line.substr(close + 2));
        }
        return out;
    }
    std::vector<json> progressEvents() const {
        std::vector<json> out;
        // json::parse throws on malformed text, so reading the events also checks that each one is
        // valid JSON.
        for (const auto& e : shell->eventsNamed(t.progressEvent)) out.push_back(json::parse(e.text));
        return out;
    }
    // Reads the log from disk again on each call, so it can be polled while a transfer is running.
    bool logHas(const std::string& prefix) const {
        for (const auto& l : logLines())
            if (l.starts_with(prefix)) return true;
        return false;
    }
};

// The unit follows from the exact byte count and only then is the number rounded. 1048575 is one
// byte short of a mebibyte, so it stays in KB and rounds up to "1024.0 KB" rather than "1.0 MB".
// INT64_MAX, just under 2^63, divided by 2^60 gives "8.0 EB".
TEST(HumanizeBytes, UnitChosenBeforeRounding) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0 B"},       {512, "512 B"},         {1023, "1023 B"},          {1024, "1.0 KB"},
        {1536, "1.5 KB"}, {1048575, "1024.0 KB"}, {1048576, "1.0 MB"},       {10485760, "10.0 MB"},
        {-5, "-5 B"},     {1073741824, "1.0 GB"}, {1099511627776, "1.0 TB"}, {INT64_MAX, "8.0 EB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(humanizeBytes(bytes), text) << bytes;
}

// The arguments are current bytes, last reported bytes, current percent and last reported percent.
// Either 10485760 new bytes or 3 new points suffice; one byte less with only 2 points does not.
TEST(ProgressDue, TenMebibytesOrThreePoints) {
    EXPECT_TRUE(progressDue(10485760, 0, 2, 0));
    EXPECT_FALSE(progressDue(10485759, 0, 2, 0));
    EXPECT_TRUE(progressDue(1000, 0, 3, 0));
    // The last report is 20000001 bytes, one more than the current count, so the byte difference
    // is -1. Together with a rise of only 2 points, nothing is due.
    EXPECT_FALSE(progressDue(20000000, 10485760 + 9514241, 10, 8));
    EXPECT_TRUE(progressDue(5000, 4000, 53, 50));
}

TEST_F(Transfer, CopiesTheBlobWithProgressAndRecordWrites) {
    blob("/blob/test/sized/3000000.bin");
    ASSERT_TRUE(downloadPublicBlobWithResume(t).ok());
    EXPECT_EQ(readFile(t.targetPath), served("/blob/test/sized/3000000.bin"));
    auto lines = logLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "[INFO] Starting file download...");
    EXPECT_EQ(lines.back(), "File ended.");
    // Every event of the log channel is one stamped line with its line feed.
    auto logEvents = shell->eventsNamed(t.logEvent);
    ASSERT_EQ(logEvents.size(), lines.size());
    EXPECT_TRUE(logEvents.back().text.ends_with("] File ended.\n"));

    auto events = progressEvents();
    // A blob of 3000000 bytes never reaches the 10 MiB step, so each event here comes from the
    // three-point rule. That allows at most 33 events, and the test asks for at least 20 of them.
    ASSERT_GE(events.size(), 20u);
    int last = 0;
    for (const auto& e : events) {
        EXPECT_EQ(e["status"], "Processing");
        EXPECT_EQ(e["size"], 3000000);
        EXPECT_GE(e["percent"].get<int>() - last, 3);
        last = e["percent"];
        EXPECT_NE(e["message"].get<std::string>().find(" MB/s - "), std::string::npos);
        EXPECT_NE(e["message"].get<std::string>().find(" / 2.9 MB, "), std::string::npos) << e["message"];
    }
    std::lock_guard lock(recordsMu);
    // One record per event plus the opening one, which stores 0 bytes, 0 percent and the job id
    // before any progress is reported.
    ASSERT_EQ(records.size(), events.size() + 1);
    EXPECT_EQ(records[0].size, 0);
    EXPECT_EQ(records[0].progress, 0);
    EXPECT_EQ(records[0].jobId, "job-1");
    EXPECT_EQ(records.back().size, events.back()["current"].get<std::int64_t>());
    for (const auto& line : lines)
        if (line.starts_with("[INFO] ") && line.find("MB/s - Downloaded ") != std::string::npos) {
            EXPECT_NE(line.find(" from 2.9 MB ("), std::string::npos) << line;
        }
}

TEST_F(Transfer, AnAccessTokenInTheQueryIsNeverSent) {
    blob("/blob/test/sized/1000.bin?sv=2024&sig=SECRET-TOKEN#part");
    ASSERT_TRUE(downloadPublicBlobWithResume(t).ok());
    auto log = demo.requests("sized/1000");
    // Both requests must show the bare path: the query and the fragment are cut before the
    // properties are asked for, not only before the stream is opened.
    ASSERT_EQ(log.size(), 2u);  // properties, stream
    for (const auto& r : log) EXPECT_EQ(r["target"], "/blob/test/sized/1000.bin");
}

// The addresses fail at different stages: the container and blob form, the parsing, the client
// creation and the properties request. Each of these errors reaches the caller through the Status
// alone, as not even the job log has been created by then.
TEST_F(Transfer, AddressFailuresEndBeforeTheTargetIsTouched) {
    const std::pair<std::string, std::string> cases[] = {
        {demo.base() + "/onlycontainer", "Invalid URL format"},
        {demo.base(), "Invalid URL format"},
        {"no address at all", "Failed to parse URL: "},
        {"http://example.com/c/b", "Client creation failed: "},
        {demo.base() + "/blob/test/missing.bin", "Failed to retrieve properties: "},
    };
    for (const auto& [url, error] : cases) {
        t.product.DownloadURL = url;
        Status s = downloadPublicBlobWithResume(t);
        ASSERT_FALSE(s.ok()) << url;
        EXPECT_TRUE(s.error().text().starts_with(error)) << url << ": " << s.error().text();
        EXPECT_FALSE(fs::exists(t.targetPath)) << url;
        EXPECT_FALSE(fs::exists(t.logPath)) << url;
    }
}

TEST_F(Transfer, ADroppedConnectionIsResumedFromTheFileLength) {
    blob("/blob/test/sized/500000.bin");
    // The fault names GET, so the properties request still succeeds, and "times" 1 lets the second
    // stream run through. The transfer must then ask for the rest from byte 65536 on.
    demo.fault({{"match", "sized/500000"}, {"method", "GET"}, {"drop_after", 65536}, {"times", 1}});
    t.pauseUnit = std::chrono::milliseconds(1000);  // the real first pause
    ASSERT_TRUE(downloadPublicBlobWithResume(t).ok());
    // Taken before the served() calls below, whose own GETs would otherwise be counted among the
    // transfer's requests.
    auto gets = demo.settledRequests("sized/500000");

    const std::string expected = served("/blob/test/sized/500000.bin");
    auto digest = checkMD5(t.targetPath);
    ASSERT_TRUE(digest.ok());
    EXPECT_EQ(digest.value(), served("/blob/test/sized/500000.bin.md5"));
    EXPECT_EQ(readFile(t.targetPath).size(), expected.size());

    std::vector<std::string> errors;
    for (const auto& l : logLines())
        if (l.starts_with("[ERROR]") || l.starts_with("[INFO] Download interrupted")) errors.push_back(l);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_TRUE(errors[0].starts_with("[ERROR] Error during download process: ")) << errors[0];
    EXPECT_TRUE(errors[1].starts_with("[INFO] Download interrupted, retry attempt #1: ")) << errors[1];
    // The error line and the retry line must give the same reason, so both texts are compared
    // after their fixed prefixes are cut off.
    EXPECT_EQ(errors[0].substr(std::string("[ERROR] Error during download process: ").size()),
              errors[1].substr(std::string("[INFO] Download interrupted, retry attempt #1: ").size()));

    ASSERT_EQ(gets.size(), 3u);  // properties, the dropped stream, the resumed one
    EXPECT_EQ(gets[1]["bytes"], 65536);
    EXPECT_EQ(gets[2]["range"], "bytes=65536-");
    EXPECT_EQ(gets[2]["bytes"], 500000 - 65536);
    EXPECT_GE(gets[2]["time"].get<double>() - gets[1]["time"].get<double>(), 1.0) << "the first pause is a second";
}

TEST_F(Transfer, ContinuesAPartialFileWithoutFetchingItsBytesAgain) {
    const std::string whole = served("/blob/test/sized/10000000.bin");
    writeFile(t.targetPath, whole.substr(0, 5000000));
    blob("/blob/test/sized/10000000.bin");
    // Clears the GET made by served() above, so that the log holds just the properties request and
    // the one resumed stream.
    demo.reset();
    // Without a resumePath the transfer goes by the length of the existing file alone: it holds
    // 5000000 bytes, so the stream is requested from that offset.
    t.restart = false;
    ASSERT_TRUE(downloadPublicBlobWithResume(t).ok());
    EXPECT_EQ(readFile(t.targetPath), whole);
    auto gets = demo.settledRequests("sized/10000000");
    ASSERT_EQ(gets.size(), 2u);
    EXPECT_EQ(gets[1]["range"], "bytes=5000000-");
    EXPECT_EQ(gets[1]["bytes"], 5000000);
    // The first report counts from the file's 50 %, so it comes at 53 %.
    auto events = progressEvents();
    ASSERT_FALSE(events.empty());
    // The remaining 5000000 bytes are less than the 10 MiB step, so only the rise of three points
    // from 50 can trigger the first report.
    EXPECT_EQ(events.front()["percent"], 53);
}

TEST_F(Transfer, RestartDeletesAnExistingFileFirst) {
    // The old file is longer than the new blob and has other content, so both a missed deletion
    // and a missed truncation would show in the comparison.
    writeFile(t.targetPath, std::string(700000, 'x'));
    blob("/blob/test/sized/200000.bin");
    ASSERT_TRUE(downloadPublicBlobWithResume(t).ok());
    EXPECT_EQ(readFile(t.targetPath), served("/blob/test/sized/200000.bin"));
    auto info = shell->infoLines();
    EXPECT_NE(std::find(info.begin(), info.end(), "檔案存在，移除檔案"), info.end());
}

// A target as long as the announced blob is a finished transfer, not an interrupted one: no error
// is logged and the content stays as it was.
TEST_F(Transfer, AFileThatHoldsTheWholeBlobEndsAtOnce) {
    const std::string whole = served("/blob/test/sized/200000.bin");
    writeFile(t.targetPath, whole);
    t.restart = false;
    blob("/blob/test/sized/200000.bin");
    ASSERT_TRUE(downloadPublicBlobWithResume(t).ok());
    EXPECT_EQ(readFile(t.targetPath), whole);
    EXPECT_FALSE(logHas("[ERROR]"));
}

TEST_F(Transfer, AnEmptyBlobEndsAtTheFirstRead) {
    blob("/blob/test/empty.bin");
    ASSERT_TRUE(downloadPublicBlobWithResume(t).ok());
    EXPECT_TRUE(fs::exists(t.targetPath));
    EXPECT_EQ(fs::file_size(t.targetPath), 0u);
    // The log is compared in full, since an empty blob must give neither a retry nor a progress
    // line between the opening and the closing one.
    EXPECT_EQ(logLines(), (std::vector<std::string>{"[INFO] Starting file download...", "File ended."}));
    EXPECT_TRUE(progressEvents().empty());
}

TEST_F(Transfer, SixFailuresGiveTheFinalErrorAfterGrowingPauses) {
    blob("/blob/test/sized/1000.bin");
    // With no "times" count the fault hits each GET, while the properties request gets through.
    demo.fault({{"match", "sized/1000"}, {"method", "GET"}, {"status", 503}});
    Status s = downloadPublicBlobWithResume(t);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text(), "[ERROR] Exceeded maximum retry limit (5 attempts), operation failed.");
    int opens = 0;
    for (const auto& l : logLines())
        if (l.starts_with("[ERROR] Download process error: ")) ++opens;
    // The limit of 5 counts the retries, so there are six tries to open the stream in all. With
    // the properties request that makes the seven requests checked below.
    EXPECT_EQ(opens, 6);
    EXPECT_EQ(demo.requests("sized/1000").size(), 7u);
}

TEST_F(Transfer, TheRealPausesAddUpToTwentyOneSeconds) {
    blob("/blob/test/sized/1000.bin");
    demo.fault({{"match", "sized/1000"}, {"method", "GET"}, {"reset", true}});
    t.pauseUnit = std::chrono::milliseconds(1000);
    auto start = std::chrono::steady_clock::now();
    Status s = downloadPublicBlobWithResume(t);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(s.ok());
    // 1+2+3+4+5+6 = 21, so the sixth failure is also followed by its pause before the final error
    // is returned. The gaps between requests, checked below, cover only the first five pauses,
    // which add up to 15 s.
    EXPECT_GE(took, std::chrono::seconds(21));
    auto gets = demo.settledRequests("sized/1000");
    // Index 0 is the properties request, so gets[n] is attempt n. For n = 5 the gap between
    // gets[6] and gets[5] must be at least 4.95 s; the 0.05 s allows for clock differences.
    ASSERT_EQ(gets.size(), 7u);
    for (int n = 1; n < 6; ++n)  // the pause after attempt n is n seconds
        EXPECT_GE(gets[n + 1]["time"].get<double>() - gets[n]["time"].get<double>(), n - 0.05) << n;
}

TEST_F(Transfer, CancelMidStreamKeepsThePartialFile) {
    blob("/blob/test/sized/5000000.bin");
    demo.fault({{"match", "sized/5000000"}, {"method", "GET"}, {"stall_after", 1000000}});
    // The call blocks until the transfer ends, so it needs its own thread. If an ASSERT leaves the
    // test early, the future's destructor still waits for that thread, and the fixture members it
    // uses stay alive until then.
    auto result = std::async(std::launch::async, [&] { return downloadPublicBlobWithResume(t); });
    // Cancel once everything the stalled transfer sent is in the file (written
    // as it arrives): on a busy machine the first progress record can come well
    // before the last bytes before the stall are read.
    for (int i = 0; i < 6000; ++i) {
        // The target may not exist yet, and the overload without an error_code would throw then.
        // The loop gives up after 6000 * 10 ms, about a minute, and the checks below then fail
        // instead of hanging.
        std::error_code ec;
        if (fs::file_size(t.targetPath, ec) == 1000000u && !ec) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    t.ctx->raise();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "a stalled read sees the cancel";
    Status s = result.get();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text(), kContextCanceled);
    EXPECT_EQ(fs::file_size(t.targetPath), 1000000u);
    auto events = progressEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), json::parse(R"({"message":"Download cancelled","status":"Failed","percent":20,)"
                                         R"("current":1000000,"size":5000000})"));
    EXPECT_EQ(logLines().back(), "[INFO] Download cancelled by user");
    std::lock_guard lock(recordsMu);
    // The closing record keeps what the file really holds, 1000000 of 5000000 bytes or 20 percent,
    // and carries an empty job id in place of "job-1".
    EXPECT_EQ(records.back().size, 1000000);
    EXPECT_EQ(records.back().progress, 20);
    EXPECT_EQ(records.back().jobId, "");
}

TEST_F(Transfer, ACancelDuringAPauseTakesEffectAtOnce) {
    blob("/blob/test/sized/1000.bin");
    demo.fault({{"match", "sized/1000"}, {"method", "GET"}, {"status", 503}});
    // With a unit of one hour the first pause cannot run out within the 60 s wait below, so only
    // the cancel can end the transfer in time.
    t.pauseUnit = std::chrono::hours(1);
    auto result = std::async(std::launch::async, [&] { return downloadPublicBlobWithResume(t); });
    for (int i = 0; i < 6000 && !logHas("[ERROR] Download process error: "); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    t.ctx->raise();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(result.get().error().text(), kContextCanceled);
    EXPECT_EQ(progressEvents().back()["message"], "Download cancelled");
}

TEST_F(Transfer, AStallPastTheLowSpeedLimitIsRetried) {
    blob("/blob/test/sized/400000.bin");
    demo.fault({{"match", "sized/400000"}, {"method", "GET"}, {"stall_after", 100000}, {"times", 1}});
    // Shortens the time a silent stream is tolerated, so the stall ends as a retryable error after
    // about a second. The fault applies once, and the retry continues at byte 100000.
    t.client.limits.lowSpeedTime = std::chrono::seconds(1);
    ASSERT_TRUE(downloadPublicBlobWithResume(t).ok());
    EXPECT_EQ(readFile(t.targetPath), served("/blob/test/sized/400000.bin"));
    EXPECT_TRUE(logHas("[INFO] Download interrupted, retry attempt #1: "));
    // Index 2 is the resumed stream, after the properties request and the stalled one. The GET
    // from served() above comes later in the log and does not shift it.
    EXPECT_EQ(demo.requests("sized/400000")[2]["range"], "bytes=100000-");
}

TEST_F(Transfer, AWriteFailureIsNotRetried) {
    // Only the target lies in a missing folder; the log path remains usable. A local write error
    // is final, so the count below is one properties request and one stream.
    t.targetPath = dir.file("no-such-folder/blob.bin");
    blob("/blob/test/sized/1000.bin");
    Status s = downloadPublicBlobWithResume(t);
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.error().text().starts_with("[ERROR] Failed to write to file: ")) << s.error().text();
    EXPECT_EQ(demo.requests("sized/1000").size(), 2u);
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

// ---- bounded by the announced length

// A server whose properties announce one length and whose stream brings
// another: the file never holds more than announced, no event passes 100 %,
// and the transfer never ends as if it had the blob.
TEST_F(Transfer, TheFileNeverGrowsPastTheAnnouncedLength) {
    // headSwitch changes the length that is announced and getSwitch changes what the stream
    // brings, so each case makes the two disagree. In the first, 1000 bytes are announced and
    // 3000000 sent, and the file must stop at 1000.
    struct Case {
        const char* what;
        const char* blob;
        nlohmann::json headSwitch;  // on the properties request
        nlohmann::json getSwitch;   // on the streams (null: none)
        std::int64_t fileSize;
        std::string error;
    };
    const Case cases[] = {
        {"longer stream",
         "sized/3000000",
         {{"length", 1000}},
         nullptr,
         1000,
         "received more than the announced 1000 bytes"},
        {"endless stream",
         "sized/100000",
         nullptr,
         {{"endless", true}},
         100000,
         "received more than the announced 100000 bytes"},
        {"shorter stream",
         "sized/300000",
         {{"length", 500000}},
         nullptr,
         300000,
         "the stream ended after 300000 of the announced 500000 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        demo.reset();
        shell = std::make_shared<TestShell>();
        t.shell = shell;
        fs::remove(t.targetPath);
        fs::remove(t.logPath);
        const std::string path = std::string("/blob/test/") + c.blob + ".bin";
        // Fetched before the faults are set: this is a GET as well, and under the "endless" fault
        // it would not return the real content.
        const std::string whole = served(path);
        if (!c.headSwitch.is_null()) {
            nlohmann::json head = c.headSwitch;
            head["match"] = c.blob;
            head["method"] = "HEAD";
            demo.fault(head);
        }
        if (!c.getSwitch.is_null()) {
            nlohmann::json get = c.getSwitch;
            get["match"] = c.blob;
            get["method"] = "GET";
            demo.fault(get);
        }
        blob(path);
        Status s = downloadPublicBlobWithResume(t);
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error().text(), "[ERROR] Exceeded maximum retry limit (5 attempts), operation failed.");
        EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(t.targetPath)), c.fileSize);
        // Being short enough is not sufficient: what was kept over all the attempts must be the
        // exact beginning of the real blob, with nothing repeated or skipped at a resume.
        EXPECT_EQ(readFile(t.targetPath), whole.substr(0, static_cast<size_t>(c.fileSize)));
        EXPECT_FALSE(logHas("File ended."));
        EXPECT_TRUE(logHas("[ERROR] Error during download process: " + c.error)) << readFile(t.logPath);
        EXPECT_TRUE(logHas("[INFO] Download interrupted, retry attempt #1: " + c.error));
        for (const auto& e : progressEvents()) {
            EXPECT_LE(e["percent"].get<int>(), 100) << e;
            EXPECT_LE(e["current"].get<std::int64_t>(), e["size"].get<std::int64_t>()) << e;
        }
    }
}

// ---- the partial's record

TEST(ResumeRecord, ReadsBackWhatItWroteAndNothingElse) {
    TempDir d;
    // The address contains a space and the ETag its own quotes, so a value has to be read up to
    // the end of its line and not as a single word.
    const ResumeState state{"http://127.0.0.1:9/blob/a/b c.tar.gz", 1073741824, "\"0x8DB1\"",
                            "Tue, 14 Nov 2023 22:13:20 GMT"};
    writeFile(d.file("ok"), formatResumeState(state));
    ASSERT_TRUE(readResumeState(d.file("ok")).has_value());
    EXPECT_EQ(*readResumeState(d.file("ok")), state);
    // Empty validators and a length of 0 are still a well-formed record. Whether such a record
    // allows a resume is decided by continues(), not by the reader.
    const ResumeState bare{"http://h/c/b", 0, "", ""};
    writeFile(d.file("bare"), formatResumeState(bare));
    EXPECT_EQ(readResumeState(d.file("bare")), bare);

    const std::string good = formatResumeState(state);
    // Each entry breaks the format in one way, and a single defect must reject the whole record.
    // The 19-digit length would still fit a 64-bit integer, so it is refused for its number of
    // digits and not for an overflow.
    const std::pair<const char*, std::string> bad[] = {
        {"cut short", good.substr(0, good.size() - 5)},
        {"no final line feed", good.substr(0, good.size() - 1)},
        {"other header", "tarnwick partial download 2" + good.substr(good.find('\n'))},
        {"length not a number", "tarnwick partial download 1\naddress x\nlength 12a\netag \nlast-modified \n"},
        {"length too long",
         "tarnwick partial download 1\naddress x\nlength 1234567890123456789\netag \n"
         "last-modified \n"},
        {"fields out of order", "tarnwick partial download 1\nlength 1\naddress x\netag \nlast-modified \n"},
        {"extra line", good + "more 1\n"},
        {"empty", ""},
        {"huge", std::string(100000, 'x')},
    };
    for (const auto& [what, text] : bad) {
        writeFile(d.file("bad"), text);
        EXPECT_FALSE(readResumeState(d.file("bad")).has_value()) << what;
    }
    // A link is not followed, a folder is no record.
    fs::create_symlink(d.file("ok"), d.file("link"));
    // The link points to the valid record written above, so the refusal can only come from its
    // being a link.
    EXPECT_FALSE(readResumeState(d.file("link")).has_value());
    EXPECT_FALSE(readResumeState(d.path()).has_value());
    EXPECT_FALSE(readResumeState(d.file("missing")).has_value());
}

TEST(ResumeRecord, ContinuesOnlyTheSameBlobWithAValidator) {
    const ResumeState saved{"http://h/c/b", 100, "\"e1\"", "Tue, 14 Nov 2023 22:13:20 GMT"};
    ResumeState now = saved;
    EXPECT_TRUE(now.continues(saved));
    const std::pair<const char*, std::function<void(ResumeState&)>> changes[] = {
        {"other address", [](ResumeState& s) { s.address += "x"; }},
        {"other length", [](ResumeState& s) { s.length += 1; }},
        {"other ETag", [](ResumeState& s) { s.etag = "\"e2\""; }},
        {"other Last-Modified", [](ResumeState& s) { s.lastModified = "Wed, 15 Nov 2023 22:13:20 GMT"; }},
    };
    for (const auto& [what, change] : changes) {
        // Starts from a fresh copy each time, so exactly one field differs and each of the four is
        // shown to matter by itself.
        ResumeState other = saved;
        change(other);
        EXPECT_FALSE(other.continues(saved)) << what;
    }
    // Equal fields are not enough: with neither ETag nor Last-Modified, a record does not even
    // continue itself.
    const ResumeState noValidator{"http://h/c/b", 100, "", ""};
    EXPECT_FALSE(noValidator.continues(noValidator)) << "nothing tells that the blob stayed the same";
    EXPECT_EQ(resumeAddress("http://h/c/b.tar.gz?sv=1&sig=SECRET#x"), "http://h/c/b.tar.gz");
    EXPECT_EQ(resumeAddress("http://h/c/b#frag"), "http://h/c/b");
}

struct ResumedTransfer : Transfer {
    void SetUp() override {
        // The base must run first: it resets the simulator and fills in the context, the shell and
        // the paths of t. The resume path set afterwards makes the transfer keep a record beside
        // the target and compare it before continuing.
        Transfer::SetUp();
        t.resumePath = dir.file("blob.bin.partial");
        t.restart = false;
    }
};

TEST_F(ResumedTransfer, ContinuesAPartialOfTheSameBlobAndRecordsItFirst) {
    const std::string path = "/blob/test/archive/2000000.tar.gz";
    blob(path + "?sig=SECRET");
    const std::string whole = served(path);
    // Both faults match the stream requests. This one is used up by the first attempt, which
    // leaves 1200000 bytes, and the lasting 503 below then takes over for the retries.
    demo.fault({{"match", "archive/2000000"}, {"method", "GET"}, {"drop_after", 1200000}, {"times", 1}});
    // Every attempt fails but the first one's bytes stay: a network gone for good.
    demo.fault({{"match", "archive/2000000"}, {"method", "GET"}, {"status", 503}});
    ASSERT_FALSE(downloadPublicBlobWithResume(t).ok());
    ASSERT_EQ(fs::file_size(t.targetPath), 1200000u);
    auto saved = readResumeState(t.resumePath);
    ASSERT_TRUE(saved.has_value()) << "written before the first byte";
    EXPECT_EQ(saved->address, demo.base() + path) << "no query: no token on disk";
    EXPECT_EQ(saved->length, static_cast<std::int64_t>(whole.size()));
    EXPECT_FALSE(saved->etag.empty());

    // Lifts the lasting 503 and empties the request log, so the second run can succeed and is
    // counted alone. The target and its record stay on disk.
    demo.reset();
    shell = std::make_shared<TestShell>();
    t.shell = shell;
    fs::remove(t.logPath);
    {
        std::lock_guard lock(recordsMu);
        records.clear();
    }
    ASSERT_TRUE(downloadPublicBlobWithResume(t).ok());
    EXPECT_EQ(readFile(t.targetPath), whole);
    auto lines = logLines();
    ASSERT_GE(lines.size(), 2u);
    // 1200000 / 1048576 is about 1.14, shown as 1.1 MB. The total is taken from the served
    // content, as are the other expectations below, and not from the number in the blob's name.
    EXPECT_EQ(lines[1], "[INFO] Resuming at 1.1 MB of " + humanizeBytes(static_cast<std::int64_t>(whole.size())));
    auto gets = demo.settledRequests("archive/2000000");
    ASSERT_EQ(gets.size(), 2u);
    EXPECT_EQ(gets[1]["range"], "bytes=1200000-");
    EXPECT_EQ(gets[1]["bytes"].get<std::int64_t>(), static_cast<std::int64_t>(whole.size()) - 1200000);
    // The record shows what the file holds from the start, not 0.
    std::lock_guard lock(recordsMu);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.front().size, 1200000);
    EXPECT_EQ(records.front().progress, 1200000 * 100 / static_cast<std::int64_t>(whole.size()));
}

TEST_F(ResumedTransfer, APartialOfAnotherBlobStartsOver) {
    const std::string path = "/blob/test/archive/300000.tar.gz";
    blob(path);
    const std::string first = served(path);
    struct Case {
        const char* what;
        std::function<void()> change;
        // False where no usable record is found, whether it is missing or a link. The transfer
        // starts over in those cases too, but has nothing to call changed, so the message must be
        // absent.
        bool logged;  // a record was there to compare
    };
    const Case cases[] = {
        {"blob rewritten",
         [&] {
             demo.post("/_control/blob", {{"path", "test/archive/300000.tar.gz"}, {"revision", 2}});
         },
         true},
        {"record of another address",
         [&] {
             // The length equals that of the real blob, so the match cannot be refused on the
             // length; the address and the ETag differ.
             writeFile(t.resumePath, formatResumeState({demo.base() + "/blob/test/archive/1.tar.gz",
                                                        static_cast<std::int64_t>(first.size()), "\"x\"", ""}));
         },
         true},
        {"no record", [&] { fs::remove(t.resumePath); }, false},
        {"a record that is a link",
         [&] {
             // The record behind the link is still the right one for this blob, so a reader that
             // followed links would resume here.
             const std::string real = dir.file("elsewhere");
             fs::rename(t.resumePath, real);
             fs::create_symlink(real, t.resumePath);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Also undoes the rewrite of the first case, so each case builds its partial from the same
        // blob.
        demo.reset();
        fs::remove(t.targetPath);
        fs::remove(t.resumePath);
        // A partial of the served blob, recorded by a transfer that broke off.
        demo.fault({{"match", "archive/300000"}, {"method", "GET"}, {"drop_after", 100000}, {"times", 1}});
        demo.fault({{"match", "archive/300000"}, {"method", "GET"}, {"status", 503}});
        ASSERT_FALSE(downloadPublicBlobWithResume(t).ok());
        ASSERT_EQ(fs::file_size(t.targetPath), 100000u);
        c.change();
        // Clears only the request log and the faults, so that a blob rewritten by the change above
        // stays rewritten for the second run.
        demo.post("/_control/reset", {{"requests", true}, {"faults", true}});
        shell = std::make_shared<TestShell>();
        t.shell = shell;
        fs::remove(t.logPath);
        ASSERT_TRUE(downloadPublicBlobWithResume(t).ok());
        // Read after the transfer, because the first case has replaced the content. This GET is
        // the third request counted below.
        const std::string now = served(path);
        EXPECT_EQ(readFile(t.targetPath), now);
        EXPECT_EQ(logHas("[INFO] Blob changed since the partial download; starting over"), c.logged);
        EXPECT_FALSE(logHas("[INFO] Resuming at "));
        auto gets = demo.settledRequests("archive/300000.tar.gz$");
        ASSERT_EQ(gets.size(), 3u);  // properties, the whole blob, the check above
        // No range means the whole blob was requested from its first byte, although 100000 bytes
        // were already on disk.
        EXPECT_TRUE(gets[1]["range"].is_null());
        EXPECT_EQ(gets[1]["bytes"].get<size_t>(), now.size());
        auto saved = readResumeState(t.resumePath);
        // The new run must have replaced the record. In the link case this also shows that the
        // path is no longer a link, since the reader refuses links.
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ(saved->length, static_cast<std::int64_t>(now.size()));
        EXPECT_EQ(saved->address, demo.base() + path);
    }
}

}  // namespace
}  // namespace tarnwick
