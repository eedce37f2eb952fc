#pragma once
// What the application needs from its window: events to the page, page events
// to the backend, native dialogs, the diagnostic log and the environment query.
// The GTK window implements it; so does the test shell. App never touches GTK.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "utilities/result.h"

namespace tarnwick {

struct FileFilter {
    std::string displayName;
    std::string pattern;  // e.g. "*" or "*.log;*.txt"
};

struct QuestionDialogOptions {
    std::string title;
    std::string message;
};

struct DirectoryDialogOptions {
    std::string title;
    std::string defaultDirectory;
    bool canCreateDirectories = false;
};

struct FileDialogOptions {
    std::string title;
    std::string defaultDirectory;
    std::string defaultFilename;
    std::vector<FileFilter> filters;
    bool showHiddenFiles = false;
    bool canCreateDirectories = false;
};

struct EnvironmentInfo {
    std::string buildType;  // "production" or "dev"
    std::string platform;   // "linux"
    std::string arch;       // "amd64", "arm64", ...
};

// Whether there is a window, and whether it is the one the user works in.
enum class WindowFocus { NoWindow, Active, Inactive };

// A page event's data: the arguments the page passed to EventsEmit.
using EventHandler = std::function<void(const std::vector<nlohmann::json>& data)>;

class Shell {
public:
    virtual ~Shell() = default;

    // Sends one text to every page callback of `name`. Safe from any thread;
    // per name, texts arrive in the order they were emitted.
    virtual void emit(std::string_view name, std::string_view text) = 0;
    // Registers a handler for a page event (EventsEmit on the page).
    virtual void on(std::string_view name, EventHandler handler) = 0;

    virtual void logInfo(std::string_view message) = 0;
    virtual void logError(std::string_view message) = 0;

    // Dialogs block the calling thread until answered. A cancelled chooser gives "".
    // The question answers "Yes" or "No" (a dismissed dialog gives another text).
    virtual Result<std::string> questionDialog(const QuestionDialogOptions& options) = 0;
    virtual Result<std::string> directoryDialog(const DirectoryDialogOptions& options) = 0;
    virtual Result<std::string> openFileDialog(const FileDialogOptions& options) = 0;
    virtual Result<std::string> saveFileDialog(const FileDialogOptions& options) = 0;

    virtual EnvironmentInfo environment() = 0;

    // Safe from any thread. A shell without a window answers NoWindow and has
    // nothing to raise.
    virtual WindowFocus windowFocus() { return WindowFocus::NoWindow; }
    // Brings the window to the front (de-iconified, on the current desktop).
    virtual void presentWindow() {}
};

}  // namespace tarnwick
