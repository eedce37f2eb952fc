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
    // A build or image-download run's place in the registry, held by the job for
    // the whole run (declared first in the job, so it goes last). Registering
    // stops the run of the same image that held the place (through the record's
    // job id, FinalizeCancel with cancel set, and through the place itself) and
    // returns only once that run has ended, so two runs never work in one image
    // folder at once; then the new run has its job id (printed on standard
    // output), a fresh context, and its cancel function filed under the id. When
    // the registration goes it unfiles its own id, never another run's.
    class RegisteredJob {
    public:
        std::string id;
        std::shared_ptr<JobContext> context;

        RegisteredJob(RegisteredJob&& other) noexcept;
        RegisteredJob& operator=(RegisteredJob&&) = delete;
        RegisteredJob(const RegisteredJob&) = delete;
        ~RegisteredJob();

    private:
        friend class CancelRegistry;
        RegisteredJob(CancelRegistry& registry, std::string name);
        CancelRegistry* registry_;
        std::string name_;
        std::shared_ptr<Signal> ended_;  // raised when the registration goes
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

    // Raised when the window has closed (the shutdown hook calls
    // windowHasClosed): short-lived children such as detection scripts stop with
    // it (runCombinedOutput's stop list).
    std::shared_ptr<JobContext> windowClosed() const { return windowClosed_; }
    void windowHasClosed() { windowClosed_->raise(); }

private:
    CancelFunc& slotOf(CancelSlot slot);
    bool fireCancelSlot(CancelSlot slot);
    void unregisterJob(const RegisteredJob& job);

    const AppContext& ctx_;
    mutable std::shared_mutex cancelMu;
    std::map<std::string, CancelFunc> cancelActions;
    // The run that holds each image (by image folder name): its id and the
    // signal raised when it has ended.
    struct ImageRun {
        std::string id;
        std::shared_ptr<Signal> ended;
    };
    std::map<std::string, ImageRun> imageRuns;
    CancelFunc cancelDetection;
    CancelFunc cancelRDDetection;
    CancelFunc cancelFlash;
    CancelFunc cancelDockerDetection;
    CancelFunc cancelDownload;
    const std::shared_ptr<JobContext> windowClosed_ = newJobContext();
};

}  // namespace tarnwick
