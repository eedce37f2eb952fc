#include "bindings/operations.h"

#include <exception>

namespace tarnwick::bindings {

const std::vector<Operation>& operationTable() {
    static const std::vector<Operation> table = {
        // core
        bind<&App::GetVersion>("GetVersion"),
        bind<&App::Greet>("Greet"),
        // user-data files and folder dialogs
        bind<&App::GetWorkingDirectory>("GetWorkingDirectory"),
        bind<&App::WriteWorkingDirectory>("WriteWorkingDirectory"),
        bind<&App::ValidateWorkingDirectory>("ValidateWorkingDirectory"),
        bind<&App::OpenWindowFolderDialog>("OpenWindowFolderDialog"),
        bind<&App::OpenFolderDialog>("OpenFolderDialog"),
        bind<&App::GetEULAContent>("GetEULAContent"),
        bind<&App::CheckEULAAccepted>("CheckEULAAccepted"),
        bind<&App::AcceptEULA>("AcceptEULA"),
        // cancel registry
        bind<&App::FinalizeCancel>("FinalizeCancel"),
        bind<&App::CancelBuild>("CancelBuild"),
        bind<&App::CancelDownload>("CancelDownload"),
        bind<&App::CancelFlash>("CancelFlash"),
        bind<&App::CancelFlashDetection>("CancelFlashDetection"),
        bind<&App::CancelRemovableDeviceDetection>("CancelRemovableDeviceDetection"),
        bind<&App::CancelDockerDetection>("CancelDockerDetection"),
        bind<&App::CancelDownloadWithResume>("CancelDownloadWithResume"),
        // image acquisition
        bind<&App::DownloadImage>("DownloadImage"),
        bind<&App::GetYoctoDownloadsUrl>("GetYoctoDownloadsUrl"),
        bind<&App::DownloadWithResume>("DownloadWithResume"),
        // host queries and log files
        bind<&App::GetSystemInfo>("GetSystemInfo"),
        bind<&App::GetOS>("GetOS"),
        bind<&App::CheckFilesExist>("CheckFilesExist"),
        bind<&App::ReadLogFile>("ReadLogFile"),
        bind<&App::DownloadLogFile>("DownloadLogFile"),
        bind<&App::OpenLogFile>("OpenLogFile"),
        bind<&App::ValidatePassword>("ValidatePassword"),
        // image and download records
        bind<&App::GetBspImageList>("GetBspImageList"),
        bind<&App::GetBspImage>("GetBspImage"),
        bind<&App::GetDownloadsPath>("GetDownloadsPath"),
        bind<&App::ValidateImageExisted>("ValidateImageExisted"),
        bind<&App::ValidateDownloadsDirectory>("ValidateDownloadsDirectory"),
        bind<&App::DeleteImage>("DeleteImage"),
        // catalogue, GUI settings and repository files
        bind<&App::FetchUrl>("FetchUrl"),
        bind<&App::FetchBSPConfiguration>("FetchBSPConfiguration"),
        bind<&App::FetchGUISettings>("FetchGUISettings"),
        bind<&App::FetchAzureFile>("FetchAzureFile"),
        bind<&App::FetchAzureRepoFileList>("FetchAzureRepoFileList"),
        bind<&App::QueryModularKernelDefaultJson>("QueryModularKernelDefaultJson"),
        // self-update
        bind<&App::CheckSystemUpdate>("CheckSystemUpdate"),
        bind<&App::FetchSystemUpdateNotes>("FetchSystemUpdateNotes"),
        bind<&App::PerformSystemUpdate>("PerformSystemUpdate"),
        // new-image notifications
        bind<&App::UpdateNotificationTask>("UpdateNotificationTask"),
        bind<&App::GetTotalNotification>("GetTotalNotification"),
        bind<&App::GetUserNotificationList>("GetUserNotificationList"),
        bind<&App::MarkAsRead>("MarkAsRead"),
        bind<&App::MarkAllAsRead>("MarkAllAsRead"),
    };
    return table;
}

const Operation* findOperation(std::string_view name) {
    for (const auto& op : operationTable())
        if (op.name == name) return &op;
    return nullptr;
}

Result<json> dispatch(App& app, std::string_view name, const json& args) {
    const Operation* op = findOperation(name);
    if (!op) return Error("unknown operation: " + std::string(name));
    try {
        return op->call(app, args);
    } catch (const std::exception& e) {
        return Error(std::string(name) + ": internal error: " + e.what());
    } catch (...) {
        return Error(std::string(name) + ": internal error");
    }
}

}  // namespace tarnwick::bindings
