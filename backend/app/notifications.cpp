// New-image notifications: the refresh loop, the refresh itself and the
// panel's list and marks.
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stop_token>

#include "app/app.h"
#include "app/catalogue.h"
#include "sqlite3/db.h"
#include "utilities/app_log.h"
#include "utilities/json.h"
#include "utilities/diagnostics.h"

namespace tarnwick {
namespace {

std::string debugLine(const RowMap& row) {
    std::string out = "map[";
    bool first = true;
    for (const auto& [k, v] : row) {
        if (!first) out += ' ';
        first = false;
        out += k + ":" + printValue(v);
    }
    return out + "]";
}

}  // namespace

void App::runBackgroundTask() {
    std::lock_guard lock(backgroundMu_);
    if (backgroundTask_.joinable()) return;
    backgroundTask_ = std::jthread([this](std::stop_token stop) {
        std::mutex sleepMu;
        std::condition_variable_any wake;
        while (!stop.stop_requested()) {
            auto done = UpdateNotificationTask();
            if (!done) WriteAppLog("UpdateNotificationTask Error: " + done.error().text(), true);
            std::unique_lock sleep(sleepMu);
            wake.wait_for(sleep, stop, notificationPeriod_, [] { return false; });
        }
    });
}

Result<bool> App::UpdateNotificationTask() const {
    shell()->logInfo("UpdateNotificationTask start...");
    auto document = FetchBSPConfiguration();
    if (!document) return document.error().wrap("Error");
    auto entries = ExtractSpecs(document.value());
    if (!entries) return entries.error().wrap("Error");
    auto total = GetTotalNotification();
    if (!total) return total.error().wrap("Error");
    shell()->logInfo("GetTotalNotification: " + std::to_string(total.value()));

    // The very first population is the catalogue as it stands: nothing new in it.
    const std::int64_t read = total.value() == 0 ? 1 : 0;
    const auto& table = db().table.USER_NOTIFICATION;
    for (auto& entry : entries.value()) {
        const auto* distro = std::get_if<std::string>(&entry["distro"]);
        if (!distro || *distro == "LATEST") continue;
        const auto* uniqueName = std::get_if<std::string>(&entry["unique_name"]);
        if (!uniqueName) continue;
        auto known = db().QueryByUniName(table, "unique_name", *uniqueName);
        if (known && !known.value().empty()) continue;

        entry["read"] = read;
        entry["create_time"] = TimePoint::now();
        diagnostics::debug(debugLine(entry));
        Status written = db().CreateOrUpdateByUniName(table, entry, "unique_name", *uniqueName);
        diagnostics::debug(written ? "Insert Success" : "Insert Failed");
    }
    return true;
}

Result<std::int64_t> App::GetTotalNotification() const {
    return db().QueryTotalCount(db().table.USER_NOTIFICATION, store::PageQuery{});
}

Result<std::string> App::GetUserNotificationList() const {
    auto rows = db().QueryByFilterAfterDay(db().table.USER_NOTIFICATION, "read", Value(std::int64_t{0}), "create_time",
                                           30, "create_time", "DESC");
    if (!rows) return rows.error();
    RowPage page;
    page.total = static_cast<std::int64_t>(rows.value().size());
    page.data = std::move(rows.value());
    return ConvertToJSON(page);
}

Status App::MarkAsRead(const std::string& uniqueName) const {
    return db().UpdateTable(db().table.USER_NOTIFICATION, "unique_name", uniqueName, "read", Value(std::int64_t{1}));
}

Status App::MarkAllAsRead() const { return db().UpdateUserNotificationAllRead(db().table.USER_NOTIFICATION, 1); }

}  // namespace tarnwick
