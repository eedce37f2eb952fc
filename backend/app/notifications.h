#pragma once
// New-image notifications: the refresh loop, the refresh itself and the
// panel's list and marks.
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "app/context.h"
#include "app/startup_repair.h"
#include "utilities/result.h"

namespace tarnwick {

class RepositoryService;

class NotificationService {
public:
    NotificationService(const AppContext& ctx, const RepositoryService& repository)
        : ctx_(ctx), repository_(repository) {}
    NotificationService(const NotificationService&) = delete;
    NotificationService& operator=(const NotificationService&) = delete;

    // ---- operations
    Result<bool> UpdateNotificationTask() const;
    Result<std::int64_t> GetTotalNotification() const;
    Result<std::string> GetUserNotificationList() const;
    Status MarkAsRead(const std::string& uniqueName) const;
    Status MarkAllAsRead() const;

    // Starts the refresh loop (once; later calls do nothing). Its first refresh
    // comes once the start-up repair is done: it writes the store, and off the
    // way to the page's first paint.
    void runBackgroundTask(StartupRepairTask& repair);

private:
    const AppContext& ctx_;
    const RepositoryService& repository_;
    std::mutex backgroundMu_;
    std::jthread backgroundTask_;  // last, so the loop stops before anything it uses goes
};

}  // namespace tarnwick
