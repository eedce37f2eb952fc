#include "app/flash.h"

#include "app/repository.h"
#include "app/script_job.h"
#include "app/script_sync.h"
#include "app/scripts.h"
#include "log_stream/job_runner.h"
#include "log_stream/log_stream.h"
#include "platform_signal_unix/removable_disks.h"
#include "utilities/files.h"
#include "utilities/paths.h"

namespace tarnwick {

std::vector<std::string> scripts::flashArgs(const std::string& dir, const FlashArgs& f) {
    return scriptArgs(dir, kFlash,
                      {{"-t", f.imageFolder},
                       {"-i", f.imagePath},
                       {"-m", f.manifest},
                       {"-r", f.ramSize},
                       {"-s", f.target},
                       {"-o", f.operation}});
}

namespace {

constexpr MarkerWords kFlashWords{"Flashing...", "Flash Completed", "Flash Failed", true};
constexpr const char* kFailed = kFlashWords.failed;
constexpr const char* kCancelledMessage = "Flash cancelled by user";
constexpr const char* kLogSeparator = "====================";

}  // namespace

FlashResult processFlashLog(std::string_view line, int lastPercent, int lastMarker) {
    return readMarkerLine<FlashResult>(line, scripts::flashProgress(line), lastPercent, lastMarker, kFlashWords);
}

Result<bool> FlashService::FlashImage(const std::string& progressEvent, const std::string& logEvent,
                                      const std::string& imagePath, const std::string& password,
                                      const ProductInfo& product, const std::string& target,
                                      const std::string& operationType) {
    const auto shell = ctx_.shell();
    auto folderPath = flashFolderPath(product, operationType);
    if (!folderPath) return folderPath.error();
    const std::string& folder = folderPath.value();
    analytics_.trackProductEvent("flash_image", product);
    shell->logInfo("Storage Type: " + target);
    shell->logInfo("buildFolderPath: " + folder);
    shell->logInfo(kLogSeparator);
    shell->logInfo(kLogSeparator);

    // One flash at a time: taking the slot cancels a running flash, and this one
    // goes on only once that one's child is reaped, since its script may still
    // be writing to the same target. The registration ends the context and
    // empties the slot (if it is still this run's) on every way out.
    auto run = cancel_.registerSlotRun(CancelSlot::Flash, {.afterPrevious = true});
    auto desktopRun = desktop_.jobStarted(JobKind::Flash, productLabel(product));

    // Emptied once the run before has written its last line.
    const std::string logPath = joinPath(folder, product.BuildFolder + "_flash.log");
    if (Status s = writeWholeFile(logPath, "", 0777); !s) shell->logError(s.error().text());

    const ScriptJobPlace place{shell, folder, logPath, logEvent, progressEvent};
    if (Status s = syncJobScripts(repository_, ScriptSyncCaller::Flash, product, place); !s) return s.error();

    // A removable disk is checked when it is written, not when it was listed:
    // it must still be a removable whole disk that holds nothing of the running
    // system, and what the desktop mounted from it goes first. A storage type
    // (the board's own port) names no device of this machine. A run cancelled
    // by now touches no disk: the runner ends it before its script.
    if (target.starts_with("/") && !run.context->raised()) {
        auto disk = currentRemovableDisk(target, diskSources);
        Status ready = disk ? unmountDisk(disk.value(), password, diskSources) : Status(disk.error());
        if (!ready) {
            writeLog(shell, logEvent, logPath, "[ERROR] " + ready.error().text());
            shell->logError(ready.error().text());
            shell->emit(progressEvent, FlashResult{ready.error().text(), 0, kFailed, kPreStatusFailed}.toJSON());
            return ready.error();
        }
        for (const auto& m : disk.value().Mounted)
            writeLog(shell, logEvent, logPath, "[INFO] Unmounted " + m.device + " from " + m.mountPoint);
    }

    scripts::FlashArgs f;
    f.imageFolder = folder;
    f.imagePath = imagePath;
    f.manifest = product.ManifestXML;
    f.ramSize = product.RAMSize;
    f.target = target;
    f.operation = operationType;

    struct State {
        int lastPercent = 0;
        int marker = kPreStatusNone;
        FlashResult sent{"", -1, "", kPreStatusNone};
    } st;

    ScriptJob<FlashResult> job;
    job.place = place;
    job.password = password;
    job.environmentFailed = {"Set environment variable failed", 0, kFailed, kPreStatusFailed};
    job.environmentError = "Set environment variable failed";
    job.args = scripts::flashArgs(folder, f);
    // Cancelled while the scripts were brought (or while an earlier flash
    // ended): no script is started, nor said to be. A cancel after this point
    // is the runner's: it starts no child either.
    job.context = run.context;
    job.stopBeforeScript = true;
    job.lines = {"[INFO] Flash on device started.", "[INFO] Flash cancelled by user"};
    job.escalation = escalation;
    job.failures = {
        .prefix = "[ERROR] ", .withCause = true, .stopped = "Flash stopped", .cancelledBeforeStart = kCancelledMessage};
    // Classification goes on after a result marker: a later "[ERROR]" still
    // turns a completed flash into a failed one.
    job.classify = [&](const std::string& text, logStream&) -> std::optional<FlashResult> {
        FlashResult r = processFlashLog(text, st.lastPercent, st.marker);
        st.lastPercent = r.Percent;
        st.marker = r.PreStatus;
        if (st.marker == kPreStatusSucceeded) desktopRun.ended(JobEnd::Completed);
        else if (st.marker == kPreStatusFailed) desktopRun.ended(JobEnd::Failed);
        if (r.Percent == st.sent.Percent && r.Status == st.sent.Status && r.PreStatus == st.sent.PreStatus)
            return std::nullopt;
        st.sent = r;
        return r;
    };
    job.cancelled = [&] {
        desktopRun.ended(JobEnd::Cancelled);
        return FlashResult{kCancelledMessage, st.lastPercent, kFailed, kPreStatusFailed};
    };
    job.failedExit = [&](const ChildExit&) {
        desktopRun.ended(JobEnd::Failed);
        return FlashResult{kFailed, 0, kFailed, kPreStatusNone};
    };
    job.hasResult = [&] { return st.marker != kPreStatusNone; };
    job.unexpectedExitLine = "[Error] Flash image failed. Unexpected exit.";
    job.unexpectedExit = [&] {
        return FlashResult{"Unexpected exit failure", st.lastPercent, kFailed, kPreStatusFailed};
    };
    return runScriptJob(job);
}

}  // namespace tarnwick
