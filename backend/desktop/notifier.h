#pragma once
// The desktop's notification service (org.freedesktop.Notifications on the
// session bus), called directly: the program is no GApplication, so GIO's
// GNotification has nothing to send through. The notifier keeps a connection
// and a thread of its own for the service's signals; both start with the first
// notice and start again after the bus went away.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "utilities/result.h"

namespace tarnwick::desktop {

struct Notice {
    std::string summary;
    std::string body;
    std::string actionLabel;  // the default action, the one a click on the notice runs
};

class Notifier {
public:
    // Called on the notifier's thread: a notice's action was invoked, or the
    // notice was closed (any reason) and its id is free again.
    using Handler = std::function<void(std::uint32_t id)>;

    // `sessionBusAddress` empty: the standard session bus.
    Notifier(std::string sessionBusAddress, Handler activated, Handler closed);
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // Shows the notice; its id, as the service's signals will name it.
    Result<std::uint32_t> notify(const Notice& notice, std::chrono::milliseconds timeout);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tarnwick::desktop
