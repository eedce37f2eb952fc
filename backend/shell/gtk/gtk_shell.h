#pragma once
// The Shell of the real window. Every GTK and WebKit object is touched on the
// GTK main thread only; other threads hand work over through the main loop.
// The object is held by shared_ptr by everyone who uses it and stays valid for
// the life of the process; once the window is gone it turns into no-ops.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "shell/ordered_outbox.h"
#include "utilities/shell.h"

namespace tarnwick::gtk {

// Runs `fn` on the GTK main thread, later (never inline).
void postToMain(std::function<void()> fn);

// A page call's pending answer: WebKit's reply object and the script context its
// value is made in. Created, answered and released on the main thread only.
class CallReply {
public:
    CallReply(WebKitScriptMessageReply* reply, JSCContext* context);
    ~CallReply();
    CallReply(const CallReply&) = delete;
    CallReply& operator=(const CallReply&) = delete;
    void answer(const std::string& text);

private:
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    bool answered_ = false;
};

class GtkShell final : public Shell, public std::enable_shared_from_this<GtkShell> {
public:
    GtkShell();  // on the main thread
    ~GtkShell() override;

    // Main thread: the window and its view exist / are gone for good.
    void attach(GtkWindow* window, WebKitWebView* view);
    void detach();
    bool isMainThread() const { return std::this_thread::get_id() == mainThread_; }
    bool closed() const { return closed_.load(); }
    void noteActive(bool active) { active_ = active; }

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
    WindowFocus windowFocus() override;
    void presentWindow() override;

    // ---- bridge side
    // A page event (EventsEmit): handed to the handlers of its name on the
    // shell's event thread, in arrival order.
    void deliverPageEvent(std::string name, std::vector<nlohmann::json> data);
    // Any thread: answers a page call after every event emitted before it.
    void queueReply(std::shared_ptr<CallReply> reply, std::string text);

private:
    struct OutEvent {
        std::string name;
        std::string text;
    };
    struct OutReply {
        std::shared_ptr<CallReply> reply;
        std::string text;
    };
    using OutItem = std::variant<OutEvent, OutReply>;

    void enqueue(OutItem item);
    void drain();  // main thread
    void sendEvents(const nlohmann::json& batch);

    // Runs `show` on the main thread and waits for its answer. `show` gets a
    // completion function that must be called exactly once, on the main thread.
    using DialogDone = std::function<void(Result<std::string>)>;
    Result<std::string> runDialog(std::function<void(DialogDone)> show);
    Result<std::string> fileChooser(GtkFileChooserAction action, const FileDialogOptions& options,
                                    const char* acceptLabel);

    void eventThreadLoop();

    const std::thread::id mainThread_;
    std::atomic<bool> closed_{false};
    std::atomic<bool> active_{false};  // the window has the focus; kept by its notify::is-active
    GtkWindow* window_ = nullptr;      // main thread only
    WebKitWebView* view_ = nullptr;    // main thread only

    OrderedOutbox<OutItem> out_;

    std::mutex handlersMu_;
    std::map<std::string, std::vector<EventHandler>, std::less<>> handlers_;

    std::mutex inMu_;
    std::condition_variable inCv_;
    std::deque<std::pair<std::string, std::vector<nlohmann::json>>> in_;
    bool eventThreadStarted_ = false;
};

}  // namespace tarnwick::gtk
