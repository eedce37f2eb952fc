// The command line's shell: what each output mode makes of the jobs' events.
#include "cli/cli_shell.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace tarnwick::cli {
namespace {

// The shell writing into two pipes, read back whole.
struct ShellOutput {
    // Index 0 is the read end the tests drain, index 1 the write end the shell is given.
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    std::shared_ptr<CliShell> shell;

    explicit ShellOutput(OutputMode mode, int columns = 80) {
        // Non-blocking, because the write end stays open in this process: a blocking read would
        // wait forever once the pipe was empty. Nothing reads while the shell writes, so a test's
        // whole output has to fit in the pipe.
        EXPECT_EQ(::pipe2(out, O_CLOEXEC | O_NONBLOCK), 0);
        EXPECT_EQ(::pipe2(err, O_CLOEXEC | O_NONBLOCK), 0);
        CliShellOptions o;
        o.mode = mode;
        o.outFd = out[1];
        o.errFd = err[1];
        o.columns = columns;
        shell = std::make_shared<CliShell>(o);
        // One event name for each kind the tests emit; the kind given here decides how a later
        // emit of that name is shown.
        shell->follow("P", EventKind::Transfer);
        shell->follow("S", EventKind::Stage);
        shell->follow("L", EventKind::Log);
        shell->follow("W", EventKind::Word);
    }
    ~ShellOutput() {
        for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
    }
    // Reading consumes the pipe, so a second call returns only what was written since. Tests that
    // need the text twice keep it in a variable.
    static std::string drain(int fd) {
        std::string s;
        char buf[4096];
        // Ends on 0 or on -1, which is what an empty non-blocking pipe returns.
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
        return s;
    }
    std::string stdoutText() { return drain(out[0]); }
    std::string stderrText() { return drain(err[0]); }
};

std::string transfer(int percent, long long current, long long size, const char* status = "Processing",
                     const char* message = "") {
    return nlohmann::json{
        {"message", message}, {"status", status}, {"percent", percent}, {"current", current}, {"size", size}}
        .dump();
}

TEST(CliShell, LogLinesGoToStandardErrorWithoutTheScriptsOwnTransientLine) {
    ShellOutput o(OutputMode::Plain);
    // Complete lines come out trimmed, while the tail that starts with a carriage return is
    // dropped. Text with neither a carriage return nor a newline still gets its own line, not
    // glued to the tail before it.
    o.shell->emit("L", "[INFO] one\n  [INFO] two  \n\r50% of something");
    o.shell->emit("L", "\r60% of something");
    o.shell->emit("L", "last without end");
    EXPECT_EQ(o.stderrText(), "[INFO] one\n[INFO] two\nlast without end\n");
    EXPECT_EQ(o.stdoutText(), "");
}

TEST(CliShell, PlainProgressIsOneLinePerWholePercentOrStage) {
    ShellOutput o(OutputMode::Plain);
    o.shell->emit("P", transfer(10, 100, 1000));
    o.shell->emit("P", transfer(10, 105, 1000));  // same whole percent: no new line
    o.shell->emit("P", transfer(11, 110, 1000));
    o.shell->emit("P", transfer(100, 0, 0, "Processing", "Download completed"));
    // Same 100 percent as the record before, but the changed status and message earn a second
    // line. With a size of 0 the message stands where the byte counts would be.
    o.shell->emit("P", transfer(100, 0, 0, "Success", "Extract file completed"));
    o.shell->emit("S", R"({"message":"[SUCCESS] done","percent":100,"status":"Flashing...","prestatus":2})");
    std::vector<std::string> lines;
    std::string out = o.stdoutText();
    for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(out.substr(start, end - start));
    // A transfer line gains its speed and time left once a rate can be told.
    const std::vector<std::string> starts = {
        "download  10%  100 B / 1000 B", "download  11%  110 B / 1000 B", "download 100%  Download completed",
        "download 100%  Extract file completed", "build 100%  completed  [SUCCESS] done"};
    // Fatal on a mismatch, since the loop below indexes both vectors by the same i.
    ASSERT_EQ(lines.size(), starts.size()) << out;
    for (size_t i = 0; i < starts.size(); ++i) EXPECT_TRUE(lines[i].starts_with(starts[i])) << lines[i];
    // This line carries no byte counts, so it is compared whole: no speed or time may follow it.
    EXPECT_EQ(lines[2], starts[2]);
}

TEST(CliShell, OnATerminalTheLineIsRedrawnInPlaceAndPutAsideForTheLog) {
    ShellOutput o(OutputMode::Terminal, 30);
    o.shell->emit("S", R"({"message":"a very long stage line that does not fit","percent":5,"status":"Building..."})");
    o.shell->emit("L", "[INFO] log line\n");
    o.shell->endProgress();
    // Cut one column short of the 30 given: 25 for "build   5%  Building...  " and 4 left for the
    // message.
    const std::string shown = "build   5%  Building...  a ve";  // 29 columns
    // Drawn, erased for the log line, drawn again, then ended with a newline by endProgress.
    // Separate pipes cannot show how the log line falls between these steps.
    EXPECT_EQ(o.stdoutText(), "\r\033[K" + shown + "\r\033[K" + shown + "\n");
    EXPECT_EQ(o.stderrText(), "[INFO] log line\n");
}

TEST(CliShell, JsonModeWritesOneObjectPerEventAndTheEnd) {
    ShellOutput o(OutputMode::Json);
    o.shell->emit("P", transfer(42, 420, 1000));
    o.shell->emit("L", "[INFO] x\n");
    o.shell->emit("W", "docker installed");
    // A name never passed to follow still yields an object.
    o.shell->emit("UNFOLLOWED", "text");
    o.shell->end("failed", 1, "why");
    std::vector<nlohmann::json> lines;
    std::string out = o.stdoutText();
    for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(nlohmann::json::parse(out.substr(start, end - start)));
    // Four emits and the end.
    ASSERT_EQ(lines.size(), 5u) << out;
    EXPECT_EQ(lines[0]["type"], "progress");
    EXPECT_EQ(lines[0]["record"]["percent"], 42);
    // JSON keeps the event's text as it came, newline included, where plain mode trims it.
    EXPECT_EQ(lines[1], (nlohmann::json{{"event", "L"}, {"type", "log"}, {"text", "[INFO] x\n"}}));
    EXPECT_EQ(lines[2]["text"], "docker installed");
    EXPECT_EQ(lines[3]["event"], "UNFOLLOWED");
    EXPECT_EQ(lines[4], (nlohmann::json{{"type", "end"}, {"result", "failed"}, {"exit", 1}, {"error", "why"}}));
    EXPECT_EQ(o.shell->lastText("W"), "docker installed");
}

TEST(CliShell, SecretsAreBlankedInEveryOutput) {
    for (OutputMode mode : {OutputMode::Plain, OutputMode::Json, OutputMode::Terminal}) {
        ShellOutput o(mode);
        o.shell->addSecret("s3cr3t");
        // The doubled secret checks that back-to-back occurrences are both replaced.
        o.shell->emit("L", "[INFO] password s3cr3t and s3cr3ts3cr3t\n");
        o.shell->emit("S", R"({"message":"s3cr3t","percent":1,"status":"Building..."})");
        o.shell->logError("error with s3cr3t");
        o.shell->note("note with s3cr3t");
        o.shell->end("failed", 1, "end with s3cr3t");
        const std::string all = o.stdoutText() + o.stderrText();
        EXPECT_EQ(all.find("s3cr3t"), std::string::npos) << all;
        // Without this, a shell that printed nothing would pass the check above.
        EXPECT_NE(all.find("********"), std::string::npos) << all;
    }
}

TEST(CliShell, TimesAndSizesReadAsTheWindowShowsThem) {
    EXPECT_EQ(durationText(9), "0:09");
    EXPECT_EQ(durationText(247), "4:07");
    // 3909 is 3600 + 5 * 60 + 9; minutes are padded to two digits only once there are hours.
    EXPECT_EQ(durationText(3909), "1:05:09");
    // Units step by 1024: 1536 / 1024 is 1.5.
    EXPECT_EQ(bytesText(1536), "1.5 KB");
}

}  // namespace
}  // namespace tarnwick::cli
