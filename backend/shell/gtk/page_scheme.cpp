/*
 * Serves the page's files from the program's embedded GResource data under a custom URI scheme,
 * and prepares the script that Bridge injects. registerPageScheme installs servePageFile, which
 * must be in place before the page is loaded. For each request it maps the path to a resource
 * name, looks up the bytes and answers with a content type chosen by extension, or with an error.
 * bridgeScriptSource is separate from requests: it fills two placeholders in an embedded script.
 */
#include "shell/gtk/page_scheme.h"

#include <memory>

namespace tarnwick::gtk {
namespace {

// The size test comes first because the unsigned subtraction would wrap around for a string
// shorter than the suffix.
bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void finishWithError(WebKitURISchemeRequest* request, GQuark domain, int code, const std::string& message) {
    GError* error = g_error_new_literal(domain, code, message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// Each path through here finishes the request exactly once, with an error or with a response.
void servePageFile(WebKitURISchemeRequest* request, gpointer) {
    std::string resource = pageResourcePath(webkit_uri_scheme_request_get_path(request));
    if (resource.empty()) {
        finishWithError(request, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "bad path");
        return;
    }
    GError* error = nullptr;
    GBytes* bytes = g_resources_lookup_data(resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
    if (!bytes) {
        finishWithError(request, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: " + resource);
        g_error_free(error);
        return;
    }
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    const char* type = pageContentType(resource);
    webkit_uri_scheme_response_set_content_type(response, type);
    // Compares the text, not the pointer. The policy header is sent with HTML documents only.
    if (std::string_view(type) == "text/html") {
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Security-Policy", kPagePolicy);
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    }
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    // These drop only our own references; the response holds the stream and the stream holds the
    // bytes for as long as WebKit reads them.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace

// Returns "" for a path it refuses. "/" becomes "/tarnwick/page/index.html", and "/a%20b.js"
// becomes "/tarnwick/page/a b.js".
std::string pageResourcePath(std::string_view requestPath) {
    std::string path(requestPath);
    if (path.empty() || path == "/") path = "/index.html";
    // Gives null for a malformed escape or an encoded NUL.
    std::unique_ptr<char, decltype(&g_free)> decoded(g_uri_unescape_string(path.c_str(), nullptr), g_free);
    if (!decoded) return {};
    std::string p = decoded.get();
    // Checked after decoding, so "/%2e%2e/x" is seen as "/../x" and refused. The test is broad: a
    // name that merely starts with two dots, such as "/..x", is refused as well.
    if (p.empty() || p.front() != '/' || p.find("/..") != std::string::npos || p.find("//") != std::string::npos)
        return {};
    return "/tarnwick/page" + p;
}

// The result points to a string literal and need not be freed.
const char* pageContentType(std::string_view p) {
    struct Type {
        const char* ext;
        const char* mime;
    };
    static constexpr Type types[] = {
        {".html", "text/html"},    {".js", "text/javascript"},    {".mjs", "text/javascript"},
        {".css", "text/css"},      {".json", "application/json"}, {".map", "application/json"},
        {".svg", "image/svg+xml"}, {".png", "image/png"},         {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},   {".gif", "image/gif"},         {".webp", "image/webp"},
        {".ico", "image/x-icon"},  {".woff", "font/woff"},        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},      {".otf", "font/otf"},          {".wasm", "application/wasm"},
        {".txt", "text/plain"},
    };
    // No listed extension is the ending of another, so the table's order does not matter. Matching
    // is case-sensitive: "a.PNG" gets the fallback type.
    for (const auto& t : types)
        if (endsWith(p, t.ext)) return t.mime;
    return "application/octet-stream";
}

// Returns "" when the script resource is missing, which makes Bridge::install fail.
std::string bridgeScriptSource(const std::string& secret, const std::string& operationsJson) {
    GBytes* bytes = g_resources_lookup_data("/tarnwick/shell/bridge.js", G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!bytes) return {};
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string source(data, size);
    g_bytes_unref(bytes);
    // Replaces the first occurrence only, and does nothing when the key is absent.
    auto replace = [&](std::string_view key, const std::string& value) {
        if (auto at = source.find(key); at != std::string::npos) source.replace(at, key.size(), value);
    };
    // The secret from makeSecret is all hex digits, so inserting it cannot create a match for the
    // second key.
    replace("@TARNWICK_SECRET@", secret);
    replace("@TARNWICK_OPERATIONS@", operationsJson);
    return source;
}

void registerPageScheme(WebKitWebContext* context) {
    webkit_web_context_register_uri_scheme(context, kPageScheme, servePageFile, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Marks the scheme as secure, so WebKit does not treat the page's content as insecure, and the
    // next call lets it take part in CORS requests.
    webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
}

}  // namespace tarnwick::gtk
