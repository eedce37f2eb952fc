/*
 * Checks the diagnostics module from two sides. The first tests capture the real standard streams
 * and compare what arrives, from one thread and then from several at once. The last one reads the
 * backend's sources, strips them with codeOnly and searches the rest for direct use of those
 * streams, so a new stray print fails the test without ever being run.
 */
#include "utilities/diagnostics.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace tarnwick::diagnostics {
namespace {

using namespace tarnwick::testing;
namespace fs = std::filesystem;

TEST(Diagnostics, EachChannelIsItsStream) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    debug("a debug line");
    error("an error line");
    line(Channel::Out, "");
    raw(Channel::Out, "piece\rwithout end");
    raw(Channel::Err, "x");
    std::string err = ::testing::internal::GetCapturedStderr();
    std::string out = ::testing::internal::GetCapturedStdout();
    // debug and line add a line end, so the empty line shows up as a bare one, while raw passes
    // its text on unchanged.
    EXPECT_EQ(out, "a debug line\n\npiece\rwithout end");
    EXPECT_EQ(err, "an error line\nx");
}

// Lines of concurrent operations (jobs, the notification task, page calls)
// arrive whole, never cut by another thread's line.
TEST(Diagnostics, LinesOfConcurrentThreadsNeverInterleave) {
    constexpr int kThreads = 6, kLines = 150;
    auto text = [](int t, int i) {
        return "thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
               std::string(5000, static_cast<char>('a' + t));
    };
    ::testing::internal::CaptureStdout();
    {
        // The jthreads join at the end of this block, so all output is written before the capture
        // is read. Each lambda copies t, because the loop goes on changing it.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kLines; ++i) debug(text(t, i));
            });
    }
    std::string out = ::testing::internal::GetCapturedStdout();
    std::map<std::string, int> seen;
    for (const auto& l : splitLines(out)) ++seen[l];
    // Whole lines are the keys, so 6 times 150 intact lines give 900 entries; a cut line would add
    // a key or leave an expected one at 0 below.
    ASSERT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kLines; ++i) EXPECT_EQ(seen[text(t, i)], 1) << t << " " << i;
}

// The program's code without its comments and its string and character
// literals, so only code is looked at.
std::string codeOnly(const std::string& src) {
    std::string out;
    size_t i = 0, n = src.size();
    while (i < n) {
        if (src.compare(i, 2, "//") == 0) {
            while (i < n && src[i] != '\n') ++i;
        } else if (src.compare(i, 2, "/*") == 0) {
            size_t end = src.find("*/", i + 2);
            i = end == std::string::npos ? n : end + 2;
        } else if (src.compare(i, 2, "R\"") == 0 && (i == 0 || !std::isalnum(static_cast<unsigned char>(src[i - 1])))) {
            // The delimiter before the parenthesis is part of the ending: R"x(a)x" is closed by
            // )x" and not by a quote inside. This branch has to come before the plain quote
            // branch, which would stop at such an inner quote.
            size_t open = src.find('(', i + 2);
            std::string close = ")" + src.substr(i + 2, open - i - 2) + "\"";
            size_t end = src.find(close, open);
            i = end == std::string::npos ? n : end + close.size();
            out += "\"\"";
        } else if (src[i] == '"' || src[i] == '\'') {
            // A backslash skips two characters, so the escaped quote in "a\"b" does not end the
            // literal.
            char quote = src[i++];
            while (i < n && src[i] != quote) i += src[i] == '\\' ? 2 : 1;
            ++i;
            out += "\"\"";
        } else {
            out += src[i++];
        }
    }
    return out;
}

// Operations reach standard output and standard error only through the
// diagnostics module; the window's own log is the window's.
TEST(Diagnostics, OperationsWriteToTheStandardStreamsOnlyThroughIt) {
    const fs::path backend = fs::path(TARNWICK_SOURCE_DIR) / "backend";
    // The word boundaries let snprintf pass, while fprintf(stderr, ...) is still caught by its
    // stderr.
    static const RE2 direct(R"(\b(stdout|stderr|std::cout|std::cerr|std::clog|printf|puts|putchar)\b)");
    int files = 0;
    for (const auto& e : fs::recursive_directory_iterator(backend)) {
        if (!e.is_regular_file()) continue;
        std::string ext = e.path().extension().string();
        if (ext != ".cpp" && ext != ".h") continue;
        std::string rel = fs::relative(e.path(), backend).string();
        // The dot at the end limits the exemption to the module's own header and source, so a
        // longer name starting with "diagnostics" is still checked.
        if (rel.starts_with("shell/") || rel.starts_with("utilities/diagnostics.")) continue;
        ++files;
        std::string code = codeOnly(readFile(e.path().string()));
        std::string found;
        EXPECT_FALSE(RE2::PartialMatch(code, direct, &found)) << rel << " writes to a standard stream with " << found;
    }
    // Without a lower bound, a search that matched no sources would pass having looked at nothing.
    EXPECT_GT(files, 20);
}

}  // namespace
}  // namespace tarnwick::diagnostics
