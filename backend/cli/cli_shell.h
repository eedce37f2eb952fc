#pragma once
// The command line's Shell: the events a job sends become a progress line
// (redrawn in place on a terminal, plain lines otherwise) and the job log on
// standard error, or with --json one JSON object per event on standard output.
// No dialogs: the command line asks its own questions before a job starts.
// Every text it writes has the secrets it was given blanked out.
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "utilities/shell.h"

namespace tarnwick::cli {

enum class OutputMode {
    Terminal,  // standard output is a terminal: one progress line, redrawn
    Plain,     // a pipe or a file: a plain line when the progress changes
    Json,      // one JSON object per event on standard output
};

// What an event's texts are.
enum class EventKind {
    Transfer,  // DownloadResult records: percent, bytes, speed and time left
    Stage,     // BuildResult / FlashResult records: percent and stage
    Log,       // job log lines
    Word,      // a detection's fixed word
};

struct CliShellOptions {
    OutputMode mode = OutputMode::Plain;
    int outFd = 1;  // the command's own standard output
    int errFd = 2;
    bool verbose = false;  // the window's information log goes to standard error too
    int columns = 80;      // terminal width for the progress line
};

class CliShell : public Shell {
public:
    explicit CliShell(CliShellOptions options);

    // Says what the texts of event `name` are; events nobody follows are
    // written as they come in JSON mode and ignored otherwise.
    void follow(std::string name, EventKind kind);
    // Texts that must never be written (the password, the token).
    void addSecret(std::string secret);

    // The last text of event `name` ("" when none came).
    std::string lastText(std::string_view name) const;
    // A line of the command's own on standard error (the progress line is put
    // aside first); in JSON mode also an object {"type":"note","text":…}.
    void note(std::string_view text);
    // Ends the progress line (a line end after a redrawn line).
    void endProgress();
    // In JSON mode the closing object {"type":"end","result":…,"exit":…};
    // `error` when given.
    void end(std::string_view result, int exitStatus, std::string_view error = {});

    // A text with every secret replaced by "********".
    std::string redact(std::string_view text) const;

    // ---- Shell
    void emit(std::string_view name, std::string_view text) override;
    void on(std::string_view name, EventHandler handler) override;
    void logInfo(std::string_view message) override;
    void logError(std::string_view message) override;
    Result<std::string> questionDialog(const QuestionDialogOptions& options) override;
    Result<std::string> directoryDialog(const DirectoryDialogOptions& options) override;
    Result<std::string> openFileDialog(const FileDialogOptions& options) override;
    Result<std::string> saveFileDialog(const FileDialogOptions& options) override;
    EnvironmentInfo environment() override;

private:
    void writeOut(std::string_view text);
    void writeErr(std::string_view text);
    void jsonLine(const std::string& object);
    void logText(std::string_view text);                                          // job log payload, under mu_
    void progress(std::string_view name, EventKind kind, std::string_view text);  // under mu_
    void clearLine();                                                             // under mu_
    // Standard-error text with the progress line put aside and drawn again; under mu_.
    void aside(std::string_view errText);
    std::string transferLine(std::string_view text);

    const CliShellOptions options_;
    mutable std::mutex mu_;
    std::map<std::string, EventKind, std::less<>> followed_;
    std::map<std::string, std::string, std::less<>> last_;
    std::vector<std::string> secrets_;
    std::string shownLine_;  // the progress line now on the terminal
    std::string plainLast_;  // the last plain progress line written
    struct Sample {
        std::chrono::steady_clock::time_point at;
        long long bytes;
    };
    std::deque<Sample> samples_;
};

// "1.5 GB", "512.0 KB", "12 B": the window's byte counts.
std::string bytesText(long long bytes);
// "1:05:09", "4:07", "0:09".
std::string durationText(long long seconds);

}  // namespace tarnwick::cli
