#pragma once
// What every service of App shares: the program's options, the outside
// services' endpoints, the store and the shell of the running window. App owns
// the one context; services hold it by reference and never copy it.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "app/download_settings.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "utilities/shell.h"

namespace tarnwick {

namespace store {
class DB;
}

// The message buses of the desktop session: logind's inhibitor on the system
// bus, notices on the session bus. Empty: the standard bus (the usual
// DBUS_SYSTEM_BUS_ADDRESS and DBUS_SESSION_BUS_ADDRESS are honoured).
struct DesktopBusOptions {
    std::string systemBusAddress;
    std::string sessionBusAddress;
    std::chrono::milliseconds timeout{5000};  // a service that does not answer by then counts as absent
};

struct AppOptions {
    std::string version = TARNWICK_VERSION;  // "v" and the project's version in CMakeLists.txt
    std::string env = "production";          // "develop" with --developer
    bool local = false;                      // --local
    std::string programDir;                  // directory of the program's first command-line word
    net::Endpoints endpoints;                // outside services; the entry reads them from the environment
    store::DB* db = nullptr;                 // the store; null: the process's handle (store::GetDBInstance)
    bool notificationTask = false;           // `startup` starts the notification refresh loop (the entry sets it)
    DownloadSettings downloads;              // timings of the download jobs
    std::chrono::milliseconds notificationPeriod{60000};  // pause between two refreshes
    DesktopBusOptions desktopBus;  // where the sleep inhibitor and the desktop notices are asked for
    net::Limits netLimits;         // connect time-out, stall limit and body cap of every remote request
};

// Scans the command line: exact, case-sensitive "--developer" and "--local".
AppOptions parseCommandLine(int argc, const char* const* argv);

class AppContext {
public:
    explicit AppContext(AppOptions options);
    AppContext(const AppContext&) = delete;
    AppContext& operator=(const AppContext&) = delete;

    // The shell of the running window; a silent stand-in until one is attached.
    std::shared_ptr<Shell> shell() const;
    void attachShell(std::shared_ptr<Shell> shell);

    store::DB& db() const;
    const net::Endpoints& endpoints() const { return options_.endpoints; }
    const std::string& version() const { return options_.version; }
    const std::string& env() const { return options_.env; }
    bool local() const { return options_.local; }
    const std::string& programDir() const { return options_.programDir; }
    bool notificationTask() const { return options_.notificationTask; }
    const DownloadSettings& downloads() const { return options_.downloads; }
    std::chrono::milliseconds notificationPeriod() const { return options_.notificationPeriod; }
    const net::Limits& netLimits() const { return options_.netLimits; }
    const DesktopBusOptions& desktopBus() const { return options_.desktopBus; }
    // Branch name with "_develop" appended in the develop environment.
    std::string branchFor(const std::string& branch) const;

private:
    const AppOptions options_;
    mutable std::mutex shellMu_;
    std::shared_ptr<Shell> shell_;
};

}  // namespace tarnwick
