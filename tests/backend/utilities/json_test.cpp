/*
 * Pins down the exact JSON text made from rows, pages, times and strings. Results are compared as
 * whole strings, so key order, escapes and number form all count, and a harmless-looking change in
 * any of them fails here.
 */
#include "utilities/json.h"

#include <gtest/gtest.h>

#include "utilities/time_format.h"

namespace tarnwick {
namespace {

TEST(ConvertToJSON, RowMapKeysInByteOrderAndEscapes) {
    // Filled out of order on purpose: 'Z' is 0x5A, '_' 0x5F and 'a' 0x61, which gives the order
    // expected below.
    RowMap row;
    row["b"] = std::int64_t{7};
    row["a"] = std::string("<tag> & \"q\"");
    row["Z"] = std::monostate{};
    row["_"] = true;
    row["c"] = 1.5;
    auto j = ConvertToJSON(row);
    ASSERT_TRUE(j.ok());
    EXPECT_EQ(j.value(), R"({"Z":null,"_":true,"a":"\u003ctag\u003e \u0026 \"q\"","b":7,"c":1.5})");
}

TEST(ConvertToJSON, TimesAsRFC3339WithFraction) {
    struct Case {
        const char* stored;
        const char* json;
    } cases[] = {
        {"2025-05-01 09:30:00.123456+08:00", R"({"t":"2025-05-01T09:30:00.123456+08:00"})"},
        {"2025-05-01 09:30:00+00:00", R"({"t":"2025-05-01T09:30:00Z"})"},
        {"2025-05-01 09:30:00.5-03:30", R"({"t":"2025-05-01T09:30:00.5-03:30"})"},
        {"2025-05-01 09:30:00", R"({"t":"2025-05-01T09:30:00Z"})"},
    };
    for (const auto& c : cases) {
        auto t = parseStoreTime(c.stored);
        ASSERT_TRUE(t) << c.stored;
        // The first 19 characters run to the seconds, leaving fraction and offset out of this
        // comparison.
        EXPECT_EQ(formatStoreTime(*t).substr(0, 19), std::string(c.stored).substr(0, 19));
        RowMap row{{"t", *t}};
        EXPECT_EQ(ConvertToJSON(row).value(), c.json) << c.stored;
    }
    EXPECT_FALSE(parseStoreTime("yesterday"));
    // Well formed but out of range: month 13 has to be refused too.
    EXPECT_FALSE(parseStoreTime("2025-13-01 00:00:00"));
}

TEST(ConvertToJSON, AbsentMapEmptyPageAndInvalidValues) {
    EXPECT_EQ(ConvertToJSON(std::optional<RowMap>{}).value(), "null");
    EXPECT_EQ(ConvertToJSON(RowPage{}).value(), R"({"data":null,"total":0})");
    // The total of 9 is independent of the two rows held, as with one page of a longer list.
    RowPage page{{RowMap{{"iid", std::int64_t{1}}}, RowMap{{"iid", std::int64_t{2}}}}, 9};
    EXPECT_EQ(ConvertToJSON(page).value(), R"({"data":[{"iid":1},{"iid":2}],"total":9})");

    // JSON has no way to write infinity, so the conversion has to report an error.
    auto bad = ConvertToJSON(RowMap{{"x", std::numeric_limits<double>::infinity()}});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().text().rfind("failed to convert to JSON: ", 0), 0u);
    // Invalid UTF-8 becomes the replacement character; control characters are escaped.
    EXPECT_EQ(jsonQuote(std::string("a\xff\x01") + "\xe4\xb8\xad"), "\"a\\ufffd\\u0001\xe4\xb8\xad\"");
}

}  // namespace
}  // namespace tarnwick
