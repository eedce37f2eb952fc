#pragma once
// The cancel registry: running builds and downloads by job id, and the single
// slots of the flash job and the detections. Every read and write happens
// under `cancelMu`; cancel functions are called only after it is released.
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include "app/context.h"
#include "log_stream/signal.h"

namespace tarnwick {

using CancelFunc = std::function<void()>;

// Operations that own a single slot: at their start they take the slot, which
// cancels the run that held it, and get their own context.
enum class CancelSlot { FlashDetection, RemovableDeviceDetection, Flash, DockerDetection, DownloadWithResume };

class CancelRegistry {
public:
    explicit CancelRegistry(const AppContext& ctx) : ctx_(ctx) {}
    CancelRegistry(const CancelRegistry&) = delete;
    CancelRegistry& operator=(const CancelRegistry&) = delete;

    // ---- operations
    // Looks up the image record named `name`; with `cancel` calls the cancel
    // function filed under its job id; then unfiles that id. False when the
    // record cannot be read or its job id is not text.
    bool FinalizeCancel(const std::string& name, bool cancel);
    bool CancelBuild(const std::string& name);
    bool CancelDownload(const std::string& name);
    bool CancelFlash();
    bool CancelFlashDetection();
    bool CancelRemovableDeviceDetection();
    bool CancelDockerDetection();
    bool CancelDownloadWithResume();

    // ---- for the jobs
    // A build or image-download run: cancels an older run of the same image
    // (FinalizeCancel with cancel set), makes the job id (printed on standard
    // output) and a fresh context, and files the context's cancel function.
    struct RegisteredJob {
        std::string id;
        std::shared_ptr<JobContext> context;
    };
    RegisteredJob registerJob(const std::string& name);
    // Files `cancel` under `jobId` (replacing an entry of the same id).
    void fileCancelAction(const std::string& jobId, CancelFunc cancel);
    // Whether a cancel function is filed under `jobId`.
    bool hasCancelAction(const std::string& jobId) const;
    // Removes the entry of `jobId`: a run that ends unfiles its own id only.
    void unfileCancelAction(const std::string& jobId);
    // Takes `slot` for a new run (cancelling the run that held it).
    std::shared_ptr<JobContext> claimCancelSlot(CancelSlot slot);

private:
    CancelFunc& slotOf(CancelSlot slot);
    bool fireCancelSlot(CancelSlot slot);

    const AppContext& ctx_;
    mutable std::shared_mutex cancelMu;
    std::map<std::string, CancelFunc> cancelActions;
    CancelFunc cancelDetection;
    CancelFunc cancelRDDetection;
    CancelFunc cancelFlash;
    CancelFunc cancelDockerDetection;
    CancelFunc cancelDownload;
};

}  // namespace tarnwick
