// The cancel registry: running builds and downloads by job id, and the single
// slots of the flash job and the detections. The registry lock is held only
// around each lookup or change; cancel functions run after it is released.
#include <cstdio>
#include <string>
#include <utility>

#include "app/app.h"
#include "sqlite3/db.h"
#include "utilities/uuid.h"
#include "utilities/diagnostics.h"

namespace tarnwick {
namespace {

void printLine(const std::string& line) { diagnostics::debug(line); }

}  // namespace

bool App::FinalizeCancel(const std::string& name, bool cancel) {
    const store::DB& store = db();
    auto record = store.QueryByUniName(store.table.BSP_IMAGE, "unique_name", name);
    if (!record) {
        if (store::isNoRecordError(record.error())) return true;
        printLine("QueryByUniName error: " + record.error().text());
        return false;
    }
    auto it = record.value().find("job_id");
    const std::string* jobId = it == record.value().end() ? nullptr : std::get_if<std::string>(&it->second);
    if (!jobId) {
        printLine("job_id 不是字串");
        return false;
    }
    if (cancel) {
        CancelFunc fn;
        {
            std::unique_lock lock(cancelMu);
            if (auto found = cancelActions.find(*jobId); found != cancelActions.end()) fn = found->second;
        }
        if (fn) fn();
    }
    std::unique_lock lock(cancelMu);
    cancelActions.erase(*jobId);
    return true;
}

bool App::CancelBuild(const std::string& name) {
    shell()->logInfo("CancelBuild by user: " + name);
    FinalizeCancel(name, true);
    return true;
}

bool App::CancelDownload(const std::string& name) {
    shell()->logInfo("CancelDownload by user: " + name);
    FinalizeCancel(name, true);
    return true;
}

App::RegisteredJob App::registerJob(const std::string& name) {
    FinalizeCancel(name, true);
    RegisteredJob job;
    job.id = newUUIDv4();
    printLine(job.id);
    job.context = newJobContext();
    fileCancelAction(job.id, cancelFuncOf(job.context));
    return job;
}

void App::fileCancelAction(const std::string& jobId, CancelFunc cancel) {
    std::unique_lock lock(cancelMu);
    cancelActions[jobId] = std::move(cancel);
}

bool App::hasCancelAction(const std::string& jobId) const {
    std::unique_lock lock(cancelMu);
    return cancelActions.count(jobId) > 0;
}

CancelFunc& App::slotOf(CancelSlot slot) {
    switch (slot) {
        case CancelSlot::FlashDetection: return cancelDetection;
        case CancelSlot::RemovableDeviceDetection: return cancelRDDetection;
        case CancelSlot::Flash: return cancelFlash;
        case CancelSlot::DockerDetection: return cancelDockerDetection;
        case CancelSlot::DownloadWithResume: break;
    }
    return cancelDownload;
}

std::shared_ptr<JobContext> App::claimCancelSlot(CancelSlot slot) {
    auto ctx = newJobContext();
    CancelFunc previous;
    {
        std::unique_lock lock(cancelMu);
        previous = std::exchange(slotOf(slot), cancelFuncOf(ctx));
    }
    if (previous) previous();
    return ctx;
}

bool App::fireCancelSlot(CancelSlot slot) {
    CancelFunc fn;
    {
        std::unique_lock lock(cancelMu);
        fn = std::exchange(slotOf(slot), nullptr);
    }
    if (fn) fn();
    return true;
}

bool App::CancelFlash() { return fireCancelSlot(CancelSlot::Flash); }
bool App::CancelFlashDetection() { return fireCancelSlot(CancelSlot::FlashDetection); }
bool App::CancelRemovableDeviceDetection() { return fireCancelSlot(CancelSlot::RemovableDeviceDetection); }
bool App::CancelDockerDetection() { return fireCancelSlot(CancelSlot::DockerDetection); }
bool App::CancelDownloadWithResume() { return fireCancelSlot(CancelSlot::DownloadWithResume); }

}  // namespace tarnwick
