// New-image notifications: the refresh loop, the refresh itself and the
// panel's list and marks.
#include "app/notifications.h"

#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "app/catalogue.h"
#include "app/repository.h"
#include "sqlite3/db.h"
#include "utilities/app_log.h"
#include "utilities/diagnostics.h"
#include "utilities/json.h"

namespace tarnwick {
namespace {

// Pairs are joined by one blank and keep the row's own order; an empty row gives "map[]".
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

void NotificationService::runBackgroundTask(StartupRepairTask& repair) {
    std::lock_guard lock(backgroundMu_);
    if (backgroundTask_.joinable()) return;
    backgroundTask_ = std::jthread([this, &repair](std::stop_token stop) {
        if (!repair.waitUntilDone(stop)) return;
        std::mutex sleepMu;
        std::condition_variable_any wake;
        while (!stop.stop_requested()) {
            auto done = UpdateNotificationTask();
            if (!done) WriteAppLog("UpdateNotificationTask Error: " + done.error().text(), true);
            std::unique_lock sleep(sleepMu);
            wake.wait_for(sleep, stop, ctx_.notificationPeriod(), [] { return false; });
        }
    });
}

Result<bool> NotificationService::UpdateNotificationTask() const {
    ctx_.shell()->logInfo("UpdateNotificationTask start...");
    auto document = repository_.FetchBSPConfiguration();
    if (!document) return document.error().wrap("Error");
    auto entries = ExtractSpecs(document.value());
    if (!entries) return entries.error().wrap("Error");
    // Counted before the loop, because the first insert would already make the table non-empty.
    // With 0 rows, every entry of this run is stored with read 1; with 5 rows, a new entry gets
    // read 0.
    auto total = GetTotalNotification();
    if (!total) return total.error().wrap("Error");
    ctx_.shell()->logInfo("GetTotalNotification: " + std::to_string(total.value()));

    // The very first population is the catalogue as it stands: nothing new in it.
    const std::int64_t read = total.value() == 0 ? 1 : 0;
    const store::DB& db = ctx_.db();
    const auto& table = db.table.USER_NOTIFICATION;
    for (auto& entry : entries.value()) {
        const auto* distro = std::get_if<std::string>(&entry["distro"]);
        if (!distro || *distro == "LATEST") continue;
        const auto* uniqueName = std::get_if<std::string>(&entry["unique_name"]);
        if (!uniqueName) continue;
        auto known = db.QueryByUniName(table, "unique_name", *uniqueName);
        // Skipping a known name keeps the read mark and creation time its row already has.
        if (known && !known.value().empty()) continue;

        entry["read"] = read;
        entry["create_time"] = TimePoint::now();
        diagnostics::debug(debugLine(entry));
        // A failed write is only reported to the debug output and the loop continues, so the
        // result is still true. The name stays unknown, and the next refresh tries it again.
        Status written = db.CreateOrUpdateByUniName(table, entry, "unique_name", *uniqueName);
        diagnostics::debug(written ? "Insert Success" : "Insert Failed");
    }
    return true;
}

Result<std::int64_t> NotificationService::GetTotalNotification() const {
    const store::DB& db = ctx_.db();
    return db.QueryTotalCount(db.table.USER_NOTIFICATION, store::PageQuery{});
}

Result<std::string> NotificationService::GetUserNotificationList() const {
    const store::DB& db = ctx_.db();
    auto rows = db.QueryByFilterAfterDay(db.table.USER_NOTIFICATION, "read", Value(std::int64_t{0}), "create_time", 30,
                                         "create_time", "DESC");
    if (!rows) return rows.error();
    RowPage page;
    // The size is taken before the rows are moved out. It counts the listed rows, not the whole
    // table.
    page.total = static_cast<std::int64_t>(rows.value().size());
    page.data = std::move(rows.value());
    return ConvertToJSON(page);
}

// The row stays in the table with read 1: it leaves the list, which asks for read 0, while the
// refresh still finds its name and does not add it again.
Status NotificationService::MarkAsRead(const std::string& uniqueName) const {
    const store::DB& db = ctx_.db();
    return db.UpdateTable(db.table.USER_NOTIFICATION, "unique_name", uniqueName, "read", Value(std::int64_t{1}));
}

Status NotificationService::MarkAllAsRead() const {
    const store::DB& db = ctx_.db();
    return db.UpdateUserNotificationAllRead(db.table.USER_NOTIFICATION, 1);
}

}  // namespace tarnwick
