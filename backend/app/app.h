#pragma once
// The one application object. Its public upper-camel-case methods are the
// operations bound to the page (see backend/bindings); every one of them may be
// called on any thread, concurrently.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "log_stream/signal.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "shell/shell.h"
#include "utilities/result.h"
#include "utilities/row_map.h"

namespace tarnwick {

namespace store {
class DB;
}
struct ProductInfo;
struct ScriptSyncRequest;
class SnapshotGate;

using CancelFunc = std::function<void()>;

struct AppOptions {
    std::string version = "v1.0.13";
    std::string env = "production";  // "develop" with --developer
    bool local = false;              // --local
    std::string programDir;          // directory of the program's first command-line word
    net::Endpoints endpoints;        // outside services; the entry reads them from the environment
    store::DB* db = nullptr;         // the store; null: the process's handle (store::GetDBInstance)
    bool notificationTask = false;   // `startup` starts the notification refresh loop (the entry sets it)
    std::chrono::milliseconds notificationPeriod{60000};  // pause between two refreshes
    net::Limits netLimits;           // connect time-out, stall limit and body cap of every remote request
};

// Scans the command line: exact, case-sensitive "--developer" and "--local".
AppOptions parseCommandLine(int argc, const char* const* argv);

class App {
public:
    explicit App(AppOptions options);
    // Stops the background task (it is only ever destroyed in tests: the
    // program ends without tearing App down).
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // ---- lifecycle hooks, called by the window shell
    void startup(std::shared_ptr<Shell> context);
    // True keeps the window open.
    bool beforeClose();
    void shutdown();
    // The window title for the environment.
    std::string windowTitle() const;

    // ---- core
    std::string GetVersion() const;
    std::string Greet(const std::string& name) const;

    // ---- user-data files and folder dialogs
    std::string GetWorkingDirectory() const;
    Status WriteWorkingDirectory(const std::string& dir) const;
    bool ValidateWorkingDirectory(const std::string& dir) const;
    std::string OpenWindowFolderDialog(const std::string& ignored) const;
    std::string OpenFolderDialog(const std::string& ignored) const;
    std::string GetEULAContent() const;
    bool CheckEULAAccepted() const;
    Status AcceptEULA() const;

    // ---- cancel registry (jobs, detections and their Cancel operations)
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

    // Operations that own a single slot: at their start they take the slot,
    // which cancels the run that held it, and get their own context.
    enum class CancelSlot { FlashDetection, RemovableDeviceDetection, Flash, DockerDetection, DownloadWithResume };
    std::shared_ptr<JobContext> claimCancelSlot(CancelSlot slot);

    // ---- host queries and log files
    Result<std::string> GetSystemInfo() const;
    std::string GetOS(const std::string& ignored) const;
    std::vector<bool> CheckFilesExist(const std::string& dir, const std::vector<std::string>& names) const;
    std::string ReadLogFile(const std::string& dir, const std::string& name) const;
    Status DownloadLogFile(const std::string& dir, const std::string& name) const;
    Status OpenLogFile(const std::string& dir, const std::string& name) const;
    bool ValidatePassword(const std::string& password) const;

    // ---- image and download records
    Result<std::string> GetBspImageList(std::int64_t page, std::int64_t pageSize,
                                        const std::vector<std::string>& filterColumns,
                                        const std::vector<std::string>& filterValues,
                                        const std::vector<std::string>& searchColumns, const std::string& keyword,
                                        const std::string& sortColumn, const std::string& sortDirection) const;
    Result<std::string> GetBspImage(const std::string& uniqueName) const;
    Result<std::string> GetDownloadsPath(const std::string& systemVersion) const;
    bool ValidateImageExisted(const std::string& dir, const std::string& name) const;
    bool ValidateDownloadsDirectory(const std::string& folder, const std::string& systemVersion) const;
    Status DeleteImage(std::int64_t iid, const std::string& workspace, const std::string& buildFolder) const;

    // ---- remote services: catalogue and GUI settings, repository files
    // `body` empty: the request has no body.
    Result<std::string> FetchUrl(const std::string& url, const std::string& method, const std::string& body) const;
    Result<std::string> FetchBSPConfiguration() const;
    Result<std::string> FetchGUISettings() const;
    Result<std::string> FetchAzureFile(const std::string& repository, const std::string& path) const;
    Result<std::string> FetchAzureRepoFileList(const std::string& repository, const std::string& branch) const;
    Status DownloadAzureFile(const std::string& repository, const std::string& path, const std::string& branch,
                             const std::string& directory, const std::string& fileName) const;
    bool QueryAzureFile(const std::string& repository, const std::string& path, const std::string& branch) const;
    bool QueryModularKernelDefaultJson(const std::string& platform, const std::string& branch) const;
    // One-file and whole-tree addresses of the items service (values percent-encoded).
    std::string azureFileUrl(const std::string& repository, const std::string& path, const std::string& branch) const;
    std::string azureTreeUrl(const std::string& repository, const std::string& branch) const;

    // ---- self-update
    Result<std::string> CheckSystemUpdate() const;
    Result<std::string> FetchSystemUpdateNotes() const;
    // Ends the process on success.
    Result<std::string> PerformSystemUpdate(const std::string& version, const std::string& password) const;

    // ---- usage analytics
    // Logs "GA4 tracking at <event> for clientID: <id>" and sends the event on a
    // background task of its own; never blocks and never fails the caller.
    void trackUsageEvent(const std::string& eventName, nlohmann::json params) const;
    // The same for a job's product selection: platform, chipset, boardName,
    // systemVersion, distroVersion and debug_mode 1.
    void trackProductEvent(const std::string& eventName, const ProductInfo& product) const;

    // ---- new-image notifications
    // Starts the refresh loop (once; later calls do nothing).
    void runBackgroundTask();
    Result<bool> UpdateNotificationTask() const;
    Result<std::int64_t> GetTotalNotification() const;
    Result<std::string> GetUserNotificationList() const;
    Status MarkAsRead(const std::string& uniqueName) const;
    Status MarkAllAsRead() const;

    // ---- script synchronisation (app/script_sync.h)
    // Brings the product's scripts into the image folder; a stop is returned
    // with the caller's text (and, for build and flash, reported on the job's
    // log and progress events).
    Status syncProductScripts(const ScriptSyncRequest& request) const;

    // ---- state shared with the subsystems
    // The shell of the running window; a silent stand-in before `startup`.
    std::shared_ptr<Shell> shell() const;
    const std::string& version() const { return version_; }
    const std::string& env() const { return env_; }
    bool local() const { return local_; }
    const std::string& programDir() const { return programDir_; }
    std::string translationSetting() const;
    // The "sendTranslationSetting" page event.
    void onTranslationSetting(const std::vector<nlohmann::json>& data);
    // Branch name with "_develop" appended in the develop environment.
    std::string branchFor(const std::string& branch) const;
    const net::Endpoints& endpoints() const { return endpoints_; }
    const net::Limits& netLimits() const { return netLimits_; }
    store::DB& db() const;

private:
    CancelFunc& slotOf(CancelSlot slot);
    bool fireCancelSlot(CancelSlot slot);

    mutable std::mutex ctxMu_;
    std::shared_ptr<Shell> ctx_;

    // Cancel registry: every read and write under cancelMu; cancel functions are
    // called only after it is released.
    mutable std::shared_mutex cancelMu;
    std::map<std::string, CancelFunc> cancelActions;
    CancelFunc cancelDetection;
    CancelFunc cancelRDDetection;
    CancelFunc cancelFlash;
    CancelFunc cancelDockerDetection;
    CancelFunc cancelDownload;

    mutable std::mutex translationMu_;
    std::string translationSetting_;

    const std::string version_;
    const std::string env_;
    const bool local_;
    const std::string programDir_;
    const net::Endpoints endpoints_;
    store::DB* const db_;
    const bool notificationTask_;
    const std::chrono::milliseconds notificationPeriod_;
    const net::Limits netLimits_;
    // At most one host snapshot worker at a time (GetSystemInfo).
    const std::shared_ptr<SnapshotGate> snapshotGate_;

    // The notification refresh loop; last, so it stops before anything it uses goes.
    std::mutex backgroundMu_;
    std::jthread backgroundTask_;
};

}  // namespace tarnwick
