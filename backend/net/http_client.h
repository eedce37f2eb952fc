#pragma once
// The one HTTP client of the program (libcurl). Every exchange with an outside
// service goes through `perform`: TLS certificates are verified, plain http is
// accepted only for loopback hosts, and redirects are followed hop by hop so
// that every hop passes the same address check.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utilities/result.h"

namespace tarnwick::net {

// Bounds that keep a peer which accepts and then says nothing, or never stops
// talking, from holding a call for good. Every request carries them; the
// defaults suit the outside services, tests shorten them.
struct Limits {
    // Setting up the connection of one hop.
    std::chrono::milliseconds connectTimeout{15000};
    // A transfer that moves fewer than lowSpeedBytes bytes per second for
    // lowSpeedTime (whole seconds, at least 1) has stalled and fails.
    long lowSpeedBytes = 1;
    std::chrono::seconds lowSpeedTime{60};
    // Largest body collected in memory; a longer one fails the exchange. Not
    // applied to a body handed to a sink. Zero: no cap.
    std::size_t maxBodyBytes = 64u << 20;
};

struct Request {
    std::string method = "GET";  // "GET", "POST", "HEAD", or any other verb
    std::string url;
    std::optional<std::string> body;  // none: no request body
    std::vector<std::pair<std::string, std::string>> headers;
    // Whole exchange, redirects included; zero means no time-out of our own.
    std::chrono::milliseconds timeout{0};
    Limits limits;
    // The collected body must be exactly as long as the answer's Content-Length
    // says. The length then does not end the reading: the server is asked to
    // close the connection and the body is read to its end, so a server that
    // sends more than it announced, or less before it closes, fails the
    // exchange instead of handing over a cut document as a whole one.
    bool exactLength = false;
    // When set, the final response's body is handed over piece by piece instead
    // of being collected (status is the final response's code). Returning false
    // aborts the exchange with an error.
    std::function<bool(long status, std::string_view piece)> sink;
};

struct Response {
    long status = 0;
    std::string statusText;                                    // "404 Not Found": code and reason
    std::string body;                                          // empty when a sink took it
    std::vector<std::pair<std::string, std::string>> headers;  // of the final response, names lower-cased
    std::string effectiveUrl;

    // First value of a header (name compared without case), "" when absent.
    std::string header(std::string_view name) const;
};

// Sends the request. Transport failures, refused addresses, too many redirects,
// time-outs, stalls and bodies beyond the cap are errors; any status the server answers is a Response. With
// `bodyFailed`, it tells whether a failure came while the final answer's body
// was being read (its status line and headers had arrived).
Result<Response> perform(const Request& request, bool* bodyFailed = nullptr);

// An address the client may contact: https anywhere, http only on a loopback
// host (localhost, 127.0.0.0/8, ::1). The error says why not.
Status checkAddress(const std::string& url);
bool isLoopbackHost(std::string_view host);

// Percent-encoding of one query value or path segment: everything but the
// unreserved characters is escaped; with keepSlash, "/" stays as it is.
std::string percentEncode(std::string_view value, bool keepSlash = false);

}  // namespace tarnwick::net
