/*
 * Checks the path of a call from the page: dispatch looks an operation up by name, decodes each
 * JSON argument with the ArgCodec of its parameter type, runs it and encodes the result as JSON.
 * Missing arguments and null become the type's zero value, while a wrong type, a number out of
 * range or too many arguments gives an error naming the operation. The codecs are tested alone
 * first and then through the table, where the argument's position, counted from 1, is added to the
 * message. Some calls use an app that was never started, since bad arguments are refused before
 * the operation runs.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <utility>

#include "bindings/operations.h"
#include "shell/test/test_shell.h"
#include "test_support.h"

namespace tarnwick::bindings {
namespace {

using namespace tarnwick::testing;

TEST(Bindings, CallsDecodeArgumentsAndEncodeResults) {
    TempDir userData;
    // Points the app's user data at the temporary folder, so the test neither reads nor changes
    // the real one.
    EnvOverride env("BSP_USER_DATA", userData.path());
    App app{AppOptions{}};
    auto shell = std::make_shared<TestShell>();
    app.startup(shell);

    EXPECT_EQ(dispatch(app, "GetVersion", json::array()).value(), json("v1.0.13"));
    EXPECT_EQ(dispatch(app, "Greet", json::array({"a"})).value(), json("Hello a, It's show time!"));
    EXPECT_EQ(dispatch(app, "Greet", json::array()).value(), json("Hello , It's show time!"));  // missing = zero value
    // An operation without a result answers null.
    EXPECT_EQ(dispatch(app, "WriteWorkingDirectory", json::array({"/w"})).value(), json(nullptr));
    EXPECT_EQ(dispatch(app, "CheckEULAAccepted", json::array()).value(), json(false));
    // The answer has to be queued before the call that opens the dialog.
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
    // JSON from the page does not separate 3 from 3.0, so a whole double is accepted as an
    // integer.
    EXPECT_EQ(ArgCodec<std::int64_t>::decode(json(3.0)).value(), 3);
    EXPECT_FALSE(ArgCodec<std::int64_t>::decode(json(3.5)).ok());
    EXPECT_FALSE(ArgCodec<std::int64_t>::decode(json("3")).ok());
    EXPECT_EQ(ArgCodec<bool>::decode(json(nullptr)).value(), false);
    EXPECT_FALSE(ArgCodec<bool>::decode(json(1)).ok());
    EXPECT_EQ(ArgCodec<std::vector<std::string>>::decode(json::array({"a", "b"})).value(),
              (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(ArgCodec<std::vector<std::string>>::decode(json(nullptr)).value().empty());
    // One wrong element refuses the whole list.
    EXPECT_FALSE(ArgCodec<std::vector<std::string>>::decode(json::array({"a", 1})).ok());
}

// Numbers the page sends may lie outside the parameter's type; converting them
// anyway is undefined behaviour, so they are refused by name and position.
TEST(Bindings, IntegersOutOfRangeAreRefused) {
    using I64 = std::int64_t;
    // The type holds -2^63 to 2^63 - 1. Both doubles and unsigned integers can lie beyond that, so
    // each form needs its own check.
    const json outside[] = {
        json(1e300),
        json(-1e300),
        json(9223372036854775808.0),       // 2^63
        json(-9223372036854775808.0 * 2),  // -2^64
        json(std::numeric_limits<double>::infinity()),
        json(std::uint64_t{9223372036854775808u}),  // 2^63, read by the parser as unsigned
        json(std::numeric_limits<std::uint64_t>::max()),
        json::parse("18446744073709551616"),  // 2^64: beyond every integer, read as a double
    };
    for (const auto& v : outside) {
        auto r = ArgCodec<I64>::decode(v);
        ASSERT_FALSE(r.ok()) << v.dump();
        EXPECT_EQ(r.error().text(), "out of range") << v.dump();
    }
    // The limits themselves must pass. Doubles just below 2^63 are 1024 apart, hence 2^63 - 1024.
    // The largest integer must not be checked as a double, because it would round up to 2^63 and
    // be refused.
    const std::pair<json, I64> inside[] = {
        {json(-9223372036854775808.0), std::numeric_limits<I64>::min()},
        {json(9223372036854774784.0), 9223372036854774784},  // the largest double below 2^63
        {json(std::numeric_limits<I64>::max()), std::numeric_limits<I64>::max()},
        {json(std::numeric_limits<I64>::min()), std::numeric_limits<I64>::min()},
        {json(std::uint64_t{7}), 7},
        {json(-0.0), 0},
    };
    for (const auto& [v, want] : inside) {
        auto r = ArgCodec<I64>::decode(v);
        ASSERT_TRUE(r.ok()) << v.dump() << ": " << r.error().text();
        EXPECT_EQ(r.value(), want) << v.dump();
    }
    // Narrower parameter types have narrower ranges.
    EXPECT_FALSE(ArgCodec<int>::decode(json(2147483648LL)).ok());
    // 2^31 is one more than the largest int, while -2^31 is the smallest and passes.
    EXPECT_FALSE(ArgCodec<int>::decode(json(2147483648.0)).ok());
    EXPECT_EQ(ArgCodec<int>::decode(json(-2147483648.0)).value(), std::numeric_limits<int>::min());
    EXPECT_FALSE(ArgCodec<unsigned>::decode(json(-1)).ok());
    EXPECT_FALSE(ArgCodec<unsigned>::decode(json(-1.0)).ok());
    // This is 2^64 - 2048, the largest double below 2^64.
    EXPECT_EQ(ArgCodec<std::uint64_t>::decode(json(18446744073709549568.0)).value(), 18446744073709549568u);
    // Not whole, not a number: a type error as before, not a range error.
    EXPECT_EQ(ArgCodec<I64>::decode(json(2.5)).error().text(), "expected integer, got number");
    EXPECT_EQ(ArgCodec<I64>::decode(json("1")).error().text(), "expected integer, got string");

    // Through the table: the position is named.
    App app{AppOptions{}};
    auto first = dispatch(app, "GetBspImageList", json::array({1e300, 10}));
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error().text(), "GetBspImageList: argument 1: out of range");
    // Parsed from text so that 2^63 arrives as an unsigned integer, as it would from the page.
    auto second = dispatch(app, "GetBspImageList", json::parse(R"([1, 9223372036854775808])"));
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().text(), "GetBspImageList: argument 2: out of range");
    // -1e19 lies below -2^63, which is about -9.22e18.
    auto delete_ = dispatch(app, "DeleteImage", json::parse(R"([-1e19, "/w", "f"])"));
    ASSERT_FALSE(delete_.ok());
    EXPECT_EQ(delete_.error().text(), "DeleteImage: argument 1: out of range");
}

TEST(Bindings, NamesAreUniqueAndUpperCamelCase) {
    std::set<std::string> seen;
    for (const auto& op : operationTable()) {
        EXPECT_TRUE(seen.insert(op.name).second) << "bound twice: " << op.name;
        // The cast is needed because isupper is undefined for negative values.
        EXPECT_TRUE(std::isupper(static_cast<unsigned char>(op.name[0]))) << op.name;
        // Compares addresses: the lookup must return the table's own entry, not a copy.
        EXPECT_EQ(findOperation(op.name), &op);
    }
}

}  // namespace
}  // namespace tarnwick::bindings
