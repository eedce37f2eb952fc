// The cancel registry: running builds and downloads by job id, and the single
// slots of the flash job and the detections. The registry lock is held only
// around each lookup or change; cancel functions run after it is released.
#include <cstdio>
#include <string>
#include <utility>

#include "app/cancel.h"
#include "sqlite3/db.h"
#include "utilities/diagnostics.h"
#include "utilities/uuid.h"

namespace tarnwick {
namespace {

void printLine(const std::string& line) { diagnostics::debug(line); }

}  // namespace

bool CancelRegistry::FinalizeCancel(const std::string& name, bool cancel) {
    const store::DB& store = ctx_.db();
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

bool CancelRegistry::CancelBuild(const std::string& name) {
    ctx_.shell()->logInfo("CancelBuild by user: " + name);
    FinalizeCancel(name, true);
    return true;
}

bool CancelRegistry::CancelDownload(const std::string& name) {
    ctx_.shell()->logInfo("CancelDownload by user: " + name);
    FinalizeCancel(name, true);
    return true;
}

CancelRegistry::RegisteredJob::RegisteredJob(CancelRegistry& registry, std::string name)
    : id(newUUIDv4()),
      context(newJobContext()),
      registry_(&registry),
      name_(std::move(name)),
      ended_(std::make_shared<Signal>()) {}

CancelRegistry::RegisteredJob::RegisteredJob(RegisteredJob&& other) noexcept
    : id(std::move(other.id)),
      context(std::move(other.context)),
      registry_(std::exchange(other.registry_, nullptr)),
      name_(std::move(other.name_)),
      ended_(std::move(other.ended_)) {}

void CancelRegistry::RegisteredJob::unfile() {
    if (!registry_) return;
    std::unique_lock lock(registry_->cancelMu);
    registry_->cancelActions.erase(id);
}

CancelRegistry::RegisteredJob::~RegisteredJob() {
    if (registry_) registry_->unregisterJob(*this);
}

CancelRegistry::RegisteredJob CancelRegistry::registerJob(const std::string& name) {
    // A run known only by the record (filed under the id the record holds).
    FinalizeCancel(name, true);
    RegisteredJob job(*this, name);
    printLine(job.id);
    ImageRun previous;
    CancelFunc stopPrevious;
    {
        std::unique_lock lock(cancelMu);
        // Taking the place and filing happen in one step, so of two runs that
        // register at the same moment the later one always sees the earlier.
        if (auto it = imageRuns.find(name); it != imageRuns.end()) {
            previous = it->second;
            if (auto filed = cancelActions.find(previous.id); filed != cancelActions.end()) {
                stopPrevious = std::move(filed->second);
                cancelActions.erase(filed);
            }
        }
        imageRuns[name] = {job.id, job.ended_};
        cancelActions[job.id] = cancelFuncOf(job.context);
    }
    if (stopPrevious) stopPrevious();
    // The earlier run's child is stopped and reaped and its writes are done
    // before this run touches the image folder.
    if (previous.ended) previous.ended->wait();
    return job;
}

void CancelRegistry::unregisterJob(const RegisteredJob& job) {
    {
        std::unique_lock lock(cancelMu);
        cancelActions.erase(job.id);
        if (auto it = imageRuns.find(job.name_); it != imageRuns.end() && it->second.id == job.id) imageRuns.erase(it);
    }
    if (job.ended_) job.ended_->raise();
}

void CancelRegistry::fileCancelAction(const std::string& jobId, CancelFunc cancel) {
    std::unique_lock lock(cancelMu);
    cancelActions[jobId] = std::move(cancel);
}

bool CancelRegistry::hasCancelAction(const std::string& jobId) const {
    std::unique_lock lock(cancelMu);
    return cancelActions.count(jobId) > 0;
}

CancelFunc& CancelRegistry::slotOf(CancelSlot slot) {
    switch (slot) {
        case CancelSlot::FlashDetection: return cancelDetection;
        case CancelSlot::RemovableDeviceDetection: return cancelRDDetection;
        case CancelSlot::Flash: return cancelFlash;
        case CancelSlot::DockerDetection: return cancelDockerDetection;
        case CancelSlot::DownloadWithResume: break;
    }
    return cancelDownload;
}

std::shared_ptr<JobContext> CancelRegistry::claimCancelSlot(CancelSlot slot) {
    auto ctx = newJobContext();
    CancelFunc previous;
    {
        std::unique_lock lock(cancelMu);
        previous = std::exchange(slotOf(slot), cancelFuncOf(ctx));
    }
    if (previous) previous();
    return ctx;
}

CancelRegistry::SlotRun::SlotRun(CancelRegistry& registry, CancelSlot slot, std::uint64_t run)
    : context(newJobContext()), registry_(&registry), slot_(slot), run_(run), ended_(std::make_shared<Signal>()) {}

CancelRegistry::SlotRun::SlotRun(SlotRun&& other) noexcept
    : context(std::move(other.context)),
      registry_(std::exchange(other.registry_, nullptr)),
      slot_(other.slot_),
      run_(other.run_),
      ended_(std::move(other.ended_)),
      windowWatch_(std::exchange(other.windowWatch_, 0)) {}

CancelRegistry::SlotRun::~SlotRun() {
    if (registry_) registry_->unregisterSlotRun(*this);
}

CancelRegistry::SlotRun CancelRegistry::registerSlotRun(CancelSlot slot, SlotRunOptions options) {
    SlotHolder previous;
    CancelFunc stopPrevious;
    std::uint64_t run = 0;
    {
        std::unique_lock lock(cancelMu);
        run = ++lastSlotRun;
    }
    SlotRun registration(*this, slot, run);
    {
        std::unique_lock lock(cancelMu);
        // Taking the slot and queueing behind its holder happen in one step, so
        // runs follow each other in the order they came.
        if (auto it = slotRuns.find(slot); it != slotRuns.end()) previous = it->second;
        stopPrevious = std::exchange(slotOf(slot), cancelFuncOf(registration.context));
        slotRuns[slot] = {run, registration.ended_};
    }
    if (options.endWithWindow) {
        std::weak_ptr<JobContext> weak = registration.context;
        registration.windowWatch_ = windowClosed_->watch([weak] {
            if (auto context = weak.lock()) context->raise();
        });
    }
    if (stopPrevious) stopPrevious();
    if (options.afterPrevious && previous.ended) previous.ended->wait();
    return registration;
}

void CancelRegistry::unregisterSlotRun(const SlotRun& run) {
    run.context->raise();
    if (run.windowWatch_) windowClosed_->unwatch(run.windowWatch_);
    {
        std::unique_lock lock(cancelMu);
        if (auto it = slotRuns.find(run.slot_); it != slotRuns.end() && it->second.run == run.run_) {
            slotRuns.erase(it);
            slotOf(run.slot_) = nullptr;
        }
    }
    if (run.ended_) run.ended_->raise();
}

bool CancelRegistry::fireCancelSlot(CancelSlot slot) {
    CancelFunc fn;
    {
        std::unique_lock lock(cancelMu);
        fn = std::exchange(slotOf(slot), nullptr);
    }
    if (fn) fn();
    return true;
}

bool CancelRegistry::CancelFlash() { return fireCancelSlot(CancelSlot::Flash); }
bool CancelRegistry::CancelFlashDetection() { return fireCancelSlot(CancelSlot::FlashDetection); }
bool CancelRegistry::CancelRemovableDeviceDetection() { return fireCancelSlot(CancelSlot::RemovableDeviceDetection); }
bool CancelRegistry::CancelDockerDetection() { return fireCancelSlot(CancelSlot::DockerDetection); }
bool CancelRegistry::CancelDownloadWithResume() { return fireCancelSlot(CancelSlot::DownloadWithResume); }

}  // namespace tarnwick
