/*
 * Carries traffic between the program's threads and the GTK main loop that owns the window and the
 * web view. Outgoing events and call answers enter one queue from whichever thread produces them,
 * and a function posted to the main loop drains it into the page. Page events travel the other
 * way, through a second queue, to a single detached thread that runs the registered handlers.
 * Dialogs are built on the main thread while the asking thread waits for the answer. The window
 * and view pointers are set by attach and cleared by detach, so posted work tests them when it
 * runs, not when it was posted.
 */
#include "shell/gtk/gtk_shell.h"

#include <sys/utsname.h>

#include <cstdio>
#include <future>
#include <sstream>

namespace tarnwick::gtk {
namespace {

using nlohmann::json;

// Text for the page: invalid UTF-8 becomes U+FFFD instead of failing.
std::string toJsonText(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Runs once: G_SOURCE_REMOVE makes GLib drop the source, which then calls freeBoxed.
gboolean runBoxed(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

// The source's destroy notify, so the function and the references it captured are released on
// removal, even if it never ran.
void freeBoxed(gpointer data) { std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(data)); }

// Splits on ';' and trims spaces; blank pieces are skipped. For "*.img; *.iso ;" the second piece
// is " *.iso ", where b = 1 and e = 5, so substr(1, 5) gives "*.iso"; the last piece is empty and
// adds nothing.
void addPatterns(GtkFileFilter* filter, const std::string& patterns) {
    std::stringstream in(patterns);
    std::string one;
    while (std::getline(in, one, ';')) {
        size_t b = one.find_first_not_of(' '), e = one.find_last_not_of(' ');
        if (b != std::string::npos) gtk_file_filter_add_pattern(filter, one.substr(b, e - b + 1).c_str());
    }
}

// A choice without a local file name gives null here and so "", the same answer as a cancelled
// dialog.
std::string chosenFile(GtkFileChooser* chooser) {
    std::unique_ptr<char, decltype(&g_free)> file(gtk_file_chooser_get_filename(chooser), g_free);
    return file ? std::string(file.get()) : std::string();
}

}  // namespace

// May be called from any thread, since GLib locks the main context when a source is added. The
// default priority puts the work ahead of ordinary idle sources, which would wait until the loop
// has nothing more urgent. release() hands the box to GLib; freeBoxed takes it back.
void postToMain(std::function<void()> fn) {
    auto box = std::make_unique<std::function<void()>>(std::move(fn));
    g_idle_add_full(G_PRIORITY_DEFAULT, runBoxed, box.release(), freeBoxed);
}

// ---------------------------------------------------------------- CallReply

CallReply::CallReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

// Drops WebKit and JavaScriptCore references, so the last owner must let go on the main thread;
// drain sees to that for queued replies.
CallReply::~CallReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
}

// The first answer wins and later ones are ignored. The flag has no lock because this belongs on
// the main thread.
void CallReply::answer(const std::string& text) {
    if (answered_) return;
    answered_ = true;
    JSCValue* value = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
}

// ---------------------------------------------------------------- GtkShell

GtkShell::GtkShell() : mainThread_(std::this_thread::get_id()) {}

GtkShell::~GtkShell() = default;

namespace {

void onActiveChanged(GtkWindow* window, GParamSpec*, gpointer shell) {
    static_cast<GtkShell*>(shell)->noteActive(gtk_window_is_active(window));
}

}  // namespace

void GtkShell::attach(GtkWindow* window, WebKitWebView* view) {
    window_ = window;
    view_ = view;
    // The shell outlives the window, so the handler's pointer stays valid.
    g_signal_connect(window, "notify::is-active", G_CALLBACK(onActiveChanged), this);
}

// closed_ is tested first, so a window that was active when it went away does not keep reporting
// Active.
WindowFocus GtkShell::windowFocus() {
    if (closed_) return WindowFocus::NoWindow;
    return active_ ? WindowFocus::Active : WindowFocus::Inactive;
}

void GtkShell::presentWindow() {
    postToMain([self = shared_from_this()] {
        // Tested here because the window may be detached between the post and this run.
        if (self->window_) gtk_window_present(self->window_);
    });
}

// Queues are left alone: a later drain still releases waiting replies, but answers none and sends
// no events once view_ is null.
void GtkShell::detach() {
    closed_ = true;
    window_ = nullptr;
    view_ = nullptr;
}

void GtkShell::emit(std::string_view name, std::string_view text) {
    enqueue(OutEvent{std::string(name), std::string(text)});
}

void GtkShell::queueReply(std::shared_ptr<CallReply> reply, std::string text) {
    enqueue(OutReply{std::move(reply), std::move(text)});
}

// One queue for events and answers, drained in order on the main thread: per
// event name (and between an event and a later answer) the order of emission is
// the order of delivery.
void GtkShell::enqueue(OutItem item) {
    // A drain is posted only when push returns true, so a burst of items can share one. The
    // captured reference keeps the shell alive until it has run.
    if (out_.push(std::move(item))) postToMain([self = shared_from_this()] { self->drain(); });
}

// Joins neighbouring events into one script call. Items E1, E2, R, E3 become a batch of E1 and E2,
// then the answer R, then a batch of E3.
void GtkShell::drain() {
    std::deque<OutItem> items = out_.take();
    json batch = json::array();
    for (auto& item : items) {
        if (auto* e = std::get_if<OutEvent>(&item)) {
            batch.push_back(json::array({std::move(e->name), std::move(e->text)}));
            continue;
        }
        // Send the events gathered so far before the answer; otherwise the answer would overtake
        // events emitted ahead of it.
        if (!batch.empty()) {
            sendEvents(batch);
            batch = json::array();
        }
        auto& r = std::get<OutReply>(item);
        // Answered only while the page lives; the reply is released either way.
        if (view_) r.reply->answer(r.text);
        // Release here, on the main thread, rather than leaving it to wherever the item would be
        // destroyed.
        r.reply.reset();
    }
    if (!batch.empty()) sendEvents(batch);
}

// The page receives one string of JSON, [["name","text"],...], as the argument `batch`. Passing it
// as an argument rather than pasting it into the script means no text can break the script's
// syntax. With no view, or before the page has defined its deliver function, the events are
// dropped.
void GtkShell::sendEvents(const json& batch) {
    if (!view_) return;
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    // g_variant_new_string demands valid UTF-8, which toJsonText guarantees by replacing bad
    // bytes.
    g_variant_builder_add(&args, "{sv}", "batch", g_variant_new_string(toJsonText(batch).c_str()));
    webkit_web_view_call_async_javascript_function(
        view_, "return window.__tarnwickDeliver ? window.__tarnwickDeliver(batch) : 0;", -1,
        g_variant_builder_end(&args), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value) g_object_unref(value);
            if (error) g_error_free(error);  // a page between loads: its events are gone with it
        },
        nullptr);
}

// Handlers of one name add up and run in the order registered.
void GtkShell::on(std::string_view name, EventHandler handler) {
    std::lock_guard lock(handlersMu_);
    handlers_[std::string(name)].push_back(std::move(handler));
}

void GtkShell::deliverPageEvent(std::string name, std::vector<json> data) {
    bool start = false;
    {
        std::lock_guard lock(inMu_);
        in_.emplace_back(std::move(name), std::move(data));
        // Decided under the lock, so two callers cannot both start a thread.
        if (!eventThreadStarted_) eventThreadStarted_ = start = true;
    }
    // Notifying before the thread exists loses nothing: the loop's wait checks the queue before it
    // sleeps.
    inCv_.notify_one();
    if (start) {
        try {
            std::thread([self = shared_from_this()] { self->eventThreadLoop(); }).detach();
        } catch (const std::system_error& e) {
            logError(std::string("cannot start the page event thread: ") + e.what());
            // The event stays queued. With the flag cleared, the next event tries again to start
            // the thread, which then delivers both in order.
            std::lock_guard lock(inMu_);
            eventThreadStarted_ = false;
        }
    }
}

// Page events are handled off the main thread (a handler may block), one at a
// time, so events of one name reach their handlers in the order sent.
void GtkShell::eventThreadLoop() {
    // Has no exit. The thread's own reference to the shell therefore keeps it alive for the rest
    // of the process.
    for (;;) {
        std::pair<std::string, std::vector<json>> next;
        {
            std::unique_lock lock(inMu_);
            inCv_.wait(lock, [&] { return !in_.empty(); });
            next = std::move(in_.front());
            in_.pop_front();
        }
        // Work on a copy, so handlersMu_ is free while handlers run: one may call on() without
        // deadlock, and what it adds takes effect from the next event.
        std::vector<EventHandler> hs;
        {
            std::lock_guard lock(handlersMu_);
            if (auto it = handlers_.find(next.first); it != handlers_.end()) hs = it->second;
        }
        // A std::exception from one handler is logged, and the remaining handlers still get the
        // event.
        for (auto& h : hs) {
            try {
                h(next.second);
            } catch (const std::exception& e) {
                logError("page event " + next.first + ": " + e.what());
            }
        }
    }
}

// The precision is needed because a string_view need not end in a null byte.
void GtkShell::logInfo(std::string_view m) { std::fprintf(stderr, "INF | %.*s\n", int(m.size()), m.data()); }

void GtkShell::logError(std::string_view m) { std::fprintf(stderr, "ERR | %.*s\n", int(m.size()), m.data()); }

// Maps uname's machine name to a shorter set: "x86_64" gives "amd64", "armv7l" gives "arm", and an
// unlisted name such as "ppc64le" passes unchanged. If uname fails, "unknown" stays. It is the
// kernel's architecture, which can differ from that of a 32-bit program.
EnvironmentInfo GtkShell::environment() {
    EnvironmentInfo info{"production", "linux", "unknown"};
    struct utsname u {};
    if (::uname(&u) == 0) {
        std::string m = u.machine;
        if (m == "x86_64") info.arch = "amd64";
        else if (m == "aarch64" || m == "arm64") info.arch = "arm64";
        else if (m == "i386" || m == "i486" || m == "i586" || m == "i686") info.arch = "386";
        else if (m.rfind("armv", 0) == 0) info.arch = "arm";
        else if (m == "riscv64") info.arch = "riscv64";
        else info.arch = m;
    }
    return info;
}

// ---------------------------------------------------------------- dialogs

Result<std::string> GtkShell::runDialog(std::function<void(DialogDone)> show) {
    if (closed_) return Error("the window is closed");
    // Waiting on a future here would block the very loop that must show the dialog, so this branch
    // keeps iterating the loop itself. Other events are handled meanwhile.
    if (isMainThread()) {
        // Called from a main-thread hook (the close question): answer in place.
        std::optional<Result<std::string>> answer;
        // Capturing the local by reference works because the loop below does not leave before the
        // answer is in.
        show([&](Result<std::string> r) { answer.emplace(std::move(r)); });
        while (!answer) g_main_context_iteration(nullptr, TRUE);
        return std::move(*answer);
    }
    // Shared because std::function needs copyable captures and a promise can only be moved.
    auto promise = std::make_shared<std::promise<Result<std::string>>>();
    auto future = promise->get_future();
    postToMain([self = shared_from_this(), show = std::move(show), promise] {
        // The window may have closed since the check at the top. The promise must still be set, or
        // the caller would wait forever.
        if (!self->window_) {
            promise->set_value(Error("the window is closed"));
            return;
        }
        // A second set_value would throw, so this relies on showModal calling back exactly once.
        show([promise](Result<std::string> r) { promise->set_value(std::move(r)); });
    });
    return future.get();
}

namespace {

// Shows `dialog` modal to `parent` and calls `done` with its response once.
void showModal(GtkWindow* parent, GtkWidget* dialog, std::function<void(GtkDialog*, int)> done) {
    gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // Closing the parent destroys the dialog, which frees the signal's closure and so produces the
    // answer for a waiting caller.
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    auto box = std::make_unique<std::function<void(GtkDialog*, int)>>(std::move(done));
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
            auto* fn = static_cast<std::function<void(GtkDialog*, int)>*>(data);
            if (!*fn) return;
            // Empty the box before calling: a second response, or the closure's cleanup after the
            // destroy below, then finds nothing to call.
            auto once = std::move(*fn);
            *fn = nullptr;
            // The callback comes before the destroy because it may still read the chosen file from
            // the dialog.
            once(d, response);
            gtk_widget_destroy(GTK_WIDGET(d));
        }),
        box.release(),
        +[](gpointer data, GClosure*) {
            std::unique_ptr<std::function<void(GtkDialog*, int)>> fn(
                static_cast<std::function<void(GtkDialog*, int)>*>(data));
            // Destroyed without an answer (the window went away): still answer once.
            if (*fn) (*fn)(nullptr, GTK_RESPONSE_DELETE_EVENT);
        },
        GConnectFlags(0));
    gtk_widget_show_all(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace

// Answers "Yes", "No", or "" when dismissed or when the window goes away.
Result<std::string> GtkShell::questionDialog(const QuestionDialogOptions& options) {
    return runDialog([self = shared_from_this(), options](DialogDone done) {
        // The message goes through "%s", so a percent sign in it is shown as it is.
        GtkWidget* dialog = gtk_message_dialog_new(self->window_, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                                   GTK_BUTTONS_YES_NO, "%s", options.message.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
        showModal(self->window_, dialog, [done](GtkDialog*, int response) {
            if (response == GTK_RESPONSE_YES) done(std::string("Yes"));
            else if (response == GTK_RESPONSE_NO) done(std::string("No"));
            else done(std::string());  // dismissed
        });
    });
}

Result<std::string> GtkShell::directoryDialog(const DirectoryDialogOptions& options) {
    return runDialog([self = shared_from_this(), options](DialogDone done) {
        GtkWidget* dialog =
            gtk_file_chooser_dialog_new(options.title.c_str(), self->window_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                        "_Cancel", GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
        auto* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_create_folders(chooser, options.canCreateDirectories);
        if (!options.defaultDirectory.empty())
            gtk_file_chooser_set_current_folder(chooser, options.defaultDirectory.c_str());
        showModal(self->window_, dialog, [done](GtkDialog* d, int response) {
            // `d` is null when the dialog was destroyed without a response, so it is tested before
            // the chooser is read.
            if (d && response == GTK_RESPONSE_ACCEPT) done(chosenFile(GTK_FILE_CHOOSER(d)));
            else done(std::string());
        });
    });
}

// Shared by the open and save dialogs. acceptLabel is captured as a bare pointer and used later on
// the main thread, so it must outlive the dialog; the callers pass literals.
Result<std::string> GtkShell::fileChooser(GtkFileChooserAction action, const FileDialogOptions& options,
                                          const char* acceptLabel) {
    return runDialog([self = shared_from_this(), options, action, acceptLabel](DialogDone done) {
        GtkWidget* dialog = gtk_file_chooser_dialog_new(options.title.c_str(), self->window_, action, "_Cancel",
                                                        GTK_RESPONSE_CANCEL, acceptLabel, GTK_RESPONSE_ACCEPT, nullptr);
        auto* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_show_hidden(chooser, options.showHiddenFiles);
        // Saving allows new folders whatever canCreateDirectories says, and GTK asks before an
        // existing file is accepted. A suggested name is set only here, as GTK supports it for
        // save choosers alone.
        if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
            gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
            gtk_file_chooser_set_create_folders(chooser, TRUE);
            if (!options.defaultFilename.empty())
                gtk_file_chooser_set_current_name(chooser, options.defaultFilename.c_str());
        } else {
            gtk_file_chooser_set_create_folders(chooser, options.canCreateDirectories);
        }
        if (!options.defaultDirectory.empty())
            gtk_file_chooser_set_current_folder(chooser, options.defaultDirectory.c_str());
        for (const auto& f : options.filters) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, f.displayName.c_str());
            addPatterns(filter, f.pattern);
            gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
        }
        showModal(self->window_, dialog, [done](GtkDialog* d, int response) {
            if (d && response == GTK_RESPONSE_ACCEPT) done(chosenFile(GTK_FILE_CHOOSER(d)));
            else done(std::string());
        });
    });
}

// defaultFilename has no effect on this dialog.
Result<std::string> GtkShell::openFileDialog(const FileDialogOptions& options) {
    return fileChooser(GTK_FILE_CHOOSER_ACTION_OPEN, options, "_Open");
}

Result<std::string> GtkShell::saveFileDialog(const FileDialogOptions& options) {
    return fileChooser(GTK_FILE_CHOOSER_ACTION_SAVE, options, "_Save");
}

}  // namespace tarnwick::gtk
