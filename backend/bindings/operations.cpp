#include "bindings/operations.h"

#include <cstdlib>
#include <exception>
#include <set>

#include "utilities/diagnostics.h"

namespace tarnwick::bindings {

// Stops at the first fault and returns its text, so a table that comes back has passed the checks
// for every entry. Lookup relies on unique names: findOperation returns the first match, and a
// second entry of the same name could never be reached.
Result<std::vector<Operation>> makeOperationTable(std::vector<Operation> entries) {
    std::set<std::string, std::less<>> names;
    for (const auto& op : entries) {
        if (!names.insert(op.name).second) return Error("duplicate operation name: " + op.name);
        for (std::size_t at : op.secrets) {
            // Positions count from 0 but the messages count from 1: Secrets{1} on an entry with
            // one parameter gives 1 >= 1 and reads "secret argument 2 is beyond its 1
            // parameter(s)". This test has to precede the next one, which indexes params with the
            // same position.
            if (at >= op.params.size())
                return Error(op.name + ": secret argument " + std::to_string(at + 1) + " is beyond its " +
                             std::to_string(op.params.size()) + " parameter(s)");
            // params holds std::string, so this compares characters, not pointers. Only plain text
            // passes; a "list of text" or "integer" parameter is refused.
            if (op.params[at] != ArgCodec<std::string>::name)
                return Error(op.name + ": secret argument " + std::to_string(at + 1) + " is not text");
        }
    }
    return entries;
}

json describeOperations(const std::vector<Operation>& table) {
    // Starting from an object makes an empty table come out as {}, where a default json would be
    // null.
    json out = json::object();
    // The braces turn into a JSON object because each inner pair starts with a string. An entry
    // without secrets still gets an empty list, so both keys are present for every name.
    for (const auto& op : table) out[op.name] = {{"params", op.params}, {"secrets", op.secrets}};
    return out;
}

namespace {

// One entry per operation, grouped by service: the accessor that reaches the
// service from App, the method, the name the page calls it by and, where the
// operation takes a password or a token, those argument positions.
std::vector<Operation> tableEntries() {
    return {
        // App's own
        bind<&App::GetVersion>("GetVersion"),
        bind<&App::Greet>("Greet"),
        // user-data files and folder dialogs
        bind<&App::userData, &UserDataService::GetWorkingDirectory>("GetWorkingDirectory"),
        bind<&App::userData, &UserDataService::WriteWorkingDirectory>("WriteWorkingDirectory"),
        bind<&App::userData, &UserDataService::ValidateWorkingDirectory>("ValidateWorkingDirectory"),
        bind<&App::userData, &UserDataService::OpenWindowFolderDialog>("OpenWindowFolderDialog"),
        bind<&App::userData, &UserDataService::OpenFolderDialog>("OpenFolderDialog"),
        bind<&App::userData, &UserDataService::GetEULAContent>("GetEULAContent"),
        bind<&App::userData, &UserDataService::CheckEULAAccepted>("CheckEULAAccepted"),
        bind<&App::userData, &UserDataService::AcceptEULA>("AcceptEULA"),
        // running work and its Cancel operations
        bind<&App::cancel, &CancelRegistry::FinalizeCancel>("FinalizeCancel"),
        bind<&App::cancel, &CancelRegistry::CancelBuild>("CancelBuild"),
        bind<&App::cancel, &CancelRegistry::CancelDownload>("CancelDownload"),
        bind<&App::cancel, &CancelRegistry::CancelFlash>("CancelFlash"),
        bind<&App::cancel, &CancelRegistry::CancelFlashDetection>("CancelFlashDetection"),
        bind<&App::cancel, &CancelRegistry::CancelRemovableDeviceDetection>("CancelRemovableDeviceDetection"),
        bind<&App::cancel, &CancelRegistry::CancelDockerDetection>("CancelDockerDetection"),
        bind<&App::cancel, &CancelRegistry::CancelDownloadWithResume>("CancelDownloadWithResume"),
        // image acquisition
        bind<&App::downloads, &DownloadService::DownloadImage>("DownloadImage", Secrets{5}),
        bind<&App::downloads, &DownloadService::GetYoctoDownloadsUrl>("GetYoctoDownloadsUrl"),
        bind<&App::downloads, &DownloadService::DownloadWithResume>("DownloadWithResume", Secrets{6}),
        // host queries and log files
        bind<&App::host, &HostService::GetSystemInfo>("GetSystemInfo"),
        bind<&App::host, &HostService::GetOS>("GetOS"),
        bind<&App::host, &HostService::CheckFilesExist>("CheckFilesExist"),
        bind<&App::host, &HostService::ReadLogFile>("ReadLogFile"),
        bind<&App::host, &HostService::DownloadLogFile>("DownloadLogFile"),
        bind<&App::host, &HostService::OpenLogFile>("OpenLogFile"),
        bind<&App::host, &HostService::ValidatePassword>("ValidatePassword", Secrets{0}),
        // image and download records
        bind<&App::images, &ImageService::GetBspImageList>("GetBspImageList"),
        bind<&App::images, &ImageService::GetBspImage>("GetBspImage"),
        bind<&App::images, &ImageService::GetDownloadsPath>("GetDownloadsPath"),
        bind<&App::images, &ImageService::ValidateImageExisted>("ValidateImageExisted"),
        bind<&App::images, &ImageService::ValidateDownloadsDirectory>("ValidateDownloadsDirectory"),
        bind<&App::images, &ImageService::DeleteImage>("DeleteImage"),
        // catalogue, GUI settings and repository files
        bind<&App::repository, &RepositoryService::FetchUrl>("FetchUrl"),
        bind<&App::repository, &RepositoryService::FetchBSPConfiguration>("FetchBSPConfiguration"),
        bind<&App::repository, &RepositoryService::FetchGUISettings>("FetchGUISettings"),
        bind<&App::repository, &RepositoryService::FetchAzureFile>("FetchAzureFile"),
        bind<&App::repository, &RepositoryService::FetchAzureRepoFileList>("FetchAzureRepoFileList"),
        bind<&App::repository, &RepositoryService::QueryModularKernelDefaultJson>("QueryModularKernelDefaultJson"),
        // self-update
        bind<&App::update, &UpdateService::CheckSystemUpdate>("CheckSystemUpdate"),
        bind<&App::update, &UpdateService::FetchSystemUpdateNotes>("FetchSystemUpdateNotes"),
        bind<&App::update, &UpdateService::PerformSystemUpdate>("PerformSystemUpdate", Secrets{1}),
        // build host checks and Docker access
        bind<&App::buildChecks, &BuildCheckService::BuildDetection>("BuildDetection"),
        bind<&App::buildChecks, &BuildCheckService::DockerDetection>("DockerDetection", Secrets{1}),
        bind<&App::buildChecks, &BuildCheckService::SimpleDetectionDocker>("SimpleDetectionDocker", Secrets{0}),
        bind<&App::buildChecks, &BuildCheckService::DockerEngineState>("DockerEngineState", Secrets{0}),
        // the build job
        bind<&App::build, &BuildService::BuildImage>("BuildImage", Secrets{2, 3}),
        // kernel-module selection
        bind<&App::modules, &ModuleService::GetDefaultModularSetting>("GetDefaultModularSetting"),
        bind<&App::modules, &ModuleService::GetModularSetting>("GetModularSetting"),
        bind<&App::modules, &ModuleService::SaveModularSetting>("SaveModularSetting"),
        // the build container's terminal and the log assistant
        bind<&App::containerTerminal, &ContainerTerminalService::ExecuteOpenDockerCommand>("ExecuteOpenDockerCommand",
                                                                                           Secrets{1}),
        bind<&App::containerTerminal, &ContainerTerminalService::OpenTerminal>("OpenTerminal"),
        bind<&App::containerTerminal, &ContainerTerminalService::SimpleDetectionGeminiCLI>("SimpleDetectionGeminiCLI"),
        // flash targets: host capability, board detection, removable disks
        bind<&App::flashTargets, &FlashTargetService::FlashHostCapability>("FlashHostCapability"),
        bind<&App::flashTargets, &FlashTargetService::FlashDetection>("FlashDetection"),
        bind<&App::flashTargets, &FlashTargetService::RemovableDeviceDetection>("RemovableDeviceDetection"),
        // the flash job
        bind<&App::flash, &FlashService::FlashImage>("FlashImage", Secrets{3}),
        // new-image notifications
        bind<&App::notifications, &NotificationService::UpdateNotificationTask>("UpdateNotificationTask"),
        bind<&App::notifications, &NotificationService::GetTotalNotification>("GetTotalNotification"),
        bind<&App::notifications, &NotificationService::GetUserNotificationList>("GetUserNotificationList"),
        bind<&App::notifications, &NotificationService::MarkAsRead>("MarkAsRead"),
        bind<&App::notifications, &NotificationService::MarkAllAsRead>("MarkAllAsRead"),
    };
}

}  // namespace

const std::vector<Operation>& operationTable() {
    // The first call runs the lambda; other threads arriving meanwhile wait for it, and later
    // calls return the same vector. As it is const and lives until the program exits, pointers to
    // its entries stay valid.
    static const std::vector<Operation> table = [] {
        auto made = makeOperationTable(tableEntries());
        if (!made) {
            // A fault in the code above, never in input: stop before any page can call.
            diagnostics::error("operation table: " + made.error().text());
            std::abort();
        }
        return std::move(made).value();
    }();
    return table;
}

const Operation* findOperation(std::string_view name) {
    // op refers into the shared table, so its address outlives the loop. The match is exact, case
    // included: "getos" does not find "GetOS".
    for (const auto& op : operationTable())
        if (op.name == name) return &op;
    return nullptr;
}

Result<json> dispatch(App& app, std::string_view name, const json& args) {
    const Operation* op = findOperation(name);
    if (!op) return Error("unknown operation: " + std::string(name));
    // No call reads the records or starts a job before the start-up repair is done.
    app.startupRepair().finish();
    try {
        return op->call(app, args);
    } catch (const std::exception& e) {
        return Error(std::string(name) + ": internal error: " + e.what());
    } catch (...) {
        return Error(std::string(name) + ": internal error");
    }
}

}  // namespace tarnwick::bindings
