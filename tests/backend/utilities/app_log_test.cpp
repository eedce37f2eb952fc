/*
 * Checks the application log by reading back the app.log that each test leaves in its own TempDir.
 * BSP_USER_DATA either points there or is unset in a child started there, so no test reads
 * another's lines. The last test writes from several threads and accounts for each line
 * afterwards.
 */
#include "utilities/app_log.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <set>
#include <thread>

#include "test_support.h"

namespace tarnwick {
namespace {

using namespace tarnwick::testing;

TEST(WriteAppLog, LineFormAndEcho) {
    TempDir dir;
    EnvOverride env("BSP_USER_DATA", dir.path());
    ::testing::internal::CaptureStdout();
    WriteAppLog("plain message");
    WriteAppLog("echoed", true);
    WriteAppLog("ends with line end\n", true);
    std::string out = ::testing::internal::GetCapturedStdout();
    // The first message is missing because it was logged without the echo flag. The last one
    // brings its own line end and gets another from the echo.
    EXPECT_EQ(out, "echoed\nends with line end\n\n");

    auto lines = splitLines(readFile(dir.file("app.log")));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(RE2::FullMatch(lines[0], R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} plain message)")) << lines[0];
    EXPECT_TRUE(RE2::FullMatch(lines[1], R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} echoed)"));
    EXPECT_TRUE(RE2::FullMatch(lines[2], R"(.* ends with line end)"));
    EXPECT_EQ(lines[3], "");  // the message's own line end leaves an empty line
}

// Both variables are removed explicitly, since runProcess would otherwise pass on values inherited
// from the test run.
TEST(WriteAppLog, UnsetUserDataWritesIntoWorkingDirectory) {
    TempDir dir;
    // In a child, so the test process keeps its own working directory.
    auto r = runProcess({TARNWICK_BINARY}, {{"BSP_USER_DATA", "\x01unset"}, {"BSP_DIR", "\x01unset"}}, dir.path());
    EXPECT_TRUE(contains(readFile(dir.file("app.log")), "Tarnwick starting..."));
}

TEST(WriteAppLog, ConcurrentAppendsKeepEveryLineWhole) {
    TempDir dir;
    EnvOverride env("BSP_USER_DATA", dir.path());
    constexpr int kThreads = 8, kLines = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            // Each thread repeats its own letter, thread 2 writing 200 times 'c', so text mixed in
            // from another thread breaks the comparison below.
            std::string payload(200, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i)
                WriteAppLog("t" + std::to_string(t) + " n" + std::to_string(i) + " " + payload);
        });
    for (auto& th : threads) th.join();

    auto lines = splitLines(readFile(dir.file("app.log")));
    ASSERT_EQ(lines.size(), size_t(kThreads * kLines));
    // The line count alone would accept a lost line made up for by a doubled one; 3200 distinct
    // thread and line pairs rule that out.
    std::set<std::string> seen;
    for (const auto& line : lines) {
        int t = 0, i = 0;
        std::string payload;
        ASSERT_TRUE(RE2::FullMatch(line, R"(\S+ \S+ t(\d+) n(\d+) ([a-z]+))", &t, &i, &payload)) << line;
        EXPECT_EQ(payload, std::string(200, static_cast<char>('a' + t)));
        seen.insert(std::to_string(t) + ":" + std::to_string(i));
    }
    EXPECT_EQ(seen.size(), size_t(kThreads * kLines));
}

}  // namespace
}  // namespace tarnwick
