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
#include <utility>
#include <vector>

namespace tarnwick::bindings {
namespace {

// Every bound operation, with its parameter count (an ignored
// parameter counts: the page leaves it out and it arrives as the zero value).
const std::map<std::string, size_t>& expectedOperations() {
    static const std::map<std::string, size_t> ops = {
        // the page's operations
        {"CheckEULAAccepted", 0},
        {"GetEULAContent", 0},
        {"AcceptEULA", 0},
        {"GetVersion", 0},
        {"CheckSystemUpdate", 0},
        {"FetchSystemUpdateNotes", 0},
        {"PerformSystemUpdate", 2},
        {"ValidatePassword", 1},
        {"GetWorkingDirectory", 0},
        {"ValidateWorkingDirectory", 1},
        {"WriteWorkingDirectory", 1},
        {"OpenWindowFolderDialog", 1},
        {"FetchBSPConfiguration", 0},
        {"FetchGUISettings", 0},
        {"CheckFilesExist", 2},
        {"QueryModularKernelDefaultJson", 2},
        {"GetDownloadsPath", 1},
        {"ValidateDownloadsDirectory", 2},
        {"GetYoctoDownloadsUrl", 4},
        {"DownloadWithResume", 7},
        {"CancelDownloadWithResume", 0},
        {"ValidateImageExisted", 2},
        {"DownloadImage", 7},
        {"CancelDownload", 1},
        {"GetBspImage", 1},
        {"ReadLogFile", 2},
        {"DownloadLogFile", 2},
        {"OpenLogFile", 2},
        {"DockerDetection", 2},
        {"CancelDockerDetection", 0},
        {"BuildDetection", 2},
        {"BuildImage", 5},
        {"CancelBuild", 1},
        {"ExecuteOpenDockerCommand", 4},
        {"GetDefaultModularSetting", 1},
        {"GetModularSetting", 1},
        {"SaveModularSetting", 2},
        {"FlashHostCapability", 2},
        {"FlashDetection", 3},
        {"CancelFlashDetection", 0},
        {"RemovableDeviceDetection", 1},
        {"CancelRemovableDeviceDetection", 0},
        {"FlashImage", 7},
        {"CancelFlash", 0},
        {"GetSystemInfo", 0},
        {"GetBspImageList", 8},
        {"DeleteImage", 3},
        {"SimpleDetectionDocker", 1},
        {"DockerEngineState", 1},
        {"GetUserNotificationList", 0},
        {"MarkAsRead", 1},
        {"MarkAllAsRead", 0},
        // bound as well, not called by the page
        {"FetchAzureFile", 2},
        {"FetchAzureRepoFileList", 2},
        {"FetchUrl", 3},
        {"FinalizeCancel", 2},
        {"GetOS", 1},
        {"GetTotalNotification", 0},
        {"OpenFolderDialog", 1},
        {"OpenTerminal", 1},
        {"SimpleDetectionGeminiCLI", 1},
        {"UpdateNotificationTask", 0},
        {"Greet", 1},
    };
    return ops;
}

// The argument positions (from 0) that carry the administrator password or an
// access token, as the page passes them; every other operation has none.
const std::map<std::string, std::vector<size_t>>& expectedSecrets() {
    static const std::map<std::string, std::vector<size_t>> secrets = {
        {"PerformSystemUpdate", {1}},      {"ValidatePassword", {0}},
        {"DownloadWithResume", {6}},       {"DownloadImage", {5}},
        {"DockerDetection", {1}},          {"BuildImage", {2, 3}},
        {"ExecuteOpenDockerCommand", {1}}, {"FlashImage", {3}},
        {"SimpleDetectionDocker", {0}},    {"DockerEngineState", {0}},
    };
    return secrets;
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
        auto secret = expectedSecrets().find(op.name);
        EXPECT_EQ(op.secrets, secret == expectedSecrets().end() ? std::vector<size_t>{} : secret->second)
            << op.name << " secret arguments";
        EXPECT_EQ(findOperation(op.name), &op);
    }
    std::string missing;
    for (const auto& [name, count] : expected)
        if (!bound.count(name)) missing += " " + name;
    std::cout << "[ bindings ] " << bound.size() << " of " << expected.size() << " operations bound"
              << (missing.empty() ? "" : "; not yet built:" + missing) << "\n";
}

TEST(OperationTable, SecretsAreListedOnlyForKnownOperationsWithinTheirParameters) {
    for (const auto& [name, positions] : expectedSecrets()) {
        auto it = expectedOperations().find(name);
        ASSERT_NE(it, expectedOperations().end()) << name;
        for (size_t at : positions) EXPECT_LT(at, it->second) << name;
    }
}

Operation entry(std::string name, std::vector<std::string> params, std::vector<size_t> secrets = {}) {
    Operation op;
    op.name = std::move(name);
    op.params = std::move(params);
    op.secrets = std::move(secrets);
    return op;
}

TEST(OperationTable, BuildingRefusesDuplicatesAndMisplacedSecrets) {
    struct Case {
        std::vector<Operation> entries;
        const char* error;
    };
    std::vector<Case> cases;
    cases.push_back({{entry("Greet", {"text"}), entry("GetVersion", {}), entry("Greet", {"text"})},
                     "duplicate operation name: Greet"});
    cases.push_back({{entry("ValidatePassword", {"text"}, {1})},
                     "ValidatePassword: secret argument 2 is beyond its 1 parameter(s)"});
    cases.push_back(
        {{entry("GetBspImageList", {"integer", "text"}, {0})}, "GetBspImageList: secret argument 1 is not text"});
    for (auto& c : cases) {
        auto made = makeOperationTable(std::move(c.entries));
        ASSERT_FALSE(made.ok()) << c.error;
        EXPECT_EQ(made.error().text(), c.error);
    }
    auto good = makeOperationTable({entry("PerformSystemUpdate", {"text", "text"}, {1}), entry("GetVersion", {})});
    ASSERT_TRUE(good.ok()) << good.error().text();
    EXPECT_EQ(good.value().size(), 2u);

    // The real table is built by the same check.
    std::vector<Operation> copy = operationTable();
    EXPECT_TRUE(makeOperationTable(copy).ok());
    copy.push_back(copy.front());
    EXPECT_EQ(makeOperationTable(copy).error().text(), "duplicate operation name: " + copy.front().name);
}

// What the bridge hands to the page: every name with its parameter types and
// secret positions, taken from the table itself.
TEST(OperationTable, ThePageLearnsParametersAndSecretsFromTheTable) {
    json described = describeOperations(operationTable());
    ASSERT_TRUE(described.is_object());
    EXPECT_EQ(described.size(), operationTable().size());
    EXPECT_EQ(described["ValidatePassword"], json::parse(R"({"params": ["text"], "secrets": [0]})"));
    EXPECT_EQ(described["PerformSystemUpdate"], json::parse(R"({"params": ["text", "text"], "secrets": [1]})"));
    EXPECT_EQ(described["GetVersion"], json::parse(R"({"params": [], "secrets": []})"));
    EXPECT_EQ(described["GetBspImageList"]["params"][0], "integer");
}

}  // namespace
}  // namespace tarnwick::bindings
