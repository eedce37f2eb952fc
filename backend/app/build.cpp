/*
 * Runs an image build as a script job and turns its output into page events, image records and
 * result files. BuildImage registers the run, clears the previous results, syncs the scripts and
 * fills a ScriptJob with callbacks. Those callbacks share one local State: classify reads the
 * output line by line until a result marker appears, and the cancel and exit callbacks consult
 * that marker so as not to overturn a result. The image path found in the output goes to a JSON
 * file, while the check file is written on success.
 */
#include "app/build.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <nlohmann/json.hpp>

#include "app/image_records.h"
#include "app/modules.h"
#include "app/repository.h"
#include "app/script_job.h"
#include "app/script_sync.h"
#include "app/scripts.h"
#include "log_stream/child.h"
#include "log_stream/log_stream.h"
#include "utilities/app_log.h"
#include "utilities/diagnostics.h"
#include "utilities/files.h"
#include "utilities/paths.h"

namespace tarnwick {

std::vector<std::string> scripts::buildArgs(const std::string& dir, const BuildArgs& b) {
    return scriptArgs(dir, kBuild,
                      {{"-m", b.manifest},
                       {"-r", b.ramSize},
                       {"-c", b.modularFile, kOmitEmpty},
                       {"-k", b.token, kOmitEmpty},
                       {"-d", b.downloadsDir, kOmitEmpty}});
}

namespace {

constexpr MarkerWords kBuildWords{"Building...", "Build Image Completed", "Build Image Failed", false};
// Taken from kBuildWords so that results built here use the same words as those read from marker
// lines.
constexpr const char* kCompleted = kBuildWords.completed;
constexpr const char* kFailed = kBuildWords.failed;
constexpr const char* kProcessing = "Processing";
constexpr const char* kSuccess = "Success";
constexpr const char* kFailure = "Failure";
// Limits record writes while the percentage stands still; a changed percentage is written without
// waiting.
constexpr std::chrono::seconds kRecordSaveInterval{10};

}  // namespace

BuildResult processBuildLog(std::string_view line, int lastPercent) {
    return readMarkerLine<BuildResult>(line, scripts::buildProgress(line), lastPercent, kPreStatusNone, kBuildWords);
}

// Gives an empty outcome for a line that names no image path, which the caller passes over
// silently. That keeps ordinary output apart from a save that failed.
SaveConfigOutcome processBuildLogAndSaveConfig(std::string_view line, const std::string& imagePathFile) {
    auto path = scripts::finalImagePath(line);
    if (!path) return {};
    nlohmann::ordered_json doc = {{"ImagePath", *path}};
    // The replace handler swaps invalid UTF-8 in the path for a replacement character; by default
    // dump would throw on it.
    const std::string text = doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    // Whole or not at all: the flash page reads it, and a crash must not leave half of it.
    if (Status s = replaceOwnFile(imagePathFile, text, 0666); !s) {
        const std::string& why = s.error().text();
        // Tells the two failures apart by how the error text begins, so it depends on the wording
        // replaceOwnFile uses for its open and stat errors.
        const bool notCreated = why.starts_with("open ") || why.starts_with("stat ");
        return {"error", (notCreated ? "無法創建檔案: " : "寫入檔案失敗: ") + why};
    }
    return {"success", ""};
}

Result<bool> BuildService::BuildImage(const std::string& progressEvent, const std::string& logEvent,
                                      const std::string& password, const std::string& token,
                                      const ProductInfo& product) {
    const auto shell = ctx_.shell();
    auto folderPath = buildFolderPath(product);
    if (!folderPath) return folderPath.error();
    const std::string& folder = folderPath.value();
    analytics_.trackProductEvent("build_image", product);

    const std::string name = product.BuildFolder;
    // Stops an earlier run of this image and waits for its end; the registration
    // unfiles this run's own id, and only it, when the job ends.
    auto registered = cancel_.registerJob(name);
    // Copied because the record callbacks need this run's id after the registration has been made.
    const std::string jobId = registered.id;
    auto desktopRun = desktop_.jobStarted(JobKind::Build, productLabel(product));
    // The context ends on every way out.
    struct EndContext {
        // Refers to the pointer inside registered, which is declared earlier and therefore
        // destroyed later, so it is still valid when the destructor raises the context.
        const std::shared_ptr<JobContext>& context;
        ~EndContext() { context->raise(); }
    } endContext{registered.context};

    const std::string logPath = joinPath(folder, name + ".log");
    const std::string markerPath = joinPath(product.Workspace, name + ".check");
    const std::string imagePathFile = joinPath(folder, name + ".json");
    // A failure here or on the log is reported without ending the job. The old check file and
    // image path file are then removed, so results of an earlier build cannot pass for this one's.
    if (Status s = makeDirs(folder, 0777); !s) shell->logError(s.error().text());
    if (Status s = appendFile(logPath, ""); !s) shell->logError(s.error().text());
    ::unlink(markerPath.c_str());
    ::unlink(imagePathFile.c_str());

    auto send = [&](const BuildResult& r) { shell->emit(progressEvent, r.toJSON()); };
    send({"Download scripts", 0, kProcessing, kPreStatusNone});

    const ScriptJobPlace place{shell, folder, logPath, logEvent, progressEvent};
    // A failed sync returns before any record is written for this run, as the first one comes from
    // job.started.
    if (Status s = syncJobScripts(repository_, ScriptSyncCaller::Build, product, place); !s) return s.error();

    scripts::BuildArgs b;
    b.manifest = product.ManifestXML;
    b.ramSize = product.RAMSize;
    // Left unset for products that are not modular, so a modular file from elsewhere in the folder
    // is not handed to the script.
    if (product.Modular) b.modularFile = joinPath(folder, kModularFileName);
    b.token = token;
    b.downloadsDir = product.YoctoDownloadsPath;

    // A record write that fails is reported and the job goes on. No other run of
    // this image writes the record meanwhile: a newer one registers only once
    // this one has ended.
    auto saveRecord = [&](int percent, const char* result, const std::string& recordJobId) {
        const store::DB& db = ctx_.db();
        Status s = UpdateBspImageTable(db, "build", std::nullopt, percent, result, recordJobId, product);
        if (!s) diagnostics::debug("UpdateBspImageTable error: " + s.error().text());
    };

    struct State {
        int lastPercent = 0;
        int marker = kPreStatusNone;
        // Starts at -1 so that a first line at 0 percent differs from it and still reaches the
        // page.
        int sentPercent = -1;
        std::string sentStatus;
        // This and savedWord match the record job.started writes, 0 and "Processing", so early
        // lines at 0 percent do not write it again at once.
        int savedPercent = 0;
        std::string savedWord = kProcessing;
        std::chrono::steady_clock::time_point savedAt = std::chrono::steady_clock::now();
        BuildResult current;
        bool cancelled = false;
    } st;

    ScriptJob<BuildResult> job;
    job.place = place;
    job.password = password;
    job.environmentFailed = {"Set environment variable failed", 0, kFailed, kPreStatusFailed};
    job.args = scripts::buildArgs(folder, b);
    job.secret = token;
    job.echo = true;
    job.context = registered.context;
    job.lines = {"[INFO] Build BSP image started.", "[INFO] Build BSP image cancelled by user"};
    job.escalation = escalation;
    job.failures.stopped = "Build BSP image stopped";
    job.failures.cancelledBeforeStart = "context canceled";
    // Stores the run's id with the record; the writes that end the job pass a different value in
    // its place.
    job.started = [&](logStream&) { saveRecord(0, kProcessing, jobId); };
    job.classify = [&](const std::string& text, logStream& s) -> std::optional<BuildResult> {
        // After a result marker the output is still shown, but no longer read.
        if (st.marker != kPreStatusNone) return std::nullopt;
        BuildResult r = processBuildLog(text, st.lastPercent);
        // Runs before the marker is acted on, so a path on the same line as the marker is saved
        // too.
        SaveConfigOutcome saved = processBuildLogAndSaveConfig(text, imagePathFile);
        if (saved.word == "success") s.Line("[Info] Save config successfully");
        else if (saved.word == "error") s.Line("[ERROR] Save config failed: " + saved.error);
        st.lastPercent = r.Percent;
        st.marker = r.PreStatus;
        st.current = r;
        if (st.marker == kPreStatusNone) {
            std::optional<BuildResult> out;
            // Sends a line's result just when percentage or status changed. If 12 percent repeats
            // with the same status, the first line is sent and saved, one a second later does
            // neither, and one eleven seconds later just renews the record.
            if (r.Percent != st.sentPercent || r.Status != st.sentStatus) {
                st.sentPercent = r.Percent;
                st.sentStatus = r.Status;
                out = r;
            }
            const auto now = std::chrono::steady_clock::now();
            if (r.Percent == st.savedPercent && st.savedWord == kProcessing && now - st.savedAt < kRecordSaveInterval)
                return out;
            saveRecord(r.Percent, kProcessing, jobId);
            st.savedPercent = r.Percent;
            st.savedWord = kProcessing;
            st.savedAt = now;
            return out;
        }
        const bool succeeded = st.marker == kPreStatusSucceeded;
        desktopRun.ended(succeeded ? JobEnd::Completed : JobEnd::Failed);
        s.Progress("");
        // The check file is attempted on success alone. Here w counts as true when the write
        // worked, and it stays in scope for the final else, which reads its error. A failed write
        // is logged but leaves the build's result as it is.
        if (!succeeded) s.Line("[ERROR] Build BSP image failed.");
        else if (Status w = replaceOwnFile(markerPath, name + "\n", 0777))
            s.Line("[SUCCESS] Write check file success.");
        else s.Line("[ERROR] Write check file error: " + w.error().text());
        // The result stands: a cancel from now on must not overturn it.
        registered.unfile();
        saveRecord(r.Percent, succeeded ? kSuccess : kFailure, "");
        return BuildResult{"", r.Percent, succeeded ? kCompleted : kFailed, st.marker};
    };
    job.cancelled = [&]() -> std::optional<BuildResult> {
        // Set before the marker test, so that failedExit sees the cancel even when a result
        // already stands, and leaves the record and the desktop state alone.
        st.cancelled = true;
        // A result already written stays (the run's end could still be cancelled
        // through a stop that raced the marker).
        if (st.marker != kPreStatusNone) return std::nullopt;
        desktopRun.ended(JobEnd::Cancelled);
        saveRecord(st.lastPercent, kFailure, "");
        return BuildResult{"Build image cancelled by user", st.lastPercent, kFailed, kPreStatusFailed};
    };
    // Reuses the last result read, so the percentage reached is kept while message and status turn
    // to failure. The record is left alone when a marker or a cancel has already settled it.
    job.failedExit = [&](const ChildExit&) -> std::optional<BuildResult> {
        // A failure must not stay "Processing" until the next start.
        if (st.marker == kPreStatusNone && !st.cancelled) saveRecord(st.lastPercent, kFailure, "");
        if (!st.cancelled) desktopRun.ended(JobEnd::Failed);
        BuildResult r = st.current;
        r.Message = kFailed;
        r.Status = kFailed;
        return r;
    };
    // Either marker counts, success or failure; it shows whether the output itself announced how
    // the build ended.
    job.hasResult = [&] { return st.marker != kPreStatusNone; };
    job.unexpectedExitLine = "[Error] Build BSP image failed. Unexpected exit.";
    job.unexpectedExit = [&]() -> std::optional<BuildResult> {
        saveRecord(st.lastPercent, kFailure, "");
        return BuildResult{"Unexpected exit failure", st.lastPercent, kFailed, kPreStatusFailed};
    };
    // The callbacks capture this function's locals by reference, so they must not be called after
    // it returns.
    return runScriptJob(job);
}

}  // namespace tarnwick
