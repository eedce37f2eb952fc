#include "bindings/operations.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <set>

namespace tarnwick::bindings {

Result<std::vector<Operation>> makeOperationTable(std::vector<Operation> entries) {
    std::set<std::string, std::less<>> names;
    for (const auto& op : entries) {
        if (!names.insert(op.name).second) return Error("duplicate operation name: " + op.name);
        for (std::size_t at : op.secrets) {
            if (at >= op.params.size())
                return Error(op.name + ": secret argument " + std::to_string(at + 1) + " is beyond its " +
                             std::to_string(op.params.size()) + " parameter(s)");
            if (op.params[at] != ArgCodec<std::string>::name)
                return Error(op.name + ": secret argument " + std::to_string(at + 1) + " is not text");
        }
    }
    return entries;
}

json describeOperations(const std::vector<Operation>& table) {
    json out = json::object();
    for (const auto& op : table) out[op.name] = {{"params", op.params}, {"secrets", op.secrets}};
    return out;
}

namespace {

std::vector<Operation> tableEntries() {
    return {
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
        // host queries and log files
        bind<&App::GetSystemInfo>("GetSystemInfo"),
        bind<&App::GetOS>("GetOS"),
        bind<&App::CheckFilesExist>("CheckFilesExist"),
        bind<&App::ReadLogFile>("ReadLogFile"),
        bind<&App::DownloadLogFile>("DownloadLogFile"),
        bind<&App::OpenLogFile>("OpenLogFile"),
        bind<&App::ValidatePassword>("ValidatePassword", Secrets{0}),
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
        bind<&App::PerformSystemUpdate>("PerformSystemUpdate", Secrets{1}),
        // new-image notifications
        bind<&App::UpdateNotificationTask>("UpdateNotificationTask"),
        bind<&App::GetTotalNotification>("GetTotalNotification"),
        bind<&App::GetUserNotificationList>("GetUserNotificationList"),
        bind<&App::MarkAsRead>("MarkAsRead"),
        bind<&App::MarkAllAsRead>("MarkAllAsRead"),
    };
}

}  // namespace

const std::vector<Operation>& operationTable() {
    static const std::vector<Operation> table = [] {
        auto made = makeOperationTable(tableEntries());
        if (!made) {
            // A fault in the code above, never in input: stop before any page can call.
            std::fprintf(stderr, "operation table: %s\n", made.error().text().c_str());
            std::abort();
        }
        return std::move(made).value();
    }();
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
