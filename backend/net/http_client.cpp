/*
 * Carries out an HTTP exchange as a chain of hops on one libcurl handle. perform checks the
 * address, lets runHop send a single request, and then either returns the final answer or lets
 * followRedirect adjust method and body before going round again with the new address. During a
 * hop the libcurl callbacks onHeader and onBody fill a Hop on runHop's stack, and runHop turns its
 * flags and libcurl's result into an answer, a next address or an error. Handle and deadline are
 * shared by all hops, so connections can be reused and redirects do not extend the time allowed.
 */
#include "net/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <memory>

#include "net/curl_handle.h"

namespace tarnwick::net {
namespace {

using Clock = std::chrono::steady_clock;
using curl::applyLimits;
using curl::EasyDeleter;
using curl::globalInit;
using curl::SlistDeleter;
using curl::UrlDeleter;
using CurlString = curl::String;
// Compared with the hops already made: nine redirects are followed, and a tenth redirect answer
// ends the exchange, so at most ten requests go out.
constexpr int kMaxRedirects = 10;

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char holding a byte above 127 can have.
std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Also strips the CR LF that libcurl leaves on header lines. For text that is all blanks the first
// loop brings b up to e, and the result is empty.
std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

// An unlisted code gives an empty text, and statusTextOf then shows the number alone.
const char* reasonPhrase(long code) {
    switch (code) {
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 204: return "No Content";
        case 206: return "Partial Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 412: return "Precondition Failed";
        case 416: return "Requested Range Not Satisfiable";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return "";
    }
}

// 300 and 304 are left out, so they reach the caller as ordinary final answers.
bool isRedirectStatus(long code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

// State of one hop, shared with the libcurl callbacks.
struct Hop {
    // The callbacks need the handle to ask for the status of the response being received.
    CURL* handle = nullptr;
    const Request* request = nullptr;
    Response response;
    // Trimmed status line of the latest response; a final answer overwrites that of an interim
    // one.
    std::string statusLine;
    bool aborted = false;      // the sink asked to stop
    bool tooLarge = false;     // the collected body would pass the cap
    bool headersDone = false;  // of a final (not 1xx) answer

    // Zero until a status line has arrived, as code keeps its initial value or libcurl reports
    // none yet.
    long statusNow() const {
        long code = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }
    // A redirect status without a Location header leads nowhere, so it counts as a final answer
    // and its body is kept. The result is meaningful once the headers are in, which holds whenever
    // onBody runs.
    bool willRedirect() const { return isRedirectStatus(statusNow()) && !response.header("location").empty(); }
};

// libcurl passes one header line per call, without a terminating zero. A return value other than
// the full length would make it fail the transfer, so lines that are ignored still report their
// full size.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new response begins (an interim 100 Continue may come first).
        hop->statusLine = trim(line);
        // Headers of an interim response must not mix with those of the final one, where a stale
        // value could be found first.
        hop->response.headers.clear();
        hop->headersDone = false;
        return size * count;
    }
    // The blank line ends a header block; it arrives as CR LF, hence the trim.
    if (trim(line).empty()) {
        long code = hop->statusNow();
        // After "100 Continue" this stays false, after 200 or 404 it becomes true. runHop uses it
        // to tell a failure in the body from an earlier one.
        hop->headersDone = code >= 200;
        return size * count;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos)
        hop->response.headers.emplace_back(lower(trim(line.substr(0, colon))), trim(line.substr(colon + 1)));
    return size * count;
}

// Called as often as pieces arrive. Any failure is signalled by CURL_WRITEFUNC_ERROR, and the flag
// set beforehand lets runHop name the real reason instead of libcurl's general write error.
size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    size_t n = size * count;
    if (hop->willRedirect()) return n;  // the body of a hop we leave is dropped
    if (hop->request->sink) {
        if (!hop->request->sink(hop->statusNow(), std::string_view(data, n))) {
            hop->aborted = true;
            return CURL_WRITEFUNC_ERROR;
        }
        return n;
    }
    size_t cap = hop->request->limits.maxBodyBytes;
    // Compares with the room left rather than adding sizes, so the sum cannot overflow; std::min
    // keeps the unsigned subtraction from going below zero. With a cap of 100 and 90 bytes stored,
    // a piece of 10 is accepted and one of 11 is refused whole.
    if (cap > 0 && n > cap - std::min(cap, hop->response.body.size())) {
        hop->tooLarge = true;
        return CURL_WRITEFUNC_ERROR;
    }
    hop->response.body.append(data, n);
    return n;
}

std::string statusTextOf(long code, const std::string& statusLine) {
    // "HTTP/1.1 404 Not Found" -> "404 Not Found"; HTTP/2 has no reason phrase.
    std::string reason;
    // The text after the second space is the reason. "HTTP/2 200" has one space, so the reason
    // stays empty and the table supplies "OK", giving "200 OK".
    auto first = statusLine.find(' ');
    if (first != std::string::npos) {
        auto second = statusLine.find(' ', first + 1);
        if (second != std::string::npos) reason = trim(statusLine.substr(second + 1));
    }
    if (reason.empty()) reason = reasonPhrase(code);
    std::string text = std::to_string(code);
    if (!reason.empty()) text += " " + reason;
    return text;
}

// "64 MiB", or the bytes when that is not a whole number of MiB.
std::string sizeText(size_t bytes) {
    constexpr size_t kMiB = size_t{1} << 20;
    // 67108864 bytes become "64 MiB", while 1572864, one and a half MiB, stays "1572864 bytes"
    // rather than being rounded.
    if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// "Get", "Post": the method as error texts name it.
std::string methodName(const std::string& method) { return method.substr(0, 1) + lower(method.substr(1)); }

// The parts of a request that a redirect may change, kept apart from the caller's Request, which
// stays constant. Code for a hop must read method and body from here.
struct HopSetup {
    std::string method;
    std::optional<std::string> body;
};

// libcurl does not copy the data given as CURLOPT_POSTFIELDS, so the setup must outlive the
// transfer; perform holds it across all hops.
void applyMethod(CURL* h, const HopSetup& s) {
    if (s.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (s.method == "GET" && !s.body) {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (s.method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
    } else {
        // Takes the other verbs and also a GET with a body: the post fields set below make libcurl
        // send the body, and this option keeps the verb as given.
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, s.method.c_str());
    }
    if (s.body) {
        // The explicit size lets a body contain zero bytes; otherwise libcurl would measure it
        // with strlen.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(s.body->size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, s.body->data());
    } else if (s.method == "POST") {
        // A POST without fields would make libcurl fetch the body through its read callback, by
        // default from standard input. An explicit empty body avoids that.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    }
}

// libcurl keeps a pointer to this list and does not copy it, so the caller must hold the result
// until the transfer is over.
std::unique_ptr<curl_slist, SlistDeleter> headerList(const Request& request, bool closeAfter) {
    std::unique_ptr<curl_slist, SlistDeleter> list;
    auto add = [&](const std::string& line) {
        // Appending returns the list's head, or null when nothing could be added.
        if (curl_slist* head = curl_slist_append(list.get(), line.c_str())) {
            (void)list.release();
            // The head is normally the pointer already owned. Without the release before it, reset
            // would free the list and then keep the dangling pointer.
            list.reset(head);
        }
    };
    for (const auto& [name, value] : request.headers) add(name + ": " + value);
    add("Expect:");  // no 100-continue round trip for larger bodies
    if (closeAfter) add("Connection: close");
    return list;
}

// How one hop ended: the final answer, or the address of the next hop.
struct HopEnd {
    // Set for a final answer; when it is empty, location holds the next address and status tells
    // followRedirect how to repeat the request.
    std::optional<Response> final;
    long status = 0;
    std::string location;
};

using Deadline = std::optional<Clock::time_point>;

// One request and its answer on `h`, nothing followed. Errors are the bare
// reason; the caller names the request.
Result<HopEnd> runHop(CURL* h, const Request& request, const HopSetup& setup, const std::string& url,
                      const Deadline& deadline, bool* bodyFailed) {
    // The handle points at this hop's locals (error buffer, header list, the
    // callbacks' state): it forgets them when the hop ends. A reset keeps the
    // connection cache.
    struct Forget {
        CURL* h;
        ~Forget() { curl_easy_reset(h); }
    } forget{h};
    curl_easy_reset(h);
    Hop hop;
    hop.handle = h;
    hop.request = &request;
    // Starts empty so that, after a failure, an untouched buffer can be told from a message
    // written by libcurl.
    char errbuf[CURL_ERROR_SIZE] = {0};
    // With a sink no body is collected, and a HEAD answer may announce a length without sending a
    // body, so in both cases comparing the lengths would fail a good answer.
    const bool exactLength = request.exactLength && !request.sink && setup.method != "HEAD";
    auto headers = headerList(request, exactLength);

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for time-outs, which would disturb a program with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // followed by the caller, each hop checked
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 requires the certificate to match the host name, in addition to the chain check
    // made by the option above.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "tarnwick");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);
    applyMethod(h, setup);
    applyLimits(h, request.limits);
    // libcurl now reads until the connection closes. This relies on the "Connection: close" header
    // from headerList: a connection kept open would hold the read until a limit ends it.
    if (exactLength) curl_easy_setopt(h, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    if (deadline) {
        // Rounded up: a limit cut short by the part of a millisecond already
        // gone would end the exchange before its deadline.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
        // Zero must be caught here, because libcurl takes a time-out of 0 as no limit at all. The
        // limit is worked out anew for each hop: of 5000 ms, a first hop of 3200 ms leaves 1800 ms
        // for the second.
        if (left <= 0) return Error("Timeout was reached");
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    }

    CURLcode rc = curl_easy_perform(h);
    // Headers may be complete on a redirect too, but the body of such a hop is not the final
    // answer's, so it does not count.
    if (rc != CURLE_OK && bodyFailed) *bodyFailed = hop.headersDone && !hop.willRedirect();
    // The two flags come before the result code, which for both would merely report a failed
    // write.
    if (hop.aborted) return Error("transfer aborted by the receiver");
    if (hop.tooLarge) return Error("response body larger than " + sizeText(request.limits.maxBodyBytes));
    // The buffer's text is more specific than the general one for the code, which serves when the
    // buffer is empty.
    if (rc != CURLE_OK) return Error(errbuf[0] ? trim(errbuf) : curl_easy_strerror(rc));

    HopEnd end;
    end.status = hop.statusNow();
    char* next = nullptr;
    // With following switched off, libcurl still resolves Location against the current address, so
    // a relative "/b" arrives here as a full one. The text belongs to the handle and is copied
    // into the HopEnd before the reset at the end of the hop.
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
    if (isRedirectStatus(end.status) && next && *next) {
        end.location = next;
        return end;
    }
    if (exactLength && hop.response.header("transfer-encoding").empty()) {
        // (A chunked body ends with its own mark; libcurl fails one without it.)
        if (const std::string announced = hop.response.header("content-length"); !announced.empty()) {
            std::uint64_t length = 0;
            auto [stop, ec] = std::from_chars(announced.data(), announced.data() + announced.size(), length);
            // The whole header must be a number equal to the bytes received: 120 announced and 80
            // received fails, and so does "120x". An answer without Content-Length is not checked.
            if (ec != std::errc() || stop != announced.data() + announced.size() ||
                length != hop.response.body.size()) {
                // libcurl ended this transfer without an error, so the assignment after
                // curl_easy_perform did not set the flag.
                if (bodyFailed) *bodyFailed = true;
                return Error("a body of " + std::to_string(hop.response.body.size()) +
                             " bytes where the answer announced " + announced);
            }
        }
    }
    hop.response.status = end.status;
    hop.response.statusText = statusTextOf(end.status, hop.statusLine);
    hop.response.effectiveUrl = url;
    end.final = std::move(hop.response);
    return end;
}

// 301, 302 and 303 turn the request into a GET without body; 307 and 308 repeat it.
void followRedirect(HopSetup& setup, long status) {
    if (status == 307 || status == 308) return;
    // HEAD stays HEAD, so a caller that asked for headers alone does not get a body after a
    // redirect. A POST answered by 303 goes on as a GET.
    if (setup.method != "GET" && setup.method != "HEAD") setup.method = "GET";
    setup.body.reset();
}

}  // namespace

// Stored names are already lower-cased by onHeader, so lowering the key is enough. An absent
// header and one with an empty value look the same to the caller.
std::string Response::header(std::string_view name) const {
    std::string key = lower(name);
    for (const auto& [k, v] : headers)
        if (k == key) return v;
    return {};
}

// Judges the text alone, with no name look-up: a name other than localhost is refused even if it
// would resolve to 127.0.0.1.
bool isLoopbackHost(std::string_view host) {
    std::string h = lower(host);
    // In an address an IPv6 host stands in brackets, which inet_pton does not accept.
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    if (h == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
        if (IN6_IS_ADDR_V4MAPPED(&v6)) return v6.s6_addr[12] == 127;
    }
    return false;
}

Status checkAddress(const std::string& url) {
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u) return Error("out of memory");
    // Without flags libcurl guesses no scheme, so "example.com/a" is refused here instead of being
    // taken for http.
    if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK)
        return Error("parse \"" + url + "\": " + curl_url_strerror(rc));
    CurlString scheme, host;
    if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme.p, 0) != CURLUE_OK || !scheme.p)
        return Error("parse \"" + url + "\": missing scheme");
    if (curl_url_get(u.get(), CURLUPART_HOST, &host.p, 0) != CURLUE_OK || !host.p)
        return Error("parse \"" + url + "\": missing host");
    std::string s = lower(scheme.p);
    if (s == "https") return {};
    if (s == "http") {
        if (isLoopbackHost(host.p)) return {};
        return Error("refusing plain http to " + std::string(host.p) + ": https is required");
    }
    return Error("unsupported protocol scheme \"" + s + "\"");
}

std::string percentEncode(std::string_view value, bool keepSlash) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    // Works on bytes, not characters: a blank (0x20) becomes "%20", and the two UTF-8 bytes of "ü"
    // become "%C3%BC".
    for (unsigned char c : value) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || (keepSlash && c == '/')) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

Result<Response> perform(const Request& request, bool* bodyFailed) {
    globalInit();
    // Cleared first, so that a failure before any transfer does not leave the caller's earlier
    // value standing.
    if (bodyFailed) *bodyFailed = false;
    std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle) return Error("failed to create HTTP client");

    Deadline deadline;
    if (request.timeout.count() > 0) deadline = Clock::now() + request.timeout;
    // The body is copied because a redirect may drop it while the caller's request stays as it
    // was. An empty method means GET.
    HopSetup setup{request.method.empty() ? "GET" : request.method, request.body};
    std::string url = request.url;
    for (int redirects = 0;; ++redirects) {
        // Built before method and address change, so an error names the hop that failed, not the
        // first address.
        const std::string context = methodName(setup.method) + " \"" + url + "\"";
        if (Status ok = checkAddress(url); !ok) return ok.error().wrap(context);
        auto hop = runHop(handle.get(), request, setup, url, deadline, bodyFailed);
        if (!hop) return hop.error().wrap(context);
        if (hop.value().final) return std::move(*hop.value().final);
        if (redirects + 1 >= kMaxRedirects) return Error("stopped after 10 redirects").wrap(context);
        followRedirect(setup, hop.value().status);
        url = std::move(hop.value().location);
    }
}

}  // namespace tarnwick::net
