#include "desktop/sleep_inhibitor.h"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include "desktop/bus_internal.h"

namespace tarnwick::desktop {

InhibitorLock& InhibitorLock::operator=(InhibitorLock&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

void InhibitorLock::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Result<InhibitorLock> takeSleepInhibitor(const std::string& systemBusAddress, const InhibitRequest& request,
                                         std::chrono::milliseconds timeout) {
    auto bus = openBus(BusKind::System, systemBusAddress);
    if (!bus) return bus.error();
    GDBusConnection* connection = bus.value().get();

    GError* error = nullptr;
    GUnixFDList* fds = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        connection, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
        g_variant_new("(ssss)", request.what.c_str(), request.who.c_str(), request.why.c_str(), request.mode.c_str()),
        G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(timeout.count()), nullptr, &fds, nullptr,
        &error);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    if (!reply) {
        if (fds) g_object_unref(fds);
        return Error(takeErrorText(error));
    }
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    if (!fds) return Error("Inhibit answered no file descriptor");
    int fd = g_unix_fd_list_get(fds, index, &error);
    g_object_unref(fds);  // closes the list's own copies
    if (fd < 0) return Error(takeErrorText(error));
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return InhibitorLock(fd);
}

}  // namespace tarnwick::desktop
