// The operation table against the full list of operations the page and the
// backend's other parts name. Operations that later work adds are reported as
// not yet built; a bound name that is not on the list, or a wrong parameter
// count, fails.
#include "bindings/operations.h"

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <set>
#include <string>

namespace tarnwick::bindings {
namespace {

// Every bound operation, with its parameter count (an ignored
// parameter counts: the page leaves it out and it arrives as the zero value).
const std::map<std::string, size_t>& expectedOperations() {
    static const std::map<std::string, size_t> ops = {
        // the page's operations
        {"CheckEULAAccepted", 0}, {"GetEULAContent", 0}, {"AcceptEULA", 0}, {"GetVersion", 0},
        {"CheckSystemUpdate", 0}, {"FetchSystemUpdateNotes", 0}, {"PerformSystemUpdate", 2},
        {"ValidatePassword", 1}, {"GetWorkingDirectory", 0}, {"ValidateWorkingDirectory", 1},
        {"WriteWorkingDirectory", 1}, {"OpenWindowFolderDialog", 1}, {"FetchBSPConfiguration", 0},
        {"FetchGUISettings", 0}, {"CheckFilesExist", 2}, {"QueryModularKernelDefaultJson", 2},
        {"GetDownloadsPath", 1}, {"ValidateDownloadsDirectory", 2}, {"GetYoctoDownloadsUrl", 4},
        {"DownloadWithResume", 7}, {"CancelDownloadWithResume", 0}, {"ValidateImageExisted", 2},
        {"DownloadImage", 7}, {"CancelDownload", 1}, {"GetBspImage", 1}, {"ReadLogFile", 2},
        {"DownloadLogFile", 2}, {"OpenLogFile", 2}, {"DockerDetection", 2}, {"CancelDockerDetection", 0},
        {"BuildDetection", 2}, {"BuildImage", 5}, {"CancelBuild", 1}, {"ExecuteOpenDockerCommand", 4},
        {"GetDefaultModularSetting", 1}, {"GetModularSetting", 1}, {"SaveModularSetting", 2},
        {"FlashHostCapability", 2}, {"FlashDetection", 3}, {"CancelFlashDetection", 0},
        {"RemovableDeviceDetection", 1}, {"CancelRemovableDeviceDetection", 0}, {"FlashImage", 7},
        {"CancelFlash", 0}, {"GetSystemInfo", 0}, {"GetBspImageList", 8}, {"DeleteImage", 3},
        {"SimpleDetectionDocker", 1}, {"GetUserNotificationList", 0}, {"MarkAsRead", 1}, {"MarkAllAsRead", 0},
        // bound as well, not called by the page
        {"FetchAzureFile", 2}, {"FetchAzureRepoFileList", 2}, {"FetchUrl", 3}, {"FinalizeCancel", 2},
        {"GetOS", 1}, {"GetTotalNotification", 0}, {"OpenFolderDialog", 1}, {"OpenTerminal", 1},
        {"SimpleDetectionGeminiCLI", 1}, {"UpdateNotificationTask", 0}, {"Greet", 1},
    };
    return ops;
}

TEST(OperationTable, EveryBoundOperationIsKnownWithItsParameterCount) {
    const auto& expected = expectedOperations();
    std::set<std::string> bound;
    for (const auto& op : operationTable()) {
        EXPECT_TRUE(bound.insert(op.name).second) << op.name << " is bound twice";
        auto it = expected.find(op.name);
        if (it == expected.end()) {
            ADD_FAILURE() << op.name << " is bound but is no known operation";
            continue;
        }
        EXPECT_EQ(op.params.size(), it->second) << op.name << " parameters";
        EXPECT_EQ(findOperation(op.name), &op);
    }
    std::string missing;
    for (const auto& [name, count] : expected)
        if (!bound.count(name)) missing += " " + name;
    std::cout << "[ bindings ] " << bound.size() << " of " << expected.size() << " operations bound"
              << (missing.empty() ? "" : "; not yet built:" + missing) << "\n";
}

}  // namespace
}  // namespace tarnwick::bindings
