#pragma once
// The cancel registry: running builds and downloads by job id, and the single
// slots of the flash job and the detections. Every read and write happens
// under `cancelMu`; cancel functions are called only after it is released.
#include <cstdint>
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

        // Unfiles this run's cancel function now, before the run ends: once its
        // result is written, a cancel must not turn it into a failure. The place
        // is kept, so a newer run of the image still waits for this one's end.
        void unfile();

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
    // Takes `slot` for a new run (cancelling the run that held it).
    std::shared_ptr<JobContext> claimCancelSlot(CancelSlot slot);

    // A single-slot run's hold on its slot, kept by the run for its whole length
    // (declared first in the run, so it goes last). Registering cancels the run
    // that held the slot and files the new run's cancel function in it. When the
    // registration goes, the run's context ends, the slot is emptied if it still
    // holds this run's function (never a newer run's), and a run waiting for
    // this one's end may go on.
    class SlotRun {
    public:
        std::shared_ptr<JobContext> context;

        SlotRun(SlotRun&& other) noexcept;
        SlotRun& operator=(SlotRun&&) = delete;
        SlotRun(const SlotRun&) = delete;
        ~SlotRun();

    private:
        friend class CancelRegistry;
        SlotRun(CancelRegistry& registry, CancelSlot slot, std::uint64_t run);
        CancelRegistry* registry_;
        CancelSlot slot_;
        std::uint64_t run_;
        std::shared_ptr<Signal> ended_;  // raised when the registration goes
        std::uint64_t windowWatch_ = 0;  // the window's closing ends the context
    };
    struct SlotRunOptions {
        // Returns only once the run that held the slot has ended (its child
        // reaped), so two runs never work on one target at once.
        bool afterPrevious = false;
        // The window's closing ends the run's context (detections: nobody is
        // left to see their words).
        bool endWithWindow = false;
    };
    SlotRun registerSlotRun(CancelSlot slot, SlotRunOptions options);

    // Raised when the window has closed (the shutdown hook calls
    // windowHasClosed): short-lived children such as detection scripts stop with
    // it (runCombinedOutput's stop list).
    std::shared_ptr<JobContext> windowClosed() const { return windowClosed_; }
    void windowHasClosed() { windowClosed_->raise(); }

private:
    CancelFunc& slotOf(CancelSlot slot);
    bool fireCancelSlot(CancelSlot slot);
    void unregisterJob(const RegisteredJob& job);
    void unregisterSlotRun(const SlotRun& run);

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
    // The run that holds each slot taken through registerSlotRun: its number and
    // the signal raised when it has ended. A cancel empties the slot's function
    // but keeps this, so the next run still waits for the cancelled one's end.
    struct SlotHolder {
        std::uint64_t run = 0;
        std::shared_ptr<Signal> ended;
    };
    std::map<CancelSlot, SlotHolder> slotRuns;
    std::uint64_t lastSlotRun = 0;
    CancelFunc cancelDetection;
    CancelFunc cancelRDDetection;
    CancelFunc cancelFlash;
    CancelFunc cancelDockerDetection;
    CancelFunc cancelDownload;
    const std::shared_ptr<JobContext> windowClosed_ = newJobContext();
};

}  // namespace tarnwick
