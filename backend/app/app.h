#pragma once
// The composition root: App owns the shared context and one service per area,
// and answers the window's lifecycle hooks. The operations the page can call
// are exactly the entries of the operation table (backend/bindings), which
// binds the services' methods through App's accessors below. Every operation
// may be called on any thread, concurrently.
//
// Adding a service: a class holding `const AppContext&` (and references to the
// services it uses), a member below declared after those services, an
// accessor, and its operations' entries in backend/bindings/operations.cpp.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/analytics.h"
#include "app/build.h"
#include "app/build_checks.h"
#include "app/cancel.h"
#include "app/container_terminal.h"
#include "app/context.h"
#include "app/desktop_jobs.h"
#include "app/downloads.h"
#include "app/flash.h"
#include "app/flash_targets.h"
#include "app/host.h"
#include "app/images.h"
#include "app/modules.h"
#include "app/notifications.h"
#include "app/repository.h"
#include "app/startup_repair.h"
#include "app/update.h"
#include "app/user_data.h"
#include "utilities/shell.h"

namespace tarnwick {

class App {
public:
    explicit App(AppOptions options);
    // Stops the background task (it is only ever destroyed in tests: the
    // program ends without tearing App down).
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // ---- lifecycle hooks, called by the window shell
    void startup(std::shared_ptr<Shell> shell);
    // True keeps the window open.
    bool beforeClose();
    void shutdown();
    // The window title for the environment.
    std::string windowTitle() const;

    // ---- App's own operations
    std::string GetVersion() const;
    std::string Greet(const std::string& name) const;

    // The page's language, as the "sendTranslationSetting" page event last gave it.
    std::string translationSetting() const;
    void onTranslationSetting(const std::vector<nlohmann::json>& data);

    // ---- the shared context and the services
    const AppContext& context() const { return ctx_; }
    UserDataService& userData() { return userData_; }
    HostService& host() { return host_; }
    ImageService& images() { return images_; }
    CancelRegistry& cancel() { return cancel_; }
    RepositoryService& repository() { return repository_; }
    UpdateService& update() { return update_; }
    AnalyticsService& analytics() { return analytics_; }
    DownloadService& downloads() { return downloads_; }
    NotificationService& notifications() { return notifications_; }
    BuildCheckService& buildChecks() { return buildChecks_; }
    BuildService& build() { return build_; }
    ModuleService& modules() { return modules_; }
    ContainerTerminalService& containerTerminal() { return containerTerminal_; }
    FlashTargetService& flashTargets() { return flashTargets_; }
    FlashService& flash() { return flash_; }
    DesktopJobs& desktop() { return desktop_; }
    // The start-up repair the entry gave; page calls wait for it.
    StartupRepairTask& startupRepair() { return startupRepair_; }

private:
    AppContext ctx_;

    mutable std::mutex translationMu_;
    std::string translationSetting_;

    // A service is declared after every service it holds a reference to.
    DesktopJobs desktop_{ctx_, [this] { return translationSetting(); }};
    UserDataService userData_{ctx_};
    HostService host_{ctx_};
    ImageService images_{ctx_};
    CancelRegistry cancel_{ctx_};
    RepositoryService repository_{ctx_};
    UpdateService update_{ctx_, repository_};
    AnalyticsService analytics_{ctx_};
    DownloadService downloads_{ctx_, cancel_, repository_, analytics_, desktop_};
    BuildCheckService buildChecks_{ctx_, cancel_, repository_};
    BuildService build_{ctx_, cancel_, repository_, analytics_, desktop_};
    ModuleService modules_{ctx_, cancel_, repository_};
    ContainerTerminalService containerTerminal_{ctx_, repository_};
    FlashTargetService flashTargets_{ctx_, cancel_, repository_};
    FlashService flash_{ctx_, cancel_, repository_, analytics_, desktop_};
    // Last: its refresh loop stops before anything it uses goes.
    NotificationService notifications_{ctx_, repository_};
    StartupRepairTask startupRepair_;  // after the services: its task is joined before they go
};

}  // namespace tarnwick
