/*
 * Exercises perform, which runs one HTTP exchange and returns a response or an error, together
 * with the address check and the percent encoding beside it. Most tests talk to the shared
 * simulator, whose faults and records outlast a single test, so those that set faults or count
 * records reset it first. Redirect chains and connections that get no answer come from small
 * loopback servers defined here. An HTTP error status is still a response; errors stand for
 * refused addresses, transport failures and exceeded limits, and the bodyFailed flag tells whether
 * the headers had already arrived.
 */
#include "net/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "demo_services.h"

namespace tarnwick::net {
namespace {

using namespace tarnwick::testing;

// A loopback server with canned answers by request path, for the shapes the
// simulator has no reason to offer (redirect chains). Records request heads.
class CannedServer {
public:
    explicit CannedServer(std::map<std::string, std::string> answers) : answers_(std::move(answers)) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays zero, so the kernel picks a free one and getsockname reads it back below.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 16) != 0)
            throw std::runtime_error("canned server");
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Started last, because serve() uses the listening socket and the port. The socket already
        // listens, so a client may connect as soon as the constructor returns.
        thread_ = std::thread([this] { serve(); });
    }
    ~CannedServer() {
        stop_ = true;
        // Wakes the thread from a blocked accept4, which then fails and ends serve(); on Linux,
        // closing the descriptor alone would not wake it.
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        // The thread uses the members, so it has to end before they are destroyed.
        thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // Returns a copy made under the lock, as the server thread may still be appending.
    std::vector<std::string> heads() const {
        std::lock_guard l(mu_);
        return heads_;
    }

private:
    void serve() {
        // Serves one connection at a time and one request on each, so heads_ lists the requests in
        // the order they came.
        while (!stop_) {
            int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            std::string request;
            char buf[4096];
            // A head may arrive in several reads, so this collects until the blank line that ends
            // it, or until the peer closes.
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = read(c, buf, sizeof buf);
                if (n <= 0) break;
                request.append(buf, static_cast<size_t>(n));
            }
            std::string head = request.substr(0, request.find("\r\n\r\n"));
            // Read a body announced by Content-Length, so the client sees a clean exchange.
            auto cl = head.find("Content-Length: ");
            if (cl != std::string::npos) {
                // 16 is the length of "Content-Length: "; stoul stops at the line end behind the
                // digits.
                size_t want = std::stoul(head.substr(cl + 16));
                // Part of the body may have come with the head. The 4 is the blank line's
                // "\r\n\r\n": if a body of "data" arrived in the same read, have is already 4 and
                // nothing more is read.
                size_t have = request.size() - head.size() - 4;
                while (have < want) {
                    ssize_t n = read(c, buf, sizeof buf);
                    if (n <= 0) break;
                    have += static_cast<size_t>(n);
                }
            }
            {
                // Recorded before the answer is written, so a test whose perform has returned
                // finds the request in heads().
                std::lock_guard l(mu_);
                heads_.push_back(head);
            }
            // Takes the text between the first two spaces: "GET /a HTTP/1.1" gives "/a".
            std::string path = head.substr(head.find(' ') + 1);
            path = path.substr(0, path.find(' '));
            auto it = answers_.find(path);
            std::string answer =
                it != answers_.end() ? it->second : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
            // The answers are passed to the constructor before the port is known, so they carry
            // {PORT}, six characters, which is filled in here. Use it only in headers: in a body
            // the replacement would change the length that Content-Length announces.
            for (size_t at; (at = answer.find("{PORT}")) != std::string::npos;)
                answer.replace(at, 6, std::to_string(port_));
            ssize_t w = write(c, answer.data(), answer.size());
            (void)w;
            close(c);
        }
    }

    std::map<std::string, std::string> answers_;
    int fd_ = -1;
    int port_ = 0;
    // Set by the destructor while the server thread reads it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    // Mutable so that the const heads() can lock it.
    mutable std::mutex mu_;
    std::vector<std::string> heads_;
};

// The redirect has a body of its own, so a client that kept the bodies of intermediate hops would
// return "moved" in front of the final one.
std::string redirect(int code, const std::string& location) {
    return "HTTP/1.1 " + std::to_string(code) + " Moved\r\nLocation: " + location +
           "\r\nContent-Length: 5\r\n\r\nmoved";
}

Request get(std::string url, std::string method = "GET") {
    Request r;
    r.url = std::move(url);
    r.method = std::move(method);
    return r;
}

std::string ok(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(HttpAddress, PlainHttpOnlyForLoopback) {
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://dev.azure.com/x", true},
        {"https://10.0.0.1/x", true},
        {"http://127.0.0.1:8080/x", true},
        {"http://127.42.0.9/x", true},
        {"http://localhost/x", true},
        {"http://LOCALHOST:1/x", true},
        {"http://[::1]:9/x", true},
        {"http://example.com/x", false},
        {"http://10.0.0.1/x", false},
        {"http://128.0.0.1/x", false},
        {"http://127.0.0.1.example.com/x", false},
        {"http://localhost.example.com/x", false},
        {"ftp://127.0.0.1/x", false},
        {"file:///etc/passwd", false},
        {"not a url", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(checkAddress(c.url).ok(), c.allowed) << c.url;
    EXPECT_EQ(checkAddress("http://example.com/x").error().text(),
              "refusing plain http to example.com: https is required");
}

TEST(HttpAddress, PercentEncodingOfValues) {
    EXPECT_EQ(percentEncode("feature/a&b c#d?e=f+g%"), "feature%2Fa%26b%20c%23d%3Fe%3Df%2Bg%25");
    // With the second argument set, slashes survive, so a whole path can be encoded at once.
    EXPECT_EQ(percentEncode("/dir/a&b c.sh", true), "/dir/a%26b%20c.sh");
    EXPECT_EQ(percentEncode("Az09-._~"), "Az09-._~");
    // Encoding works byte by byte, so a character of two UTF-8 bytes becomes two escapes.
    EXPECT_EQ(percentEncode("\xc3\xa9"), "%C3%A9");
}

TEST(HttpClient, GetPostAndOneHeaderAgainstTheSimulator) {
    auto& demo = DemoServices::shared();
    demo.reset();

    auto got = perform(get(demo.base() + "/update/version.txt"));
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(got.value().status, 200);
    EXPECT_EQ(got.value().statusText, "200 OK");
    EXPECT_EQ(got.value().body, "v1.1.0");

    auto missing = perform(get(demo.base() + "/update/nothing.txt"));
    // A 404 is a completed exchange, so callers have to check the status as well as ok().
    ASSERT_TRUE(missing.ok());
    EXPECT_EQ(missing.value().status, 404);
    EXPECT_EQ(missing.value().statusText, "404 Not Found");

    Request post = get(demo.base() + "/api/bsp-ga-relay", "POST");
    post.body = std::string(5000, 'x');  // large enough that a client might ask to continue
    post.headers = {{"Content-Type", "application/json"}};
    auto posted = perform(post);
    ASSERT_TRUE(posted.ok()) << posted.error().text();
    EXPECT_EQ(posted.value().status, 200);
    auto relay = demo.get("/_control/relay");
    // Exactly one event: the large body must be neither lost nor sent twice.
    ASSERT_EQ(relay["count"], 1);
    EXPECT_EQ(relay["events"][0]["content_type"], "application/json");
    EXPECT_EQ(relay["events"][0]["body"], std::string(5000, 'x'));
}

TEST(HttpClient, SinkReceivesTheBodyInPiecesAndCanStopIt) {
    auto& demo = DemoServices::shared();
    std::string collected;
    long seen = 0;
    Request sized = get(demo.base() + "/blob/test/sized/300000.bin");
    // The sink is given the status with each piece, so it can tell a wanted body from an error
    // page.
    sized.sink = [&](long status, std::string_view piece) {
        seen = status;
        collected.append(piece);
        return true;
    };
    auto r = perform(sized);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(seen, 200);
    EXPECT_EQ(collected.size(), 300000u);
    // What went to the sink is not collected a second time.
    EXPECT_TRUE(r.value().body.empty());
    EXPECT_EQ(r.value().header("content-length"), "300000");

    // Refusing the first piece makes perform fail, even though the server did nothing wrong.
    sized.sink = [](long, std::string_view) { return false; };
    auto stopped = perform(sized);
    ASSERT_FALSE(stopped.ok());
    EXPECT_NE(stopped.error().text().find("aborted"), std::string::npos);
}

TEST(HttpClient, TransportFailuresAreErrors) {
    // Nothing listens on port 1 of the loopback.
    bool bodyFailed = true;
    // bodyFailed starts as true, so the check below shows that perform clears it when the
    // connection was never made.
    auto refused = perform(get("http://127.0.0.1:1/x"), &bodyFailed);
    ASSERT_FALSE(refused.ok());
    EXPECT_FALSE(bodyFailed);
    // rfind from position 0 can match only at the start, so this tests the prefix and leaves the
    // reason behind it open.
    EXPECT_EQ(refused.error().text().rfind("Get \"http://127.0.0.1:1/x\": ", 0), 0u) << refused.error().text();

    auto plain = perform(get("http://example.com/x"));
    ASSERT_FALSE(plain.ok());
    // The refusal from checkAddress is wrapped in the same "Get" and URL prefix as a network
    // error.
    EXPECT_EQ(plain.error().text(),
              "Get \"http://example.com/x\": refusing plain http to example.com: https is required");

    // A connection closed in the middle of the body.
    auto& demo = DemoServices::shared();
    demo.reset();
    demo.fault({{"match", "^/update/RELEASE_NOTE.txt"}, {"drop_after", 20}});
    // The flag is false from the first request and has to turn true here, since the break comes
    // after the headers.
    auto cut = perform(get(demo.base() + "/update/RELEASE_NOTE.txt"), &bodyFailed);
    ASSERT_FALSE(cut.ok());
    EXPECT_TRUE(bodyFailed);
}

TEST(HttpClient, WholeExchangeTimeOut) {
    auto& demo = DemoServices::shared();
    demo.reset();
    demo.fault({{"match", "^/update/version.txt"}, {"delay", 20}});
    Request slow = get(demo.base() + "/update/version.txt");
    // The default low-speed limit takes 60 seconds of silence, so at 300 milliseconds this
    // time-out is what ends the exchange.
    slow.timeout = std::chrono::milliseconds(300);
    auto r = perform(slow);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().text().find("timed out"), std::string::npos) << r.error().text();
}

TEST(HttpClient, RedirectsAreFollowedAndEveryHopIsChecked) {
    // The chain from /a uses a relative Location first and an absolute one second, and both must
    // be resolved.
    CannedServer server({
        {"/a", redirect(302, "/b")},
        {"/b", redirect(301, "http://127.0.0.1:{PORT}/c")},
        {"/c", ok("landed")},
        {"/post", redirect(303, "/c")},
        {"/keep", redirect(307, "/c")},
        {"/away", redirect(302, "http://example.com/stolen")},
        {"/loop", redirect(302, "/loop")},
    });
    auto r = perform(get(server.url("/a")));
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r.value().status, 200);
    EXPECT_EQ(r.value().body, "landed");  // no redirect body mixed in
    // The response tells where the chain ended, not the address first asked for.
    EXPECT_EQ(r.value().effectiveUrl, server.url("/c"));

    // 303 turns a POST into a GET without body; 307 repeats it with its body.
    Request post = get(server.url("/post"), "POST");
    post.body = "data";
    ASSERT_TRUE(perform(post).ok());
    post.url = server.url("/keep");
    ASSERT_TRUE(perform(post).ok());
    auto heads = server.heads();
    // Three requests for /a, /b and /c, then two each for /post and /keep, so the POST tests begin
    // at index 3.
    ASSERT_EQ(heads.size(), 7u);
    EXPECT_EQ(heads[3].substr(0, 10), "POST /post");
    EXPECT_EQ(heads[4].substr(0, 6), "GET /c");
    EXPECT_EQ(heads[5].substr(0, 10), "POST /keep");
    EXPECT_EQ(heads[6].substr(0, 7), "POST /c");
    // The four bytes of "data" are announced again on the second hop.
    EXPECT_NE(heads[6].find("Content-Length: 4"), std::string::npos);

    // A hop to plain http elsewhere is refused before it is contacted.
    auto away = perform(get(server.url("/away")));
    ASSERT_FALSE(away.ok());
    EXPECT_NE(away.error().text().find("refusing plain http to example.com"), std::string::npos);

    // /loop points to itself, so only the cap on redirects can end the exchange.
    auto loop = perform(get(server.url("/loop")));
    ASSERT_FALSE(loop.ok());
    EXPECT_NE(loop.error().text().find("stopped after 10 redirects"), std::string::npos);
}

// ---- limits

struct Outcome {
    Result<Response> response;
    // Kept beside the response because perform reports it through a pointer, which here points
    // into the worker thread.
    bool bodyFailed;
};

// Runs the request on a thread of its own and waits for its end, at most two
// minutes: an exchange the limits do not end would never end at all, and the
// test must fail rather than hang. The thread is left to the process then.
// A thread that ended in time is joined: the TLS library frees its per-thread
// state only as the thread exits, and a process that ends while the thread is
// still exiting shows that state as a leak.
std::optional<Outcome> performWithin(const Request& request) {
    // Shared with the worker, as is the copied request, because the worker may outlive this call
    // after a time-out.
    auto done = std::make_shared<std::promise<Outcome>>();
    auto future = done->get_future();
    std::thread worker([request, done] {
        bool bodyFailed = false;
        auto r = perform(request, &bodyFailed);
        done->set_value(Outcome{std::move(r), bodyFailed});
    });
    if (future.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
        // Destroying a thread that is still joinable would terminate the whole process, so it has
        // to be detached before returning.
        worker.detach();
        return std::nullopt;
    }
    worker.join();
    return future.get();
}

TEST(HttpLimits, DefaultsSuitTheOutsideServices) {
    Limits d;
    EXPECT_EQ(d.connectTimeout, std::chrono::seconds(15));
    EXPECT_EQ(d.lowSpeedBytes, 1);
    EXPECT_EQ(d.lowSpeedTime, std::chrono::seconds(60));
    // 64 shifted by 20 is 67108864 bytes, or 64 MiB.
    EXPECT_EQ(d.maxBodyBytes, size_t{64} << 20);
    // A request that sets nothing gets the same limits.
    EXPECT_EQ(Request{}.limits.lowSpeedTime, d.lowSpeedTime);
}

TEST(HttpLimits, PeerThatStopsSendingEndsTheExchangeWithAClearError) {
    auto& demo = DemoServices::shared();
    struct Case {
        const char* what;
        nlohmann::json fault;
        bool sink;
        // False only when no headers arrived. The second case stalls after 0 bytes of body and
        // still counts as a body failure, because its headers were complete.
        bool bodyFailed;
    } cases[] = {
        {"no answer at all", {{"hang", true}}, false, false},
        {"headers, then silence", {{"stall_after", 0}}, false, true},
        {"part of the body, then silence", {{"stall_after", 70000}}, false, true},
        {"part of the body into a sink, then silence", {{"stall_after", 70000}}, true, true},
    };
    const std::string url = demo.base() + "/blob/test/sized/300000.bin";
    for (const auto& c : cases) {
        demo.reset();
        // Copied because the cases are const here and the match has to be added.
        auto fault = c.fault;
        fault["match"] = "sized/300000";
        demo.fault(fault);
        Request r = get(url);
        r.limits.lowSpeedTime = std::chrono::seconds(1);
        // Shared with the request's thread, which may outlive this scope when the test fails.
        auto sunk = std::make_shared<std::atomic<size_t>>(0);
        // The comma expression adds the size and then returns true, so the sink never stops the
        // transfer itself.
        if (c.sink) r.sink = [sunk](long, std::string_view piece) { return (*sunk += piece.size(), true); };

        auto got = performWithin(r);
        // Has to come before the ASSERT, which leaves the test at once when the exchange did not
        // end.
        if (!got) demo.reset();  // releases the held request
        ASSERT_TRUE(got) << c.what << ": the exchange did not end";
        ASSERT_FALSE(got->response.ok()) << c.what;
        // The wording identifies the low-speed limit; a connect or whole-exchange time-out would
        // read differently.
        EXPECT_TRUE(got->response.error().text().starts_with("Get \"" + url + "\": Operation too slow. "))
            << c.what << ": " << got->response.error().text();
        EXPECT_EQ(got->bodyFailed, c.bodyFailed) << c.what;
        if (c.sink) {
            // All bytes sent before the silence reach the sink, although the exchange fails.
            EXPECT_EQ(sunk->load(), 70000u);
        }
    }
}

// A listener that never accepts, with its queue of pending connections full:
// the kernel drops further connection requests, so a connect gets no answer.
class FullListener {
public:
    FullListener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A backlog of 0 keeps the queue as small as the kernel allows, so a few connections fill
        // it.
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 0) != 0)
            throw std::runtime_error("full listener");
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        for (int i = 0; i < 4; ++i) {
            // Non-blocking, because a connect that gets no answer would otherwise hold up the
            // constructor. The return value is ignored, since a connect still in progress reports
            // an error as well.
            int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            (void)connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            fillers_.push_back(c);
        }
    }
    ~FullListener() {
        for (int c : fillers_) close(c);
        close(fd_);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

TEST(HttpLimits, ConnectionThatIsNeverAnsweredTimesOut) {
    FullListener listener;
    Request r = get(listener.url("/x"));
    // Far below the default of 15 seconds, and well inside the two minutes that performWithin
    // waits.
    r.limits.connectTimeout = std::chrono::milliseconds(500);
    auto got = performWithin(r);
    ASSERT_TRUE(got) << "the connect did not end";
    ASSERT_FALSE(got->response.ok());
    // No connection was made, so the failure cannot belong to a body.
    EXPECT_FALSE(got->bodyFailed);
    const std::string& text = got->response.error().text();
    EXPECT_TRUE(text.starts_with("Get \"" + listener.url("/x") + "\": ")) << text;
    // libcurl words it by where the wait ended: "Connection timed out after
    // 500 milliseconds", "Connection timeout after 500 ms", "Timeout was reached".
    EXPECT_TRUE(contains(text, "Timeout was reached") || contains(text, "timed out") || contains(text, "timeout after"))
        << text;
}

TEST(HttpLimits, CollectedBodiesAreCappedBodiesForASinkAreNot) {
    auto& demo = DemoServices::shared();
    demo.reset();
    struct Case {
        size_t size;
        size_t cap;
        // The message gives the cap in MiB when it is a whole number of them, as with 1 << 20, and
        // in bytes otherwise, as with 100000. The third case shows that a body exactly as large as
        // the cap is accepted.
        const char* error;  // null: fetched whole
    } cases[] = {
        {300000, 100000, "response body larger than 100000 bytes"},
        {2u << 20, 1u << 20, "response body larger than 1 MiB"},
        {300000, 300000, nullptr},
        {300000, 0, nullptr},  // no cap
    };
    for (const auto& c : cases) {
        const std::string url = demo.base() + "/blob/test/sized/" + std::to_string(c.size) + ".bin";
        Request r = get(url);
        r.limits.maxBodyBytes = c.cap;
        bool bodyFailed = false;
        auto got = perform(r, &bodyFailed);
        if (c.error) {
            ASSERT_FALSE(got.ok()) << c.size << " over " << c.cap;
            EXPECT_EQ(got.error().text(), "Get \"" + url + "\": " + c.error);
            // The size is exceeded while the body is being read, so this counts as a body failure.
            EXPECT_TRUE(bodyFailed);
        } else {
            ASSERT_TRUE(got.ok()) << got.error().text();
            EXPECT_EQ(got.value().body.size(), c.size);
        }
    }
    Request streamed = get(demo.base() + "/blob/test/sized/300000.bin");
    // The cap covers only what perform collects itself. The sink receives 300 times as much here
    // and the exchange still succeeds, so a sink has to keep its own limit if it needs one.
    streamed.limits.maxBodyBytes = 1000;
    size_t sunk = 0;
    streamed.sink = [&](long, std::string_view piece) { return (sunk += piece.size(), true); };
    ASSERT_TRUE(perform(streamed).ok());
    EXPECT_EQ(sunk, 300000u);
}

}  // namespace
}  // namespace tarnwick::net
