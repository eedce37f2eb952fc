#pragma once
// The app's own scheme: serves the page's files from the GResource built into
// the program. Only the top-level view's own documents live here.
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace tarnwick::gtk {

inline constexpr const char* kPageScheme = "tarnwick";
inline constexpr const char* kPageStart = "tarnwick://app/index.html";
// Sent with every page document. Scripts come only from the app's own scheme
// (the bridge is a user script, which the policy does not govern): markup that
// reaches the page through any hole cannot run and so never meets the bridge.
// Styles may be inline (the widget kit positions its popups that way); frames
// may show web pages (the page viewer).
inline constexpr const char* kPagePolicy =
    "default-src 'none'; script-src tarnwick:; style-src tarnwick: 'unsafe-inline'; "
    "img-src tarnwick: data: blob:; font-src tarnwick: data:; connect-src tarnwick:; "
    "frame-src http: https:; base-uri 'none'; form-action 'none'; object-src 'none'";

void registerPageScheme(WebKitWebContext* context);
// The GResource path for a request path, or "" when the path cannot name a page file.
std::string pageResourcePath(std::string_view requestPath);
// Content type by file name.
const char* pageContentType(std::string_view path);
// The page's user script source (the bridge), with this run's secret and
// operation names filled in.
std::string bridgeScriptSource(const std::string& secret, const std::string& operationsJson);

}  // namespace tarnwick::gtk
