#pragma once
// What the program's two libcurl clients (the HTTP client and the blob client)
// share: owners of libcurl's handles, the one-time library set-up, and the
// bounds every transfer carries.
#include <curl/curl.h>

#include <mutex>

#include "net/http_client.h"

namespace tarnwick::net::curl {

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
// A string libcurl hands out (curl_url_get): freed by libcurl.
struct String {
    char* p = nullptr;
    String() = default;
    String(const String&) = delete;
    String& operator=(const String&) = delete;
    ~String() { curl_free(p); }
};

// libcurl's global set-up is not thread-safe: done once, before the first handle.
inline void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The connect time-out and the stall limit of `limits` on a handle. The body
// cap is the caller's: it depends on whether the body is collected.
inline void applyLimits(CURL* h, const Limits& limits) {
    if (limits.connectTimeout.count() > 0)
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connectTimeout.count()));
    if (limits.lowSpeedBytes > 0 && limits.lowSpeedTime.count() > 0) {
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedBytes);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.lowSpeedTime.count()));
    }
}

}  // namespace tarnwick::net::curl
