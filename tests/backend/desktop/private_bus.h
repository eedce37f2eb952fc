#pragma once
// A message bus of the test's own (the real dbus-daemon, on a socket in a
// scratch folder) and stand-ins for the desktop's services on it: logind's
// inhibitor and the notification service, each on a connection and a thread
// of its own, recording what they were asked.
#include <gio/gio.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace tarnwick::testing {

class PrivateBus {
public:
    PrivateBus();  // throws when the daemon cannot start
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    const std::string& address() const { return address_; }

private:
    TempDir dir_;
    int pid_ = -1;
    std::string address_;
};

// One object of one service on the bus; method calls reach `handler` on the
// service's own thread.
class StandInService {
public:
    using Handler = std::function<void(const std::string& method, GVariant* parameters, GDBusMethodInvocation*)>;
    StandInService(const std::string& address, const std::string& busName, const std::string& path,
                   const std::string& introspection, Handler handler);
    ~StandInService();
    StandInService(const StandInService&) = delete;
    StandInService& operator=(const StandInService&) = delete;

    void emitSignal(const std::string& interface, const std::string& name, GVariant* parameters);

private:
    static void onMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
    Handler handler_;
    std::string path_;
    GDBusConnection* connection_ = nullptr;
    GDBusNodeInfo* node_ = nullptr;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    guint registration_ = 0;
    std::thread thread_;
};

// logind's Manager as far as the inhibitor goes: each Inhibit hands out the
// write end of a fresh pipe and keeps the read end, so the stand-in sees when
// the caller's last copy is closed, as logind does.
class StandInLogind {
public:
    struct Call {
        std::string what, who, why, mode;
        int readEnd;
    };
    explicit StandInLogind(const std::string& address);
    ~StandInLogind();
    std::vector<Call> calls() const;
    size_t callCount() const;
    // Whether the lock handed out by call `i` is still open somewhere.
    bool held(size_t i) const;

private:
    mutable std::mutex mu_;
    std::vector<Call> calls_;
    StandInService service_;
};

// The notification service: records Notify calls, answers ids from 1 up, and
// can send the signals a desktop sends when a notice is clicked.
class StandInNotifications {
public:
    struct Call {
        std::string appName, icon, summary, body;
        std::vector<std::string> actions;
        std::string desktopEntry;
        std::uint32_t id;
    };
    explicit StandInNotifications(const std::string& address);
    std::vector<Call> calls() const;
    void invokeAction(std::uint32_t id, const std::string& action);
    void closeNotice(std::uint32_t id);

private:
    mutable std::mutex mu_;
    std::vector<Call> calls_;
    StandInService service_;
};

}  // namespace tarnwick::testing
