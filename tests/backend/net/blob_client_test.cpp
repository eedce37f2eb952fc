// The anonymous blob client against the simulator's containers.
#include "net/blob_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "demo_services.h"
#include "net/http_client.h"

namespace tarnwick::net {
namespace {

using namespace tarnwick::testing;

// Collects the stream; stops on request.
struct Collector final : BlobStreamHandler {
    std::string bytes;
    bool wasOpened = false;
    // Lets a test check the upper bound on the size of a piece.
    size_t largestPiece = 0;
    // Answers proceed(), which a client can ask while no data arrives; atomic so that another
    // thread could clear it.
    std::atomic<bool> go{true};
    // With SIZE_MAX the stream is never stopped by its size.
    size_t stopAfter = SIZE_MAX;

    void opened() override { wasOpened = true; }
    bool proceed() override { return go.load(); }
    bool piece(std::string_view b) override {
        bytes.append(b);
        largestPiece = std::max(largestPiece, b.size());
        // The piece that reaches stopAfter is still stored before the answer turns to false, so
        // bytes can end up longer than the limit.
        return bytes.size() < stopAfter;
    }
};

// The simulator's pattern blob: byte i is the i % 65536-th of its block.
std::string servedBytes(const std::string& path) {
    // Fetches with perform rather than with the blob client, so the expected bytes do not depend
    // on the code under test. The simulator records this request too, which matters where a test
    // counts requests.
    Request r;
    r.url = DemoServices::shared().base() + path;
    auto response = perform(r);
    // Throws because the ASSERT macros work only in functions returning void; GoogleTest reports
    // the exception as a failure of the test.
    if (!response || response.value().status != 200) throw std::runtime_error("not served: " + path);
    return response.value().body;
}

TEST(BlobAddress, SplitsContainerAndBlobAndDropsQueryAndFragment) {
    struct Case {
        std::string url;
        bool ok;
        // Separates the two kinds of failure: true when the text is no URL at all, false when it
        // is a URL that lacks a container or blob part.
        bool malformed;
        std::string endpoint, container, blob;
    };
    // The first row drops the signature with the query, and the second decodes %20 in the blob
    // name. "/c/" parses with an empty blob, whereas "/onlycontainer", without the second slash,
    // is refused.
    const Case cases[] = {
        {"https://acct.blob.core.windows.net/images/a/b/c.tar.gz?sv=2024&sig=SECRET#frag", true, false,
         "https://acct.blob.core.windows.net", "images", "a/b/c.tar.gz"},
        {"http://127.0.0.1:8080/c/x%20y.bin", true, false, "http://127.0.0.1:8080", "c", "x y.bin"},
        {"http://[::1]:9/c/b", true, false, "http://[::1]:9", "c", "b"},
        {"http://127.0.0.1/c/", true, false, "http://127.0.0.1", "c", ""},
        {"http://127.0.0.1/onlycontainer", false, false, "", "", ""},
        {"http://127.0.0.1/", false, false, "", "", ""},
        {"http://127.0.0.1", false, false, "", "", ""},
        {"ht tp://bad address/c/b", false, true, "", "", ""},
        {"", false, true, "", "", ""},
    };
    for (const auto& c : cases) {
        // Starts as false, so the flag has to be set for a malformed address and left alone for
        // the others.
        bool malformed = false;
        auto r = parseBlobAddress(c.url, &malformed);
        EXPECT_EQ(r.ok(), c.ok) << c.url;
        EXPECT_EQ(malformed, c.malformed) << c.url;
        if (!r.ok()) {
            if (!c.malformed) {
                EXPECT_EQ(r.error().text(), "Invalid URL format") << c.url;
            }
            // A failed result has no value to compare.
            continue;
        }
        EXPECT_EQ(r.value().endpoint, c.endpoint) << c.url;
        EXPECT_EQ(r.value().container, c.container) << c.url;
        EXPECT_EQ(r.value().blob, c.blob) << c.url;
    }
}

TEST(BlobClient, RefusesPlainHttpBeyondLoopback) {
    EXPECT_FALSE(BlobClient::anonymous("http://example.com").ok());
    EXPECT_FALSE(BlobClient::anonymous("ftp://127.0.0.1").ok());
    EXPECT_TRUE(BlobClient::anonymous("https://example.com").ok());
    // Nothing needs to listen on the port: making a client opens no connection, and a dead address
    // shows up only at the first download.
    EXPECT_TRUE(BlobClient::anonymous("http://127.0.0.1:1").ok());
}

TEST(BlobClient, PropertiesGiveTheLengthAndMissingBlobsAnError) {
    auto& demo = DemoServices::shared();
    demo.reset();
    auto client = BlobClient::anonymous(demo.base());
    ASSERT_TRUE(client.ok());
    // The number in the path is the size of the blob that the simulator serves.
    auto p = client.value().properties("blob", "test/sized/123457.bin");
    ASSERT_TRUE(p.ok()) << p.error().text();
    EXPECT_EQ(p.value().contentLength, 123457);
    // A length of zero is a valid answer, not a sign of a missing blob.
    auto empty = client.value().properties("blob", "test/empty.bin");
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty.value().contentLength, 0);
    auto missing = client.value().properties("blob", "test/nothing.bin");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().text().find("404"), std::string::npos) << missing.error().text();
    // The answer to a HEAD request has no body, so the error code has to be taken from the
    // headers.
    EXPECT_NE(missing.error().text().find("BlobNotFound"), std::string::npos) << missing.error().text();
    auto log = demo.requests("nothing");
    // Exactly one request: a 404 is not retried.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["method"], "HEAD");
}

TEST(BlobClient, StreamsFromAnOffsetInPiecesOfAtMostTheBuffer) {
    auto& demo = DemoServices::shared();
    demo.reset();
    const std::string whole = servedBytes("/blob/test/sized/300001.bin");
    auto client = BlobClient::anonymous(demo.base());
    ASSERT_TRUE(client.ok());

    Collector all;
    auto r = client.value().download("blob", "test/sized/300001.bin", 0, all);
    EXPECT_EQ(r.end, BlobStreamEnd::Ended);
    EXPECT_EQ(all.bytes, whole);
    // At 32768 bytes a piece, the 300001 bytes take at least ten pieces.
    EXPECT_LE(all.largestPiece, 32768u);

    Collector tail;
    r = client.value().download("blob", "test/sized/300001.bin", 123456, tail);
    EXPECT_EQ(r.end, BlobStreamEnd::Ended);
    // Starting at 123456 leaves 176545 bytes, and the first one delivered must be the byte at that
    // offset.
    EXPECT_EQ(tail.bytes, whole.substr(123456));

    // From the very end: nothing to send, and that is no failure.
    Collector none;
    // The offset equals the length, so the server answers 416, as the log shows below. The client
    // reports that as a normal end, so resuming a complete file succeeds.
    r = client.value().download("blob", "test/sized/300001.bin", 300001, none);
    EXPECT_EQ(r.end, BlobStreamEnd::Ended);
    EXPECT_TRUE(none.bytes.empty());

    auto log = demo.requests("sized/300001");
    ASSERT_EQ(log.size(), 4u);  // the first fetch above, then the three streams
    // A start at offset 0 sends no Range header.
    EXPECT_TRUE(log[1]["range"].is_null());
    EXPECT_EQ(log[2]["range"], "bytes=123456-");
    EXPECT_EQ(log[3]["range"], "bytes=300001-");
    EXPECT_EQ(log[3]["status"], 416);
}

TEST(BlobClient, OpenAndReadFailuresAreTold) {
    auto& demo = DemoServices::shared();
    demo.reset();
    auto client = BlobClient::anonymous(demo.base());
    ASSERT_TRUE(client.ok());

    // The fault applies to one request, so the next download of the same blob meets only the fault
    // set for it.
    demo.fault({{"match", "sized/200000"}, {"status", 503}, {"times", 1}});
    Collector refused;
    auto r = client.value().download("blob", "test/sized/200000.bin", 0, refused);
    EXPECT_EQ(r.end, BlobStreamEnd::OpenFailed);
    ASSERT_TRUE(r.error);
    EXPECT_NE(r.error->text().find("503"), std::string::npos) << r.error->text();
    EXPECT_TRUE(refused.bytes.empty()) << "an error document is no part of the blob";

    // The connection breaks after 50000 bytes. They must all reach the handler, and the end must
    // differ from a refused open, since data has been delivered.
    demo.fault({{"match", "sized/200000"}, {"drop_after", 50000}, {"times", 1}});
    Collector broken;
    r = client.value().download("blob", "test/sized/200000.bin", 0, broken);
    EXPECT_EQ(r.end, BlobStreamEnd::ReadFailed);
    EXPECT_TRUE(broken.wasOpened);
    EXPECT_EQ(broken.bytes.size(), 50000u);

    auto down = BlobClient::anonymous("http://127.0.0.1:1");
    ASSERT_TRUE(down.ok());
    Collector nothing;
    r = down.value().download("blob", "x", 0, nothing);
    EXPECT_EQ(r.end, BlobStreamEnd::OpenFailed);
    // opened() is reserved for a stream that really began, so a refused connection must not call
    // it.
    EXPECT_FALSE(nothing.wasOpened);
}

TEST(BlobClient, AStalledStreamEndsAtTheLowSpeedLimitOrWhenTheHandlerSaysNo) {
    auto& demo = DemoServices::shared();
    demo.reset();
    BlobClientOptions quick;
    // One second instead of the default keeps the test short.
    quick.limits.lowSpeedTime = std::chrono::seconds(1);
    auto client = BlobClient::anonymous(demo.base(), quick);
    ASSERT_TRUE(client.ok());

    // Unlike drop_after, a stall leaves the connection open and silent, so only a limit or the
    // handler can end the download.
    demo.fault({{"match", "sized/200000"}, {"stall_after", 40000}, {"times", 1}});
    Collector stalled;
    auto r = client.value().download("blob", "test/sized/200000.bin", 0, stalled);
    EXPECT_EQ(r.end, BlobStreamEnd::ReadFailed);
    EXPECT_EQ(stalled.bytes.size(), 40000u);

    // Without a low-speed limit in reach, the handler's no ends the wait.
    auto patient = BlobClient::anonymous(demo.base());
    ASSERT_TRUE(patient.ok());
    demo.fault({{"match", "sized/200000"}, {"stall_after", 40000}, {"times", 1}});
    struct StopWhenStalled final : BlobStreamHandler {
        size_t got = 0;
        // Turns to false once the 40000 bytes before the stall are in. piece() keeps returning
        // true, so the stop has to come from proceed() being asked during the silence.
        bool proceed() override { return got < 40000; }
        bool piece(std::string_view b) override {
            got += b.size();
            return true;
        }
    } stopper;
    r = patient.value().download("blob", "test/sized/200000.bin", 0, stopper);
    // A stop wished by the handler is told apart from a read failure.
    EXPECT_EQ(r.end, BlobStreamEnd::Stopped);
    EXPECT_EQ(stopper.got, 40000u);
}

}  // namespace
}  // namespace tarnwick::net
