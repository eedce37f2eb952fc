#pragma once
// A Shell without a window: records events and log lines, answers dialogs from
// a script, and lets a test deliver page events.
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "utilities/shell.h"

namespace tarnwick {

class TestShell : public Shell {
public:
    struct Event {
        std::string name;
        std::string text;
    };
    struct DialogCall {
        std::string kind;  // "question", "directory", "openFile", "saveFile"
        std::string title;
        std::string message;
        std::string defaultDirectory;
        std::string defaultFilename;
        std::vector<FileFilter> filters;
    };

    void emit(std::string_view name, std::string_view text) override;
    void on(std::string_view name, EventHandler handler) override;
    void logInfo(std::string_view message) override;
    void logError(std::string_view message) override;
    Result<std::string> questionDialog(const QuestionDialogOptions& options) override;
    Result<std::string> directoryDialog(const DirectoryDialogOptions& options) override;
    Result<std::string> openFileDialog(const FileDialogOptions& options) override;
    Result<std::string> saveFileDialog(const FileDialogOptions& options) override;
    EnvironmentInfo environment() override { return {"production", "linux", "amd64"}; }
    // A window that is active until the test says otherwise.
    WindowFocus windowFocus() override;
    void presentWindow() override;

    void setWindowFocus(WindowFocus focus);
    // How often the window was brought to the front.
    int presentCount() const;

    // Queues the next dialog answer (a text, or an error when `failure` is set).
    void answerNext(std::string text, bool failure = false);
    // Delivers a page event as the bridge would.
    void deliver(const std::string& name, const std::vector<nlohmann::json>& data);

    std::vector<Event> events() const;
    std::vector<Event> eventsNamed(const std::string& name) const;
    std::vector<std::string> infoLines() const;
    std::vector<std::string> errorLines() const;
    std::vector<DialogCall> dialogs() const;
    // Waits until at least `count` events of `name` arrived; false on time-out.
    bool waitForEvents(const std::string& name, size_t count, int timeoutMs) const;

private:
    Result<std::string> nextAnswer(DialogCall call);

    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::vector<Event> events_;
    std::map<std::string, std::vector<EventHandler>, std::less<>> handlers_;
    std::vector<std::string> info_, errors_;
    std::vector<DialogCall> dialogs_;
    std::deque<std::pair<std::string, bool>> answers_;
    WindowFocus focus_ = WindowFocus::Active;
    int presented_ = 0;
};

}  // namespace tarnwick
