// The desktop window: one GTK window holding one WebKit view that shows the
// page from the app's own scheme, with the bridge, the lifecycle hooks and the
// safety rules of the view (its own scheme only, new windows to the browser,
// no downloads of its own, automation only when asked for).
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/bridge.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/page_scheme.h"
#include "shell/gtk/paint_probe.h"
#include "shell/window.h"
#include "utilities/paths.h"

// Generated from the page's files and from the app's icon (see CMakeLists.txt).
extern "C" void tarnwick_page_register_resource(void);
extern "C" void tarnwick_icons_register_resource(void);

namespace tarnwick {
namespace {

using gtk::GtkShell;

// The desktop finds the app's entry (tarnwick.desktop), and so its icon and its
// group of windows, by this id: Wayland's app id is the program name, X11's
// WM_CLASS is ("tarnwick", "Tarnwick"), the entry's StartupWMClass.
constexpr const char* kApplicationId = "tarnwick";

// For start-up measurements (bench/): with TARNWICK_PAINT_PROBE=1 the window
// logs the page's first contentful paint ("first paint ..."), and each screen
// address the page moves to ("page #/overview"), so a benchmark can tell when
// a screen it opened is shown: the router changes the address once the
// screen's chunk has arrived, just before it renders.

struct WindowState {
    App* app = nullptr;
    std::shared_ptr<GtkShell> shell;
    std::shared_ptr<gtk::Bridge> bridge;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool automation = false;
    bool asking = false;        // the close question is open
    bool closeAllowed = false;  // the close question was answered "Yes"
    bool loadedOnce = false;
};

bool hasScheme(const char* uri, const char* scheme) {
    if (!uri) return false;
    std::unique_ptr<char, decltype(&g_free)> s(g_uri_parse_scheme(uri), g_free);
    return s && g_ascii_strcasecmp(s.get(), scheme) == 0;
}

// The address goes to the desktop's browser as one argument; no shell involved.
void openInBrowser(WindowState* st, const char* uri) {
    const char* argv[] = {"xdg-open", uri, nullptr};
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                       GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                       nullptr, nullptr, nullptr, &error)) {
        st->shell->logError(std::string("cannot open ") + uri + " in the browser: " + error->message);
        g_error_free(error);
    }
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    auto* st = static_cast<WindowState*>(data);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
            auto* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (hasScheme(uri, "http") || hasScheme(uri, "https")) openInBrowser(st, uri);
            else st->shell->logError(std::string("refused to open a window for ") + (uri ? uri : "(none)"));
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            // Addresses that load without a response (about:blank, about:srcdoc) never reach
            // the response check below, and leaving for one takes the page and its bridge
            // away. Everything else is judged there (and a download there).
            auto* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (!hasScheme(uri, "about")) return FALSE;
            st->shell->logError(std::string("refused to show ") + (uri ? uri : "(none)") + " in the window");
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
            const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
            if (hasScheme(uri, gtk::kPageScheme)) return FALSE;
            // The window shows the app's own page and nothing else.
            st->shell->logError(std::string("refused to show ") + (uri ? uri : "(none)") + " in the window");
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        default: return FALSE;
    }
}

void onPaintProbe(WebKitUserContentManager* content, WebKitJavascriptResult* result, gpointer data) {
    auto* st = static_cast<WindowState*>(data);
    std::unique_ptr<char, decltype(&g_free)> record(jsc_value_to_string(webkit_javascript_result_get_js_value(result)),
                                                    g_free);
    st->shell->logInfo(std::string("first paint ") + (record ? record.get() : ""));
    g_signal_handlers_disconnect_by_func(content, reinterpret_cast<gpointer>(onPaintProbe), data);
}

void onAddressChanged(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* st = static_cast<WindowState*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    const char* fragment = uri ? std::strchr(uri, '#') : nullptr;
    if (fragment) st->shell->logInfo(std::string("page ") + fragment);
}

void addPaintProbe(WebKitUserContentManager* content, WindowState* st) {
    const std::string signal = std::string("script-message-received::") + gtk::kPaintProbeHandler;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(onPaintProbe), st);
    if (!webkit_user_content_manager_register_script_message_handler(content, gtk::kPaintProbeHandler)) return;
    WebKitUserScript* script = webkit_user_script_new(gtk::kPaintProbeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

// The app's icon at the sizes the desktop picks from, for every window of the
// program (dialogs too).
void setIcon() {
    tarnwick_icons_register_resource();
    GList* icons = nullptr;
    for (int size : {16, 32, 48, 64, 128}) {
        std::string path = "/tarnwick/icons/" + std::to_string(size) + ".png";
        if (GdkPixbuf* icon = gdk_pixbuf_new_from_resource(path.c_str(), nullptr)) icons = g_list_append(icons, icon);
    }
    gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
}

GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The view saves no files by itself: a framed page could otherwise drop files
// into the user's folders without asking. The page saves files only through
// operations that ask with the save dialog.
void onDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* st = static_cast<WindowState*>(data);
    WebKitURIRequest* request = webkit_download_get_request(download);
    std::string uri = request && webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
    if (uri.size() > 200) uri = uri.substr(0, 200) + "...";
    webkit_download_cancel(download);
    st->shell->logError("refused a download started in the window: " + (uri.empty() ? std::string("(none)") : uri));
}

void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* st = static_cast<WindowState*>(data);
    if (event != WEBKIT_LOAD_FINISHED || st->loadedOnce) return;
    st->loadedOnce = true;
    const char* uri = webkit_web_view_get_uri(view);
    st->shell->logInfo(std::string("page loaded: ") + (uri ? uri : ""));
}

gboolean onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* st = static_cast<WindowState*>(data);
    st->shell->logError("the page's process ended (reason " + std::to_string(int(reason)) + "); reloading the page");
    webkit_web_view_load_uri(view, gtk::kPageStart);
    return TRUE;
}

gboolean onDeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
    auto* st = static_cast<WindowState*>(data);
    if (st->closeAllowed) return FALSE;
    if (st->asking) return TRUE;  // the question is already on screen
    st->asking = true;
    bool keepOpen = st->app->beforeClose();
    st->asking = false;
    if (keepOpen) return TRUE;
    st->closeAllowed = true;
    return FALSE;
}

void onDestroy(GtkWidget*, gpointer data) {
    auto* st = static_cast<WindowState*>(data);
    st->shell->detach();
    st->view = nullptr;
    st->window = nullptr;
    gtk_main_quit();
}

// window.close() from the page, or WebDriver closing its browsing context.
void onViewClose(WebKitWebView*, gpointer data) {
    auto* st = static_cast<WindowState*>(data);
    if (!st->automation || !st->window) return;
    st->closeAllowed = true;
    gtk_widget_destroy(st->window);
}

WebKitWebView* onAutomationCreateView(WebKitAutomationSession*, gpointer data) {
    return static_cast<WindowState*>(data)->view;
}

void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "tarnwick");
    webkit_application_info_set_version(info, 1, 0, 13);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(onAutomationCreateView), data);
}

// Whether OpenGL runs on the processor (Mesa's software rasteriser): forced, or
// no GPU device this user may open (a DRM render node, NVIDIA's own device), as
// under Xvfb or in a virtual machine without one.
bool softwareGl() {
    std::string forced = envOr("LIBGL_ALWAYS_SOFTWARE");
    if (!forced.empty() && forced != "0" && forced != "false") return true;
    if (::access("/dev/nvidiactl", R_OK | W_OK) == 0) return false;
    GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
    if (!dir) return true;
    bool gpu = false;
    while (const char* name = g_dir_read_name(dir)) {
        if (std::strncmp(name, "renderD", 7) != 0) continue;
        std::string node = joinPath("/dev/dri", name);
        if (::access(node.c_str(), R_OK | W_OK) == 0) gpu = true;
    }
    g_dir_close(dir);
    return !gpu;
}

// Every change the page shows is a frame the web process paints and composites
// with OpenGL. In software that is dear: painting through Skia's GPU path and
// compositing the whole window cost about 20 ms of CPU per frame, so a
// dashboard whose dials move after each poll idled at 4 to 8 % of a core.
// Painting on the processor (`prepareWindowEnvironment` sets it for the web
// process, which reads it when it starts) and compositing only the damaged
// part bring a dial's step to a few milliseconds. It also keeps memory down:
// Skia's GPU path in software kept every tile's backing store and its own
// buffers, about 35 MiB more of the web process's memory on the shell and 60
// on the dashboard. With a GPU WebKit's defaults stay, and a user's own choice
// in the environment is kept (0 paints through OpenGL).
void compositeDamageOnly([[maybe_unused]] WebKitSettings* settings) {
#if WEBKIT_CHECK_VERSION(2, 42, 0)
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (std::strcmp(webkit_feature_get_identifier(feature), "UseDamagingInformationForCompositing") == 0)
            webkit_settings_set_feature_enabled(settings, feature, TRUE);
    }
    webkit_feature_list_unref(features);
#endif
}

WebKitWebContext* makeContext(WindowState* st) {
    // The page's storage (its settings) lives with the user's data when that is set.
    std::string base = userDataDir();
    WebKitWebsiteDataManager* data = nullptr;
    if (!base.empty()) {
        std::string dir = joinPath(base, "webview");
        data = webkit_website_data_manager_new("base-data-directory", joinPath(dir, "data").c_str(),
                                               "base-cache-directory", joinPath(dir, "cache").c_str(), nullptr);
    }
    WebKitWebContext* context =
        data ? webkit_web_context_new_with_website_data_manager(data) : webkit_web_context_new();
    if (data) g_object_unref(data);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    gtk::registerPageScheme(context);
    g_signal_connect(context, "download-started", G_CALLBACK(onDownloadStarted), st);
    if (st->automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(onAutomationStarted), st);
    }
    return context;
}

}  // namespace

WindowEnvironment prepareWindowEnvironment() {
    WindowEnvironment e;
    // Remote inspection would give anyone on this machine the page and so the
    // bridge: it is only left on when automation was asked for.
    e.automation = envOr("TARNWICK_AUTOMATION") == "1";
    if (!e.automation) {
        e.inspectorRefused =
            !envOr("WEBKIT_INSPECTOR_SERVER").empty() || !envOr("WEBKIT_INSPECTOR_HTTP_SERVER").empty();
        ::unsetenv("WEBKIT_INSPECTOR_SERVER");
        ::unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    }
    e.softwareFrames = softwareGl();
    // Read by the web process when it starts; a user's own choice is kept.
    if (e.softwareFrames) g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
    return e;
}

Status runWindow(App& app, const WindowOptions& options) {
    g_set_prgname(kApplicationId);
    g_set_application_name("Tarnwick");
    if (!gtk_init_check(nullptr, nullptr)) return Error("cannot open the display");
    tarnwick_page_register_resource();
    setIcon();

    // Callbacks see this state only while the main loop runs, that is within
    // this call; threads that outlive the window hold the shell, not this.
    WindowState st;
    st.app = &app;
    st.shell = std::make_shared<GtkShell>();
    st.automation = options.environment.automation;
    if (options.environment.inspectorRefused)
        st.shell->logError("automation refused: TARNWICK_AUTOMATION is not set to 1");
    st.bridge = std::make_shared<gtk::Bridge>(app, st.shell, st.automation);

    WebKitWebContext* context = makeContext(&st);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (!st.bridge->install(content)) {
        g_object_unref(content);
        g_object_unref(context);
        return Error("cannot prepare the page's bridge");
    }
    const bool probe = envOr("TARNWICK_PAINT_PROBE") == "1";
    if (probe) addPaintProbe(content, &st);

    st.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                           content, "is-controlled-by-automation", gboolean(st.automation), nullptr));
    g_object_unref(content);
    g_object_unref(context);

    GdkRGBA background{options.red / 255.0, options.green / 255.0, options.blue / 255.0, options.alpha};
    webkit_web_view_set_background_color(st.view, &background);
    WebKitSettings* settings = webkit_web_view_get_settings(st.view);
    bool developer = app.context().env() == "develop";
    webkit_settings_set_enable_developer_extras(settings, developer);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, developer || st.automation);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (options.environment.softwareFrames) compositeDamageOnly(settings);
    g_signal_connect(st.view, "decide-policy", G_CALLBACK(onDecidePolicy), &st);
    g_signal_connect(st.view, "create", G_CALLBACK(onCreate), &st);
    g_signal_connect(st.view, "load-changed", G_CALLBACK(onLoadChanged), &st);
    g_signal_connect(st.view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), &st);
    g_signal_connect(st.view, "close", G_CALLBACK(onViewClose), &st);
    if (probe) g_signal_connect(st.view, "notify::uri", G_CALLBACK(onAddressChanged), &st);

    st.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(st.window);
    gtk_window_set_title(window, options.title.c_str());
    gtk_window_set_default_size(window, options.width, options.height);
    GdkGeometry hints{};
    hints.min_width = options.minWidth;
    hints.min_height = options.minHeight;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    // The window's own colour shows before the page paints: no white flash.
    char css[128];
    std::snprintf(css, sizeof css, "window { background-color: rgba(%d, %d, %d, %g); }", options.red, options.green,
                  options.blue, options.alpha);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(st.window), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
    gtk_container_add(GTK_CONTAINER(st.window), GTK_WIDGET(st.view));
    g_signal_connect(st.window, "delete-event", G_CALLBACK(onDeleteEvent), &st);
    g_signal_connect(st.window, "destroy", G_CALLBACK(onDestroy), &st);
    st.shell->attach(window, st.view);

    // Handlers are in place before the page can send its first event.
    app.startup(st.shell);

    gtk_widget_show_all(st.window);
    webkit_web_view_load_uri(st.view, gtk::kPageStart);
    gtk_main();

    app.shutdown();
    return {};
}

}  // namespace tarnwick
