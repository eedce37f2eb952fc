#include <gtest/gtest.h>

#include "bindings/operations.h"
#include "shell/test/test_shell.h"
#include "test_support.h"

namespace tarnwick::bindings {
namespace {

using namespace tarnwick::testing;

TEST(Bindings, CallsDecodeArgumentsAndEncodeResults) {
    TempDir userData;
    EnvOverride env("BSP_USER_DATA", userData.path());
    App app{AppOptions{}};
    auto shell = std::make_shared<TestShell>();
    app.startup(shell);

    EXPECT_EQ(dispatch(app, "GetVersion", json::array()).value(), json("v1.0.13"));
    EXPECT_EQ(dispatch(app, "Greet", json::array({"a"})).value(), json("Hello a, It's show time!"));
    EXPECT_EQ(dispatch(app, "Greet", json::array()).value(), json("Hello , It's show time!"));  // missing = zero value
    EXPECT_EQ(dispatch(app, "WriteWorkingDirectory", json::array({"/w"})).value(), json(nullptr));
    EXPECT_EQ(dispatch(app, "CheckEULAAccepted", json::array()).value(), json(false));
    shell->answerNext("/picked");
    EXPECT_EQ(dispatch(app, "OpenWindowFolderDialog", json::array()).value(), json("/picked"));

    struct Bad {
        const char* name;
        json args;
        const char* error;
    } bad[] = {
        {"NoSuchOperation", json::array(), "unknown operation: NoSuchOperation"},
        {"Greet", json::array({42}), "Greet: argument 1: expected text, got number"},
        {"Greet", json::array({"a", "b"}), "Greet takes 1 argument(s), got 2"},
        {"Greet", json::object(), "Greet: arguments must be a list"},
    };
    for (const auto& b : bad) {
        auto r = dispatch(app, b.name, b.args);
        ASSERT_FALSE(r.ok()) << b.name;
        EXPECT_EQ(r.error().text(), b.error);
    }
    // An error result of the operation rejects with its text.
    EnvOverride gone("BSP_USER_DATA", userData.file("missing"));
    auto failed = dispatch(app, "WriteWorkingDirectory", json::array({"/w"}));
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(contains(failed.error().text(), "No such file or directory"));
}

TEST(Bindings, ArgumentCodecs) {
    EXPECT_EQ(ArgCodec<std::int64_t>::decode(json(3.0)).value(), 3);
    EXPECT_FALSE(ArgCodec<std::int64_t>::decode(json(3.5)).ok());
    EXPECT_FALSE(ArgCodec<std::int64_t>::decode(json("3")).ok());
    EXPECT_EQ(ArgCodec<bool>::decode(json(nullptr)).value(), false);
    EXPECT_FALSE(ArgCodec<bool>::decode(json(1)).ok());
    EXPECT_EQ(ArgCodec<std::vector<std::string>>::decode(json::array({"a", "b"})).value(),
              (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(ArgCodec<std::vector<std::string>>::decode(json(nullptr)).value().empty());
    EXPECT_FALSE(ArgCodec<std::vector<std::string>>::decode(json::array({"a", 1})).ok());
}

TEST(Bindings, NamesAreUniqueAndUpperCamelCase) {
    std::set<std::string> seen;
    for (const auto& op : operationTable()) {
        EXPECT_TRUE(seen.insert(op.name).second) << "bound twice: " << op.name;
        EXPECT_TRUE(std::isupper(static_cast<unsigned char>(op.name[0]))) << op.name;
        EXPECT_EQ(findOperation(op.name), &op);
    }
}

}  // namespace
}  // namespace tarnwick::bindings
