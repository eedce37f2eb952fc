// The lower bound of the program's start-up time and memory: one GTK window
// (the program's size and background), one WebKit view with default settings,
// one small page from a GResource through a custom scheme, nothing else.
// It reports the page's first contentful paint exactly as the program does
// under TARNWICK_PAINT_PROBE=1: the same probe, logged as "first paint
// <record>" on standard error.
#include <cstdio>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/paint_probe.h"

extern "C" void bare_page_register_resource(void);

namespace {

void servePage(WebKitURISchemeRequest* request, gpointer) {
    GBytes* bytes = g_resources_lookup_data("/bare/index.html", G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)), "text/html");
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void onPaint(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    char* record = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    std::fprintf(stderr, "first paint %s\n", record ? record : "");
    g_free(record);
    std::fflush(stderr);
}

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_FINISHED) std::fprintf(stderr, "page loaded\n");
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    bare_page_register_resource();

    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "bare", servePage, nullptr, nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    using tarnwick::gtk::kPaintProbeHandler;
    g_signal_connect(content, (std::string("script-message-received::") + kPaintProbeHandler).c_str(),
                     G_CALLBACK(onPaint), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, kPaintProbeHandler);
    WebKitUserScript* script =
        webkit_user_script_new(tarnwick::gtk::kPaintProbeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    g_object_unref(content);
    GdkRGBA background{27 / 255.0, 38 / 255.0, 54 / 255.0, 1.0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &background);
    g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), nullptr);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Bare window");
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 730);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);

    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://page/index.html");
    gtk_main();
    return 0;
}
