#include "net/blob_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "net/curl_handle.h"
#include "net/http_client.h"

namespace tarnwick::net {
namespace {

using curl::EasyDeleter;
using curl::globalInit;
using curl::SlistDeleter;
using curl::UrlDeleter;
using CurlString = curl::String;

// The service version a current storage client announces; anonymous reads of
// public containers accept it.
constexpr const char* kServiceVersion = "x-ms-version: 2021-08-06";

std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

// The casts to unsigned char matter: tolower is undefined for negative char values, which bytes
// above 127 can be. An empty prefix matches everything.
bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// "bytes 100-199/200" -> first 100; "bytes */200" -> total 200.
struct ContentRange {
    // Both stay empty when the header is missing or malformed, so callers must test them before
    // comparing.
    std::optional<std::int64_t> first;
    std::optional<std::int64_t> total;
};

std::optional<std::int64_t> readNumber(std::string_view s) {
    // The limit of 18 digits keeps the sum below the 64-bit maximum, so the loop needs no overflow
    // check. A "*" is not a digit and gives nullopt.
    if (s.empty() || s.size() > 18) return std::nullopt;
    std::int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

ContentRange parseContentRange(std::string_view value) {
    ContentRange r;
    std::string v = trim(value);
    if (!startsWithNoCase(v, "bytes ")) return r;
    std::string_view rest = std::string_view(v).substr(6);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return r;
    r.total = readNumber(rest.substr(slash + 1));
    std::string_view span = rest.substr(0, slash);
    auto dash = span.find('-');
    if (dash != std::string_view::npos) r.first = readNumber(span.substr(0, dash));
    return r;
}

// State of one streaming request, shared with the libcurl callbacks.
struct Exchange {
    CURL* handle = nullptr;
    BlobStreamHandler* handler = nullptr;
    // Expected to be zero or more. Zero sends no Range header and needs a 200; a positive offset
    // needs a 206 or, at the blob's end, a 416.
    std::int64_t offset = 0;

    std::string statusLine;
    std::string contentRange;
    std::string errorCode;         // x-ms-error-code
    std::string etag;              // ETag
    std::string lastModified;      // Last-Modified
    bool opened = false;           // a valid answer's headers are in: the body may begin
    bool atEnd = false;            // the offset is the blob's end: nothing to send
    bool stopped = false;          // the handler said no
    std::optional<Error> refused;  // the answer is not the stream asked for

    long status() const {
        long code = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }
};

std::string statusTextOf(long code, const std::string& statusLine) {
    // "HTTP/1.1 404 The specified blob does not exist." -> "404 The specified ..."
    std::string text = std::to_string(code);
    // The reason is whatever follows the second blank. An HTTP/2 status line such as "HTTP/2 404"
    // has no second blank once trimmed, so the text is just "404".
    auto first = statusLine.find(' ');
    if (first != std::string::npos) {
        auto second = statusLine.find(' ', first + 1);
        if (second != std::string::npos) {
            std::string reason = trim(statusLine.substr(second + 1));
            if (!reason.empty()) text += " " + reason;
        }
    }
    return text;
}

Error statusError(const Exchange& x, long code) {
    // With a service code present the result reads like "unexpected status 404 The specified blob
    // does not exist. (BlobNotFound)".
    std::string text = "unexpected status " + statusTextOf(code, x.statusLine);
    if (!x.errorCode.empty()) text += " (" + x.errorCode + ")";
    return Error(text);
}

// Decides, once the final answer's headers are in, whether it is the stream asked for.
void judgeAnswer(Exchange& x) {
    long code = x.status();
    // The handler's opened() is called at acceptance, so it comes before the first piece. It is
    // null for a properties request, hence the tests.
    if (x.offset == 0 && code == 200) {
        x.opened = true;
        if (x.handler) x.handler->opened();
        return;
    }
    if (x.offset > 0 && code == 206) {
        ContentRange range = parseContentRange(x.contentRange);
        // A 206 alone is not enough: the range must begin exactly at the offset. With offset 100,
        // "bytes 100-199/200" is accepted, while "bytes 0-199/200" would put bytes in the wrong
        // place and is refused.
        if (range.first && *range.first == x.offset) {
            x.opened = true;
            if (x.handler) x.handler->opened();
            return;
        }
        x.refused =
            Error("unexpected range \"" + x.contentRange + "\" for a stream from byte " + std::to_string(x.offset));
        return;
    }
    if (x.offset > 0 && code == 416) {
        // Asking from the very end of a blob: the file already holds all of it.
        ContentRange range = parseContentRange(x.contentRange);
        if (range.total && *range.total == x.offset) {
            x.opened = true;
            x.atEnd = true;
            if (x.handler) x.handler->opened();
            return;
        }
    }
    if (x.offset > 0 && code == 200) {
        // A server that ignores the range would resend bytes the file already has.
        x.refused = Error("the server ignored the range request from byte " + std::to_string(x.offset));
        return;
    }
    x.refused = statusError(x, code);
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        x->statusLine = trim(line);
        x->contentRange.clear();
        x->errorCode.clear();
        x->etag.clear();
        x->lastModified.clear();
        return n;
    }
    if (trim(line).empty()) {
        if (x->status() < 200) return n;  // an interim answer; the real one follows
        judgeAnswer(*x);
        return n;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    std::string_view name = line.substr(0, colon);
    if (startsWithNoCase(name, "content-range") && name.size() == 13) x->contentRange = trim(line.substr(colon + 1));
    if (startsWithNoCase(name, "x-ms-error-code") && name.size() == 15) x->errorCode = trim(line.substr(colon + 1));
    if (startsWithNoCase(name, "etag") && name.size() == 4) x->etag = trim(line.substr(colon + 1));
    if (startsWithNoCase(name, "last-modified") && name.size() == 13) x->lastModified = trim(line.substr(colon + 1));
    return n;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    const size_t n = size * count;
    if (!x->opened || x->atEnd) return n;  // an error document: only its status counts
    // proceed() is asked before each piece, so nothing more is delivered after a cancellation. The
    // flag is needed because libcurl reports this only as a write error, which download could not
    // tell from a real failure.
    if (!x->handler->proceed() || !x->handler->piece(std::string_view(data, n))) {
        x->stopped = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

// libcurl calls this also while no data arrives, so a stalled transfer can still be stopped. A
// nonzero result aborts the transfer.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* x = static_cast<Exchange*>(user);
    if (!x->handler || x->handler->proceed()) return 0;
    x->stopped = true;
    return 1;
}

// The options every request of the client shares.
void commonOptions(CURL* h, const std::string& url, const BlobClientOptions& o, curl_slist* headers, char* errbuf,
                   Exchange* x) {
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are not followed; a 3xx answer reaches judgeAnswer and is refused as an unexpected
    // status.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "tarnwick");
    // libcurl copies the URL string but not the header list, the error buffer or the Exchange, so
    // those must stay alive until the transfer is over.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl::applyLimits(h, o.limits);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, x);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, x);
}

std::string curlErrorText(CURLcode rc, const char* errbuf) {
    // The buffer stays empty when libcurl has no detail to add; the generic text for the code is
    // used then.
    std::string text = errbuf[0] ? trim(errbuf) : curl_easy_strerror(rc);
    return text;
}

std::unique_ptr<curl_slist, SlistDeleter> requestHeaders(std::int64_t offset) {
    std::unique_ptr<curl_slist, SlistDeleter> list;
    auto add = [&](const std::string& line) {
        // Append returns null on failure and leaves the old list intact, so the line is just
        // dropped. On success it returns the head, usually the pointer already owned; without the
        // release, reset would free the list it is about to keep.
        if (curl_slist* next = curl_slist_append(list.get(), line.c_str())) {
            (void)list.release();
            list.reset(next);
        }
    };
    add(kServiceVersion);
    if (offset > 0) add("Range: bytes=" + std::to_string(offset) + "-");
    return list;
}

}  // namespace

// Sets `malformed` only when the URL does not parse or lacks a scheme or host. A valid URL whose
// path has no blob part is an error too, but leaves it false.
Result<BlobAddress> parseBlobAddress(const std::string& url, bool* malformed) {
    if (malformed) *malformed = false;
    globalInit();
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u) return Error("out of memory");
    if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
        if (malformed) *malformed = true;
        return Error("parse \"" + url + "\": " + curl_url_strerror(rc));
    }
    CurlString scheme, host, port, path;
    if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme.p, 0) != CURLUE_OK || !scheme.p ||
        curl_url_get(u.get(), CURLUPART_HOST, &host.p, 0) != CURLUE_OK || !host.p) {
        if (malformed) *malformed = true;
        return Error("parse \"" + url + "\": missing scheme or host");
    }
    BlobAddress a;
    a.endpoint = std::string(scheme.p) + "://" + host.p;
    // A port is found only if the URL spells one out, so default ports do not appear in the
    // endpoint.
    if (curl_url_get(u.get(), CURLUPART_PORT, &port.p, 0) == CURLUE_OK && port.p) {
        // Appended piece by piece: `":" + std::string` trips GCC 12's -Wrestrict in optimised builds.
        a.endpoint += ':';
        a.endpoint += port.p;
    }
    std::string decoded;
    if (curl_url_get(u.get(), CURLUPART_PATH, &path.p, CURLU_URLDECODE) == CURLUE_OK && path.p) decoded = path.p;
    // "/container/blob/name": the first "/" dropped, split at the next one.
    std::string_view rest = decoded;
    // The path is decoded before the split: "/images/a%20b/c.img" gives container "images" and
    // blob "a b/c.img". Later slashes stay in the blob name.
    if (!rest.empty()) rest.remove_prefix(1);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return Error("Invalid URL format");
    a.container = std::string(rest.substr(0, slash));
    a.blob = std::string(rest.substr(slash + 1));
    return a;
}

Result<BlobClient> BlobClient::anonymous(std::string endpoint, BlobClientOptions options) {
    // A refused endpoint is reported here, before any request is made.
    if (Status ok = checkAddress(endpoint); !ok) return ok.error();
    return BlobClient(std::move(endpoint), options);
}

std::string BlobClient::blobUrl(const std::string& container, const std::string& blob) const {
    // Takes decoded names, as parseBlobAddress returns them, and an endpoint without a trailing
    // slash, since the separators are added here.
    return endpoint_ + "/" + percentEncode(container) + "/" + percentEncode(blob, true);
}

Result<BlobProperties> BlobClient::properties(const std::string& container, const std::string& blob) const {
    globalInit();
    std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle) return Error("failed to create HTTP client");
    CURL* h = handle.get();
    Exchange x;
    x.handle = h;
    char errbuf[CURL_ERROR_SIZE] = {0};
    auto headers = requestHeaders(0);
    const std::string url = blobUrl(container, blob);
    commonOptions(h, url, options_, headers.get(), errbuf, &x);
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) return Error("HEAD \"" + url + "\": " + curlErrorText(rc, errbuf));
    long code = x.status();
    if (code != 200) return statusError(x, code);
    curl_off_t length = -1;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0)
        return Error("the answer for \"" + url + "\" has no Content-Length");
    return BlobProperties{static_cast<std::int64_t>(length), x.etag, x.lastModified};
}

BlobStreamResult BlobClient::download(const std::string& container, const std::string& blob, std::int64_t offset,
                                      BlobStreamHandler& handler) const {
    globalInit();
    BlobStreamResult result;
    std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle) {
        result.error = Error("failed to create HTTP client");
        return result;
    }
    CURL* h = handle.get();
    Exchange x;
    x.handle = h;
    x.handler = &handler;
    x.offset = offset;
    char errbuf[CURL_ERROR_SIZE] = {0};
    auto headers = requestHeaders(offset);
    const std::string url = blobUrl(container, blob);
    commonOptions(h, url, options_, headers.get(), errbuf, &x);
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    // Zero leaves libcurl's own buffer size in place.
    if (options_.bufferSize > 0) curl_easy_setopt(h, CURLOPT_BUFFERSIZE, options_.bufferSize);
    // Progress calls are off by default; without this line onProgress would not run.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &x);

    CURLcode rc = curl_easy_perform(h);
    // Checked before rc, because stopping makes the perform call fail as well and would otherwise
    // look like a broken transfer.
    if (x.stopped) {
        result.end = BlobStreamEnd::Stopped;
        return result;
    }
    // A refusal outranks rc: the answer's body is read and dropped, so the transfer may well end
    // with CURLE_OK.
    if (x.refused) {
        result.end = BlobStreamEnd::OpenFailed;
        result.error = *x.refused;
        return result;
    }
    if (rc != CURLE_OK) {
        // Once opened, pieces may already have reached the handler, so a later failure is a read
        // failure and not a failed open.
        result.end = x.opened ? BlobStreamEnd::ReadFailed : BlobStreamEnd::OpenFailed;
        result.error = Error(curlErrorText(rc, errbuf));
        return result;
    }
    if (!x.opened) {
        result.end = BlobStreamEnd::OpenFailed;
        result.error = statusError(x, x.status());
        return result;
    }
    result.end = BlobStreamEnd::Ended;
    return result;
}

}  // namespace tarnwick::net
