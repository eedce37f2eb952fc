// The remote-service and notification operations as the page reaches them.
#include <gtest/gtest.h>

#include "app/remote_fixture.h"
#include "bindings/operations.h"
#include "store_fixture.h"

namespace tarnwick::bindings {
namespace {

using namespace tarnwick::testing;

TEST(RemoteOperations, BoundWithTheirParameters) {
    // The parameter lists hold type names in call order, so a changed type or order fails as well
    // as a changed count.
    struct Row {
        const char* name;
        std::vector<std::string> params;
    } rows[] = {
        {"FetchUrl", {"text", "text", "text"}},
        {"FetchBSPConfiguration", {}},
        {"FetchGUISettings", {}},
        {"FetchAzureFile", {"text", "text"}},
        {"FetchAzureRepoFileList", {"text", "text"}},
        {"QueryModularKernelDefaultJson", {"text", "text"}},
        {"CheckSystemUpdate", {}},
        {"FetchSystemUpdateNotes", {}},
        {"PerformSystemUpdate", {"text", "text"}},
        {"UpdateNotificationTask", {}},
        {"GetTotalNotification", {}},
        {"GetUserNotificationList", {}},
        {"MarkAsRead", {"text"}},
        {"MarkAllAsRead", {}},
    };
    for (const auto& r : rows) {
        const Operation* op = findOperation(r.name);
        // Stops the test here, because the next line would follow a null pointer.
        ASSERT_NE(op, nullptr) << r.name;
        EXPECT_EQ(op->params, r.params) << r.name;
    }
}

// The app is a local variable of the test, so it is gone before the store whose database it points
// to.
struct RemoteCalls : RemoteFixture {
    StoreFixture store;
};

TEST_F(RemoteCalls, ResultsAndRejectionsReachThePage) {
    auto app = makeApp({.db = &store.db});
    EXPECT_EQ(dispatch(*app, "QueryModularKernelDefaultJson", json::array({"Aster", "aster_as7_yocto"})).value(),
              json(true));
    // json(R"(...)") makes a JSON string, not an object: these operations return JSON as text,
    // which the page has to parse itself. The comparison therefore depends on key order and
    // spacing too.
    EXPECT_EQ(dispatch(*app, "CheckSystemUpdate", json::array()).value(),
              json(R"({"newest":true,"version":"v1.1.0"})"));
    auto config = dispatch(*app, "FetchBSPConfiguration", json::array());
    ASSERT_TRUE(config.ok());
    EXPECT_TRUE(json::parse(config.value().get<std::string>())["platform"].is_array());
    EXPECT_EQ(dispatch(*app, "UpdateNotificationTask", json::array()).value(), json(true));
    // Relies on the update just before it, which fills in the notifications. The user's list is
    // still empty after that, with null for its data.
    EXPECT_GT(dispatch(*app, "GetTotalNotification", json::array()).value().get<int>(), 0);
    EXPECT_EQ(dispatch(*app, "GetUserNotificationList", json::array()).value(), json(R"({"data":null,"total":0})"));
    EXPECT_EQ(dispatch(*app, "MarkAllAsRead", json::array()).value(), json(nullptr));

    // This argument is valid text, so the operation itself refuses it; the number passed to
    // MarkAsRead below fails earlier, while being decoded.
    auto badVersion = dispatch(*app, "PerformSystemUpdate", json::array({"../x", "pw"}));
    ASSERT_FALSE(badVersion.ok());
    EXPECT_EQ(badVersion.error().text(), "invalid version format (expected vX.Y.Z)");
    auto badArg = dispatch(*app, "MarkAsRead", json::array({5}));
    ASSERT_FALSE(badArg.ok());
    EXPECT_EQ(badArg.error().text(), "MarkAsRead: argument 1: expected text, got number");
}

}  // namespace
}  // namespace tarnwick::bindings
