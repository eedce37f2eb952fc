#include "desktop/bus_internal.h"

namespace tarnwick::desktop {

std::string takeErrorText(GError* error) {
    if (!error) return "unknown error";
    std::string text = error->message ? error->message : "unknown error";
    g_error_free(error);
    return text;
}

Result<ConnectionPtr> openBus(BusKind kind, const std::string& address) {
    GError* error = nullptr;
    std::string where = address;
    if (where.empty()) {
        gchar* standard = g_dbus_address_get_for_bus_sync(
            kind == BusKind::System ? G_BUS_TYPE_SYSTEM : G_BUS_TYPE_SESSION, nullptr, &error);
        if (!standard) return Error(takeErrorText(error));
        where = standard;
        g_free(standard);
    }
    GDBusConnection* connection =
        g_dbus_connection_new_for_address_sync(where.c_str(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, &error);
    if (!connection) return Error(takeErrorText(error));
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    return ConnectionPtr(connection);
}

}  // namespace tarnwick::desktop
