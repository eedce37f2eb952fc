#include "app/startup_repair.h"

#include <sys/stat.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "utilities/app_log.h"
#include "utilities/diagnostics.h"
#include "utilities/files.h"
#include "utilities/json.h"
#include "utilities/paths.h"

namespace tarnwick {
namespace {

// A record's value as text: a text as it is, anything else (a missing value
// too, "<nil>") in its default printed form.
std::string columnText(const RowMap& row, const char* column) {
    auto it = row.find(column);
    return it == row.end() ? std::string("<nil>") : printValue(it->second);
}

// The record's completion marker, beside its image folder, and whether the file
// system reports it present: the one test the page's marks, the command line
// and `enable` go by.
std::string markerOf(const RowMap& row) {
    return joinPath(columnText(row, "workspace"), columnText(row, "build_folder") + ".check");
}
bool markerPresent(const std::string& marker) {
    struct stat st {};
    return ::stat(marker.c_str(), &st) == 0;
}

// A job killed after its completion marker and before its last record write
// finished its image: the marker is written whole once everything else is done,
// and everything that asks whether the image is complete asks the marker. Its
// record becomes "Success" rather than an interrupted failure, so the record and
// the marker agree. The result word goes last: killed on the way, the record is
// still "Processing" and the next start does it again.
void completeMarkedJobs(const store::DB& db) {
    store::PageQuery running;
    running.page = 1;
    running.pageSize = std::numeric_limits<std::int64_t>::max();
    running.filterColumns = {"result"};
    running.filterValues = {db.result.PROCESSING};
    auto rows = db.QueryByPage(db.table.BSP_IMAGE, running);
    if (!rows) {
        WriteAppLog("Update image processing status error: " + rows.error().text() + "\n", true);
        return;
    }
    for (const auto& row : rows.value()) {
        if (!markerPresent(markerOf(row))) continue;
        const std::string name = columnText(row, "unique_name");
        Status s = db.UpdateTable(db.table.BSP_IMAGE, "unique_name", name, "progress", Value(std::int64_t{100}));
        if (s) s = db.UpdateTable(db.table.BSP_IMAGE, "unique_name", name, "job_id", Value(std::string()));
        if (s) s = db.UpdateTable(db.table.BSP_IMAGE, "unique_name", name, "result", Value(db.result.SUCCESS));
        if (!s) WriteAppLog("Update image processing status error: " + s.error().text() + "\n", true);
        else WriteAppLog("Update image completed by its marker. unique_name: " + name, true);
    }
}

// A marker, the image path file or the module selection rewritten as the
// program was killed left its temporary beside it: in the workspace (the
// markers) and in the image folder. Each folder is looked at once.
void removeRecordsTemporaries(const RowMap& row, std::set<std::string>& swept) {
    const std::string workspace = columnText(row, "workspace"), folder = columnText(row, "build_folder");
    if (!workspace.starts_with('/')) return;
    std::vector<std::string> folders = {workspace};
    if (isPlainPathElement(folder)) folders.push_back(joinPath(workspace, folder));
    for (const auto& f : folders)
        if (swept.insert(f).second) removeTemporariesOfEndedRuns(f);
}

}  // namespace

void repairInterruptedJobs(const store::DB& db) {
    WriteAppLog("Update image processing status starting...", true);
    completeMarkedJobs(db);
    // Marked first: should the program die between the two, the record is still
    // "Processing" and the next start marks it again.
    if (Status s =
            db.UpdateTable(db.table.BSP_IMAGE, "result", db.result.PROCESSING, "interrupted", Value(std::int64_t{1}));
        !s)
        WriteAppLog("Update image processing status error: " + s.error().text() + "\n", true);
    if (Status s = db.UpdateImageResults(db.table.BSP_IMAGE, db.result.FAILURE); !s)
        WriteAppLog("Update image processing status error: " + s.error().text() + "\n", true);
    else WriteAppLog("Update image processing status success.", true);
}

void removeTemporariesOfEndedRuns(const std::string& folder) {
    for (const auto& path : removeAbandonedTemporaries(folder))
        WriteAppLog("Removed a temporary file an ended run left: " + path, true);
}

void recheckCompletionMarkers(const store::DB& db) {
    WriteAppLog("Checking files exist in the path...", true);
    auto rows = db.QueryAll(db.table.BSP_IMAGE);
    if (!rows) {
        WriteAppLog("Checking files exist in the path error: " + rows.error().text() + "\n", true);
        return;
    }
    std::set<std::string> swept;
    for (auto& row : rows.value()) {
        removeRecordsTemporaries(row, swept);
        const std::string name = columnText(row, "unique_name"), result = columnText(row, "result");
        const std::string marker = markerOf(row);
        const bool exists = markerPresent(marker);
        diagnostics::debug("filePath: " + marker + ", exists: " + (exists ? "true" : "false") + ", result: " + result +
                           ", val: " + (exists ? "1" : "0"));
        if (Status s =
                db.UpdateTable(db.table.BSP_IMAGE, "unique_name", name, "enable", Value(std::int64_t{exists ? 1 : 0}));
            !s)
            WriteAppLog("Update image enable error: " + s.error().text() + " unique_name: " + name + "\n", true);
        else WriteAppLog("Update image enable success. unique_name: " + name, true);
    }
}

StartupRepairTask::~StartupRepairTask() = default;

void StartupRepairTask::assign(std::function<void()> work) {
    std::lock_guard lock(mu_);
    work_ = std::move(work);
    state_ = work_ ? State::Pending : State::Idle;
}

bool StartupRepairTask::claim() {
    std::lock_guard lock(mu_);
    if (state_ != State::Pending) return false;
    state_ = State::Running;
    return true;
}

void StartupRepairTask::runClaimed() {
    // Whatever becomes of the work, those waiting for it are let go.
    try {
        work_();
    } catch (const std::exception& e) {
        WriteAppLog(std::string("Start-up repair stopped: ") + e.what(), true);
    } catch (...) {
        WriteAppLog("Start-up repair stopped", true);
    }
    complete();
}

void StartupRepairTask::complete() {
    {
        std::lock_guard lock(mu_);
        state_ = State::Done;
        work_ = nullptr;
    }
    changed_.notify_all();
}

void StartupRepairTask::startInBackground() {
    if (!claim()) return;
    try {
        background_ = std::jthread([this] { runClaimed(); });
    } catch (const std::system_error&) {
        runClaimed();  // no thread to be had: done here, as before the window
    }
}

void StartupRepairTask::finish() {
    if (claim()) {
        runClaimed();
        return;
    }
    std::unique_lock lock(mu_);
    changed_.wait(lock, [this] { return state_ == State::Done || state_ == State::Idle; });
}

bool StartupRepairTask::waitUntilDone(std::stop_token stop) {
    std::unique_lock lock(mu_);
    return changed_.wait(lock, stop, [this] { return state_ == State::Done || state_ == State::Idle; });
}

bool StartupRepairTask::done() const {
    std::lock_guard lock(mu_);
    return state_ == State::Done || state_ == State::Idle;
}

}  // namespace tarnwick
