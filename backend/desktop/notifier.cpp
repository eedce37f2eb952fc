#include "desktop/notifier.h"

#include <mutex>
#include <thread>

#include "desktop/bus_internal.h"

namespace tarnwick::desktop {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// The application's icon and desktop entry, as installed.
constexpr const char* kAppName = "Tarnwick";
constexpr const char* kIcon = "tarnwick";
constexpr const char* kDesktopEntry = "tarnwick";

gboolean quitLoop(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

}  // namespace

struct Notifier::Impl {
    std::string address;
    Handler activated;
    Handler closed;

    std::mutex mu;  // the fields below
    ConnectionPtr connection;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    guint actionSignal = 0;
    guint closedSignal = 0;
    std::thread thread;

    ~Impl() {
        std::lock_guard lock(mu);
        stop();
    }

    static void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                         GVariant* parameters, gpointer self) {
        auto* impl = static_cast<Impl*>(self);
        guint32 id = 0;
        if (g_strcmp0(signal, "ActionInvoked") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
            const gchar* action = nullptr;
            g_variant_get(parameters, "(u&s)", &id, &action);
            if (impl->activated) impl->activated(id);
        } else if (g_strcmp0(signal, "NotificationClosed") == 0 &&
                   g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
            guint32 reason = 0;
            g_variant_get(parameters, "(uu)", &id, &reason);
            if (impl->closed) impl->closed(id);
        }
    }

    // Under `mu`.
    void stop() {
        if (thread.joinable()) {
            GSource* source = g_idle_source_new();
            g_source_set_callback(source, quitLoop, loop, nullptr);
            g_source_attach(source, context);
            g_source_unref(source);
            thread.join();
        }
        if (connection) {
            if (actionSignal) g_dbus_connection_signal_unsubscribe(connection.get(), actionSignal);
            if (closedSignal) g_dbus_connection_signal_unsubscribe(connection.get(), closedSignal);
            g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
            connection.reset();
        }
        actionSignal = closedSignal = 0;
        if (loop) g_main_loop_unref(loop);
        if (context) g_main_context_unref(context);
        loop = nullptr;
        context = nullptr;
    }

    // Under `mu`: a live connection whose signals reach the handlers.
    Status start() {
        if (connection && !g_dbus_connection_is_closed(connection.get())) return {};
        stop();
        auto bus = openBus(BusKind::Session, address);
        if (!bus) return bus.error();
        connection = std::move(bus).value();
        context = g_main_context_new();
        loop = g_main_loop_new(context, FALSE);
        // Signals are delivered in the context that is the thread's default
        // when subscribing: ours, run by our thread, not the window's loop.
        g_main_context_push_thread_default(context);
        actionSignal = g_dbus_connection_signal_subscribe(connection.get(), nullptr, kService, "ActionInvoked", kPath,
                                                          nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onSignal, this, nullptr);
        closedSignal =
            g_dbus_connection_signal_subscribe(connection.get(), nullptr, kService, "NotificationClosed", kPath,
                                               nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onSignal, this, nullptr);
        g_main_context_pop_thread_default(context);
        thread = std::thread([context = context, loop = loop] {
            g_main_context_push_thread_default(context);
            g_main_loop_run(loop);
            g_main_context_pop_thread_default(context);
        });
        return {};
    }
};

Notifier::Notifier(std::string sessionBusAddress, Handler activated, Handler closed) : impl_(std::make_unique<Impl>()) {
    impl_->address = std::move(sessionBusAddress);
    impl_->activated = std::move(activated);
    impl_->closed = std::move(closed);
}

Notifier::~Notifier() = default;

Result<std::uint32_t> Notifier::notify(const Notice& notice, std::chrono::milliseconds timeout) {
    std::lock_guard lock(impl_->mu);
    if (Status s = impl_->start(); !s) return s.error();

    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    if (!notice.actionLabel.empty()) {
        g_variant_builder_add(&actions, "s", "default");
        g_variant_builder_add(&actions, "s", notice.actionLabel.c_str());
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(kDesktopEntry));

    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        impl_->connection.get(), kService, kPath, kService, "Notify",
        g_variant_new("(susssasa{sv}i)", kAppName, guint32(0), kIcon, notice.summary.c_str(), notice.body.c_str(),
                      &actions, &hints, gint32(-1)),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(timeout.count()), nullptr, &error);
    if (!reply) return Error(takeErrorText(error));
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    return std::uint32_t{id};
}

}  // namespace tarnwick::desktop
