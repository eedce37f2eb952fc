#include "app/flash.h"

#include "app/repository.h"
#include "app/script_job.h"
#include "app/script_sync.h"
#include "log_stream/job_runner.h"
#include "log_stream/log_stream.h"
#include "log_stream/scripts.h"
#include "platform_signal_unix/removable_disks.h"
#include "utilities/files.h"
#include "utilities/paths.h"

namespace tarnwick {
namespace {

constexpr const char* kFlashing = "Flashing...";
constexpr const char* kCompleted = "Flash Completed";
constexpr const char* kFailed = "Flash Failed";
constexpr const char* kCancelledMessage = "Flash cancelled by user";
constexpr const char* kLogSeparator = "====================";

}  // namespace

FlashResult processFlashLog(std::string_view line, int lastPercent, int lastMarker) {
    FlashResult r;
    r.Message = std::string(line);
    r.Percent = scripts::flashProgress(line).value_or(lastPercent);
    r.Status = kFlashing;
    r.PreStatus = lastMarker;
    if (scripts::hasSuccessMarker(line)) {
        r.Status = kCompleted;
        r.Percent = 100;
        r.PreStatus = kPreStatusSucceeded;
    }
    if (scripts::hasErrorMarker(line)) {
        r.Status = kFailed;
        r.Percent = 100;
        r.PreStatus = kPreStatusFailed;
    }
    return r;
}

Result<bool> FlashService::FlashImage(const std::string& progressEvent, const std::string& logEvent,
                                      const std::string& imagePath, const std::string& password,
                                      const ProductInfo& product, const std::string& target,
                                      const std::string& operationType) {
    const auto shell = ctx_.shell();
    analytics_.trackProductEvent("flash_image", product);
    const std::string folder = flashFolderPath(product, operationType);
    shell->logInfo("Storage Type: " + target);
    shell->logInfo("buildFolderPath: " + folder);
    shell->logInfo(kLogSeparator);
    shell->logInfo(kLogSeparator);

    // One flash at a time: taking the slot cancels a running flash, and this one
    // goes on only once that one's child is reaped, since its script may still
    // be writing to the same target. The registration ends the context and
    // empties the slot (if it is still this run's) on every way out.
    auto run = cancel_.registerSlotRun(CancelSlot::Flash, {.afterPrevious = true});
    const std::shared_ptr<JobContext>& context = run.context;

    // Emptied once the run before has written its last line.
    const std::string logPath = joinPath(folder, product.BuildFolder + "_flash.log");
    if (Status s = writeWholeFile(logPath, "", 0777); !s) shell->logError(s.error().text());

    auto send = [&](const FlashResult& r) { shell->emit(progressEvent, r.toJSON()); };
    const ScriptJobPlace place{shell, folder, logPath, logEvent, progressEvent};
    if (Status s = syncJobScripts(repository_, ScriptSyncCaller::Flash, product, place); !s) return s.error();

    auto env = passwordEnvironment(place, password);
    if (!env) {
        send({"Set environment variable failed", 0, kFailed, kPreStatusFailed});
        return Error("Set environment variable failed");
    }

    // A removable disk is checked when it is written, not when it was listed:
    // it must still be a removable whole disk that holds nothing of the running
    // system, and what the desktop mounted from it goes first. A storage type
    // (the board's own port) names no device of this machine.
    if (target.starts_with("/")) {
        auto disk = currentRemovableDisk(target, diskSources);
        Status ready = disk ? unmountDisk(disk.value(), password, diskSources) : Status(disk.error());
        if (!ready) {
            writeLog(shell, logEvent, logPath, "[ERROR] " + ready.error().text());
            shell->logError(ready.error().text());
            send({ready.error().text(), 0, kFailed, kPreStatusFailed});
            return ready.error();
        }
        for (const auto& m : disk.value().Mounted)
            writeLog(shell, logEvent, logPath, "[INFO] Unmounted " + m.device + " from " + m.mountPoint);
    }

    // Cancelled while the scripts were brought (or while an earlier flash
    // ended): no script is started, nor said to be. A cancel after this point
    // is the runner's: it starts no child either.
    if (context->raised()) {
        writeLog(shell, logEvent, logPath, "[INFO] Flash cancelled by user");
        send({kCancelledMessage, 0, kFailed, kPreStatusFailed});
        return Error(kCancelledMessage);
    }

    scripts::FlashArgs f;
    f.imageFolder = folder;
    f.imagePath = imagePath;
    f.manifest = product.ManifestXML;
    f.ramSize = product.RAMSize;
    f.target = target;
    f.operation = operationType;
    auto args = scripts::flashArgs(folder, f);
    logExecuteLine(place, args, false);

    struct State {
        int lastPercent = 0;
        int marker = kPreStatusNone;
        FlashResult sent{"", -1, "", kPreStatusNone};
        std::optional<Error> exitError;
    } st;

    ChildJob job = scriptChildJob(place, std::move(args), std::move(env.value()), context,
                                  {"[INFO] Flash on device started.", "[INFO] Flash cancelled by user"}, escalation);
    ChildJobHooks hooks;
    // Classification goes on after a result marker: a later "[ERROR]" still
    // turns a completed flash into a failed one.
    hooks.classify = [&](const std::string& text, logStream&) {
        FlashResult r = processFlashLog(text, st.lastPercent, st.marker);
        st.lastPercent = r.Percent;
        st.marker = r.PreStatus;
        if (r.Percent != st.sent.Percent || r.Status != st.sent.Status || r.PreStatus != st.sent.PreStatus) {
            st.sent = r;
            send(r);
        }
    };
    hooks.cancelled = [&](logStream&) { send({kCancelledMessage, st.lastPercent, kFailed, kPreStatusFailed}); };
    hooks.exited = [&](const ChildExit& exit, logStream& s) {
        if (!exit.success()) {
            s.Line("[Error] Error during command execution: " + exit.text());
            shell->logError("Error during command execution: " + exit.text());
            send({kFailed, 0, kFailed, kPreStatusNone});
            st.exitError = Error("Error during command execution: " + exit.text());
        } else if (st.marker == kPreStatusNone) {
            s.Line("[Error] Flash image failed. Unexpected exit.");
            send({"Unexpected exit failure", st.lastPercent, kFailed, kPreStatusFailed});
        }
    };

    ChildJobOutcome outcome = runChildJob(job, hooks);
    const std::string cause = outcome.error ? outcome.error->text() : std::string();
    switch (outcome.failure) {
        case ChildJobFailure::StdoutPipe: return Error("[ERROR] Failed to create stdout pipe. " + cause);
        case ChildJobFailure::StderrPipe: return Error("[ERROR] Failed to create stderr pipe. " + cause);
        case ChildJobFailure::Start: return Error("[ERROR] Failed to start command. " + cause);
        case ChildJobFailure::Stopped: return outcome.error.value_or(Error("Flash stopped"));
        case ChildJobFailure::None: break;
    }
    // Cancelled just before the start: the runner started nothing and the
    // cancelled hook sent the record.
    if (outcome.cancelled && !outcome.started) return Error(kCancelledMessage);
    if (st.exitError) return *st.exitError;
    return true;
}

}  // namespace tarnwick
