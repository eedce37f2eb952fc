#pragma once
// Private to the module: a connection of our own to a message bus, so that
// nothing here shares (or closes) the process's shared bus connections.
#include <gio/gio.h>

#include <memory>
#include <string>

#include "utilities/result.h"

namespace tarnwick::desktop {

enum class BusKind { System, Session };

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, GObjectUnref>;

// `address` empty: the standard bus of that kind (DBUS_SYSTEM_BUS_ADDRESS and
// DBUS_SESSION_BUS_ADDRESS are honoured). The connection does not end the
// process when the bus goes away.
Result<ConnectionPtr> openBus(BusKind kind, const std::string& address);

// The error's message, and frees it.
std::string takeErrorText(GError* error);

}  // namespace tarnwick::desktop
