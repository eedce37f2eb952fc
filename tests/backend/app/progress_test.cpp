/*
 * Checks the JSON text of the build, flash and download progress records, including key order,
 * escaping and invalid bytes.
 */
#include "app/progress.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tarnwick {
namespace {

TEST(ProgressRecords, JsonKeysInOrder) {
    BuildResult b{"BSP Build Progress: 42% <done> & \"q\"", 42, "Building...", 0};
    EXPECT_EQ(
        b.toJSON(),
        R"({"message":"BSP Build Progress: 42% \u003cdone\u003e \u0026 \"q\"","percent":42,"status":"Building...","prestatus":0})");
    FlashResult f{"", 100, "Flash Completed", kPreStatusSucceeded};
    EXPECT_EQ(f.toJSON(), R"({"message":"","percent":100,"status":"Flash Completed","prestatus":2})");
    // Both byte counts exceed the 32-bit signed range, so a narrower field would garble them.
    DownloadResult d{"Download cancelled", "Failed", 37, 3'000'000'000LL, 8'000'000'000LL};
    EXPECT_EQ(
        d.toJSON(),
        R"({"message":"Download cancelled","status":"Failed","percent":37,"current":3000000000,"size":8000000000})");
    // Output lines are not always valid text; the record must still be valid JSON.
    BuildResult bad{"bad \xFF byte", 1, "Building...", 0};
    // The byte 0xFF never occurs in UTF-8, so parsing succeeds only if toJSON replaces or drops
    // it.
    auto parsed = nlohmann::json::parse(bad.toJSON());
    EXPECT_EQ(parsed["percent"], 1);
}

}  // namespace
}  // namespace tarnwick
