#include "log_stream/log_stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "shell/test/test_shell.h"
#include "test_support.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::readFile;
using testing::splitLines;
using testing::TempDir;

// A tick that never comes within a test: flushes happen only when a test calls
// Flush or Close.
constexpr auto kNoTick = std::chrono::hours(1);

// The text after "[YYYY-MM-DD hh:mm:ss] ", checking the stamp's form.
std::string unstamp(const std::string& line) {
    // Twenty-two bytes in all: bracket, 10 for the date, space, 8 for the time, bracket, space.
    // Being static, the pattern is compiled once and reused by later calls.
    static const RE2 stamp(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] )");
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value. A line
    // shorter than the stamp fails here and is then returned whole, because substr(22) would throw
    // on it.
    EXPECT_TRUE(RE2::FullMatch(line.substr(0, 22), stamp)) << line.substr(0, 40);
    return line.size() >= 22 ? line.substr(22) : line;
}

// Members are initialised in declaration order, so dir has to stay above logPath, whose path is
// built from it. A test finds only the events sent under the name "LOG", so streams must be
// created with that same name.
struct LogStream : ::testing::Test {
    TempDir dir;
    std::shared_ptr<TestShell> shell = std::make_shared<TestShell>();
    std::string logPath = dir.file("img.log");
    std::vector<TestShell::Event> events() const { return shell->eventsNamed("LOG"); }
};

// Close does the only flush, so all 250 lines fall into one event: 250 - 100 = 150 are omitted and
// the first line kept is number 151.
TEST_F(LogStream, FloodWithinOneTickSendsNoticeAndNewest100AndFileKeepsAll) {
    auto s = newLogStream(shell, "LOG", logPath, kNoTick);
    for (int i = 1; i <= 250; ++i) s->Line("line " + std::to_string(i));
    s->Close();

    auto ev = events();
    ASSERT_EQ(ev.size(), 1u);
    auto lines = splitLines(ev[0].text);
    ASSERT_EQ(lines.size(), 101u);
    EXPECT_EQ(lines[0], "[... 150 lines omitted, see the log file for full output ...]");
    for (int i = 0; i < 100; ++i) EXPECT_EQ(unstamp(lines[i + 1]), "line " + std::to_string(151 + i));
    EXPECT_EQ(ev[0].text.back(), '\n');

    auto file = splitLines(readFile(logPath));
    ASSERT_EQ(file.size(), 250u);
    for (int i = 0; i < 250; ++i) EXPECT_EQ(unstamp(file[i]), "line " + std::to_string(i + 1));
}

// Of 201 lines, 201 - 100 = 101 are omitted, so a102 is the first one kept. The three lines after
// the flush are under the limit; a count carried over from the first event would put a notice
// before b1.
TEST_F(LogStream, OmittedCountRestartsAfterEachEvent) {
    auto s = newLogStream(shell, "LOG", logPath, kNoTick);
    for (int i = 1; i <= 201; ++i) s->Line("a" + std::to_string(i));
    s->Flush();
    for (int i = 1; i <= 3; ++i) s->Line("b" + std::to_string(i));
    s->Close();
    auto ev = events();
    ASSERT_EQ(ev.size(), 2u);
    auto first = splitLines(ev[0].text);
    EXPECT_EQ(first[0], "[... 101 lines omitted, see the log file for full output ...]");
    EXPECT_EQ(unstamp(first[1]), "a102");
    auto second = splitLines(ev[1].text);
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(unstamp(second[0]), "b1");
}

// More than kFileBufferMax bytes between two ticks are written early; the page
// still gets the notice and the newest lines, cut as usual.
TEST_F(LogStream, FloodBeyondTheFileBufferIsWrittenEarlyInOrder) {
    auto s = newLogStream(shell, "LOG", logPath, kNoTick);
    const std::string e2 = "\xC3\xA9";
    auto text = [&](int i) {
        // 3000-byte lines with a two-byte character across the page's cut point
        // (the stamp takes 22 bytes).
        std::string t = std::to_string(i) + ":";
        // Number and colon are padded to 1977 bytes, which after the 22-byte stamp puts the é at
        // zero-based offsets 1999 and 2000. Cutting at exactly 2000 bytes would split it, so the
        // cut must fall back to 1999.
        t += std::string(1977 - t.size(), 'k') + e2;
        return t + std::string(3000 - t.size(), 'm');
    };
    const int n = 1200;  // 3.6 MB: several early writes
    for (int i = 1; i <= n; ++i) s->Line(text(i));
    auto fileBefore = splitLines(readFile(logPath));
    // Neither a tick nor a flush has happened yet, so lines already in the file can only come from
    // early writes. This is a lower bound because the latest lines may still be buffered.
    EXPECT_GE(fileBefore.size(), 300u) << "written before any tick";
    s->Close();

    auto file = splitLines(readFile(logPath));
    ASSERT_EQ(file.size(), size_t(n));
    for (int i = 0; i < n; ++i) ASSERT_EQ(unstamp(file[i]), text(i + 1));
    auto ev = events();
    ASSERT_EQ(ev.size(), 1u);
    auto lines = splitLines(ev[0].text);
    ASSERT_EQ(lines.size(), 101u);
    EXPECT_EQ(lines[0], "[... " + std::to_string(n - 100) + " lines omitted, see the log file for full output ...]");
    for (int i = 0; i < 100; ++i) {
        // For i = 0 this is text(1101), the first line after the 1100 omitted ones. Keeping 1977
        // bytes drops the é whole: 22 + 1977 = 1999.
        std::string want = text(n - 99 + i).substr(0, 1977) + " ...(truncated)";
        ASSERT_EQ(unstamp(lines[i + 1]), want);
    }
}

TEST(CutForPage, KeepsShortTextsAndCutsLongOnesAtCharacterBoundaries) {
    const std::string e2 = "\xC3\xA9";          // é, 2 bytes
    const std::string e3 = "\xE2\x82\xAC";      // €, 3 bytes
    const std::string e4 = "\xF0\x9F\x98\x80";  // 😀, 4 bytes
    // The limit is 2000 bytes of text, with the suffix added on top. A character that would cross
    // it is dropped whole: 1998 + 3 = 2001 falls back to 1998, and 1997 + 4 = 2001 to 1997. With
    // 1998 + 2 = 2000 the é just fits, and a suffix appears only if more text follows.
    struct Case {
        std::string text;
        std::string want;
    } cases[] = {
        {std::string(2000, 'a'), std::string(2000, 'a')},
        {std::string(2001, 'a'), std::string(2000, 'a') + " ...(truncated)"},
        {std::string(1999, 'a') + e2 + "zz", std::string(1999, 'a') + " ...(truncated)"},
        {std::string(1998, 'a') + e2 + "zz", std::string(1998, 'a') + e2 + " ...(truncated)"},
        {std::string(1998, 'a') + e3 + "z", std::string(1998, 'a') + " ...(truncated)"},
        {std::string(1997, 'a') + e4 + "z", std::string(1997, 'a') + " ...(truncated)"},
        {std::string(1998, 'a') + e2, std::string(1998, 'a') + e2},  // exactly 2000 bytes
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(cutForPage(c.text), c.want) << c.text.size();
}

TEST_F(LogStream, PageGetsCutLinesWhileTheFileGetsThemWhole) {
    auto s = newLogStream(shell, "LOG", logPath, kNoTick);
    // The stamp takes 22 bytes of the 2000.
    std::string exact(2000 - 22, 'x');
    // 22 + 1979 = 2001, one byte too many, whereas the line before lands on exactly 2000 and must
    // pass uncut.
    std::string longer(2001 - 22, 'y');
    std::string multi = std::string(1977, 'z') + "\xC3\xA9" + "tail";  // é at bytes 1999-2000 of the line
    s->Line(exact);
    s->Line(longer);
    s->Line(multi);
    // Progress text carries no stamp, so all 2000 bytes kept are its own; the leading carriage
    // return in the event does not count towards them.
    s->Progress(std::string(2500, 'p'));
    s->Close();
    auto ev = events();
    ASSERT_EQ(ev.size(), 1u);
    auto parts = splitLines(ev[0].text);
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(unstamp(parts[0]), exact);
    EXPECT_EQ(unstamp(parts[1]), std::string(2000 - 22, 'y') + " ...(truncated)");
    EXPECT_EQ(unstamp(parts[2]), std::string(1977, 'z') + " ...(truncated)");
    EXPECT_EQ(parts[3], "\r" + std::string(2000, 'p') + " ...(truncated)");

    auto file = splitLines(readFile(logPath));
    ASSERT_EQ(file.size(), 3u);  // the transient line never reaches the file
    EXPECT_EQ(unstamp(file[1]), longer);
    EXPECT_EQ(unstamp(file[2]), multi);
}

TEST_F(LogStream, ProgressEventsOnlyOnChange) {
    auto s = newLogStream(shell, "LOG", logPath, kNoTick);
    s->Progress("Flash Progress: 40%");
    s->Flush();
    s->Progress("Flash Progress: 40%");
    s->Flush();  // same text: nothing to send
    s->Flush();  // nothing at all
    s->Line("done");
    // The finished line and the changed transient text go out in one event, the line first and the
    // transient text last, after a carriage return.
    s->Progress("Flash Progress: 41%");
    s->Flush();
    s->Progress("");
    s->Flush();  // the transient line went away: an empty payload tells the page
    s->Close();
    auto ev = events();
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0].text, "\rFlash Progress: 40%");
    auto second = ev[1].text;
    // The line feed sits at offset 26: 22 bytes of stamp plus 4 for "done".
    ASSERT_EQ(second.find('\n'), 22u + 4u);
    EXPECT_EQ(unstamp(second.substr(0, 26)), "done");
    EXPECT_EQ(second.substr(26), "\n\rFlash Progress: 41%");
    EXPECT_EQ(ev[2].text, "");
    EXPECT_EQ(unstamp(readFile(logPath)), "done\n");
}

TEST_F(LogStream, CloseIsIdempotentAndLaterTextGoesNowhere) {
    {
        auto s = newLogStream(shell, "LOG", logPath, kNoTick);
        s->Line("before");
        // Two threads close at the same time, and neither may send the text twice or hang. The
        // lambda holds s by reference, so the join has to happen before s leaves the block.
        std::thread other([&] { s->Close(); });
        s->Close();
        other.join();
        s->Close();  // returns at once: the flusher is gone
        s->Line("after");
        s->Progress("after");
    }  // the destructor closes again
    auto ev = events();
    // One event in spite of four closes, counting the destructor's.
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(unstamp(ev[0].text), "before\n");
    EXPECT_EQ(unstamp(readFile(logPath)), "before\n");
}

TEST_F(LogStream, FlusherSendsOnItsOwnTicks) {
    auto s = newLogStream(shell, "LOG", logPath, 10ms);
    s->Line("one");
    // Waiting for the first event before adding the second line keeps the two in separate ticks;
    // otherwise one event could carry both and the count of 2 would fail.
    ASSERT_TRUE(shell->waitForEvents("LOG", 1, 60000));
    s->Line("two");
    ASSERT_TRUE(shell->waitForEvents("LOG", 2, 60000));
    s->Close();
    auto ev = events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(unstamp(splitLines(ev[1].text).at(0)), "two");
    EXPECT_EQ(splitLines(readFile(logPath)).size(), 2u);
}

TEST_F(LogStream, UnwritableLogReportsOnceAndEventsGoOn) {
    std::string bad = dir.file("missing/dir/img.log");
    auto s = newLogStream(shell, "LOG", bad, kNoTick);
    // Together with its stamp this line is larger than kFileBufferMax, so a file write is tried
    // before the first Flush.
    s->Line(std::string(kFileBufferMax, 'w'));  // an early write fails too
    s->Line("a");
    s->Flush();
    s->Line("b");
    s->Flush();
    s->Line("c");
    s->Close();
    auto errors = shell->errorLines();
    // A single report has to cover the early write, both flushes and the close.
    ASSERT_EQ(errors.size(), 1u);
    // rfind with position 0 is a prefix test; the reason that follows the path is not compared.
    EXPECT_EQ(errors[0].rfind("Write log file error: open " + bad + ": ", 0), 0u) << errors[0];
    auto ev = events();
    ASSERT_EQ(ev.size(), 3u);
    // Index 1, because the long line of w shares this event and comes first.
    EXPECT_EQ(unstamp(splitLines(ev[0].text).at(1)), "a");
    EXPECT_EQ(unstamp(ev[2].text), "c\n");
}

// Descriptors of this process open on `path`.
int openDescriptorsOn(const std::string& path) {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        auto target = std::filesystem::read_symlink(e.path(), ec);
        if (!ec && target == path) ++n;
    }
    return n;
}

// A flood writes the log a thousand times: it is opened once for the stream,
// not once per write, and closed with the stream.
TEST_F(LogStream, TheJobLogStaysOpenFromTheFirstWriteToClose) {
    auto s = newLogStream(shell, "LOG", logPath, kNoTick);
    EXPECT_EQ(openDescriptorsOn(logPath), 0);
    s->Line("a");
    s->Flush();
    EXPECT_EQ(openDescriptorsOn(logPath), 1);
    // Renamed away while open: the stream goes on writing the same file.
    const std::string moved = dir.file("moved.log");
    ASSERT_EQ(::rename(logPath.c_str(), moved.c_str()), 0);
    s->Line("b");
    s->Close();
    EXPECT_EQ(openDescriptorsOn(moved), 0);
    auto lines = splitLines(readFile(moved));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(unstamp(lines[1]), "b");
}

// A folder that is missing at the first write may come later: the stream
// opens the log at the next write after a failure.
TEST_F(LogStream, AFailedOpenIsTriedAgainAtTheNextWrite) {
    const std::string later = dir.file("later/img.log");
    auto s = newLogStream(shell, "LOG", later, kNoTick);
    s->Line("lost");
    s->Flush();
    ASSERT_EQ(::mkdir(dir.file("later").c_str(), 0755), 0);
    s->Line("kept");
    s->Close();
    auto lines = splitLines(readFile(later));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(unstamp(lines[0]), "kept");
}

TEST_F(LogStream, LogFileIsCreatedWithOpenPermissionsLessTheMask) {
    // The mask belongs to the whole process, so it is put back before an ASSERT can leave the test
    // early.
    mode_t old = ::umask(022);
    auto s = newLogStream(shell, "LOG", logPath, kNoTick);
    s->Line("x");
    s->Close();
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(logPath.c_str(), &st), 0);
    // 0777 & ~022 = 0755, so the file is created with the execute bits requested as well.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(LogStream, WriteLogAppendsAndSendsOneLine) {
    writeLog(shell, "LOG", logPath, "[INFO] Download flash.sh successfully");
    writeLog(shell, "LOG", logPath, "second");
    auto ev = events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(unstamp(ev[0].text), "[INFO] Download flash.sh successfully\n");
    // File and events must match byte for byte, stamps included, so one call may not stamp its two
    // outputs differently.
    EXPECT_EQ(readFile(logPath), ev[0].text + ev[1].text);

    // Unlike the stream, writeLog sends no event when the file cannot be opened: the count stays
    // at 2 and only the error line is added.
    writeLog(shell, "LOG", dir.file("nope/x.log"), "lost");
    EXPECT_EQ(events().size(), 2u);
    ASSERT_EQ(shell->errorLines().size(), 1u);
    EXPECT_EQ(shell->errorLines()[0].rfind("Write log file error: ", 0), 0u);
}

}  // namespace
}  // namespace tarnwick
