/*
 * Stands in for the desktop shell in tests by keeping what the backend sends in memory. Emitted
 * events, log lines and dialog calls are appended under one mutex, and the readers return copies,
 * so a test can inspect them while other threads keep adding. Dialog answers must be queued before
 * the dialog is opened, since a dialog does not wait for one.
 */
#include "shell/test/test_shell.h"

#include <chrono>

namespace tarnwick {

void TestShell::emit(std::string_view name, std::string_view text) {
    {
        std::lock_guard lock(mu_);
        events_.push_back({std::string(name), std::string(text)});
    }
    // Notified after the inner block has released the mutex, so a woken waiter can take it at
    // once.
    cv_.notify_all();
}

void TestShell::on(std::string_view name, EventHandler handler) {
    std::lock_guard lock(mu_);
    handlers_[std::string(name)].push_back(std::move(handler));
}

void TestShell::logInfo(std::string_view m) {
    std::lock_guard lock(mu_);
    info_.emplace_back(m);
}

void TestShell::logError(std::string_view m) {
    std::lock_guard lock(mu_);
    errors_.emplace_back(m);
}

Result<std::string> TestShell::nextAnswer(DialogCall call) {
    std::lock_guard lock(mu_);
    // The call is recorded before the script is consulted, so cancelled and failing dialogs show
    // up in dialogs() too.
    dialogs_.push_back(std::move(call));
    if (answers_.empty()) return std::string();  // an unscripted dialog is cancelled
    // Answers are used first in, first out, whatever the dialog's kind: a queued ("disk full",
    // true) makes the next dialog return an Error with that text.
    auto [text, failure] = answers_.front();
    answers_.pop_front();
    if (failure) return Error(text);
    return text;
}

Result<std::string> TestShell::questionDialog(const QuestionDialogOptions& o) {
    return nextAnswer({"question", o.title, o.message, "", "", {}});
}

Result<std::string> TestShell::directoryDialog(const DirectoryDialogOptions& o) {
    return nextAnswer({"directory", o.title, "", o.defaultDirectory, "", {}});
}

Result<std::string> TestShell::openFileDialog(const FileDialogOptions& o) {
    return nextAnswer({"openFile", o.title, "", o.defaultDirectory, o.defaultFilename, o.filters});
}

Result<std::string> TestShell::saveFileDialog(const FileDialogOptions& o) {
    return nextAnswer({"saveFile", o.title, "", o.defaultDirectory, o.defaultFilename, o.filters});
}

void TestShell::answerNext(std::string text, bool failure) {
    std::lock_guard lock(mu_);
    answers_.emplace_back(std::move(text), failure);
}

void TestShell::deliver(const std::string& name, const std::vector<nlohmann::json>& data) {
    // Handlers run from a copy with the mutex released, because it is not recursive: a handler
    // that calls emit() or on() would otherwise deadlock. One registered during delivery first
    // runs at the next delivery.
    std::vector<EventHandler> hs;
    {
        std::lock_guard lock(mu_);
        if (auto it = handlers_.find(name); it != handlers_.end()) hs = it->second;
    }
    for (auto& h : hs) h(data);
}

std::vector<TestShell::Event> TestShell::events() const {
    std::lock_guard lock(mu_);
    return events_;
}

std::vector<TestShell::Event> TestShell::eventsNamed(const std::string& name) const {
    std::lock_guard lock(mu_);
    std::vector<Event> out;
    for (const auto& e : events_)
        if (e.name == name) out.push_back(e);
    return out;
}

std::vector<std::string> TestShell::infoLines() const {
    std::lock_guard lock(mu_);
    return info_;
}

std::vector<std::string> TestShell::errorLines() const {
    std::lock_guard lock(mu_);
    return errors_;
}

std::vector<TestShell::DialogCall> TestShell::dialogs() const {
    std::lock_guard lock(mu_);
    return dialogs_;
}

bool TestShell::waitForEvents(const std::string& name, size_t count, int timeoutMs) const {
    std::unique_lock lock(mu_);
    // The wait frees the mutex so that emit() can add events. The count covers the whole record,
    // not just new arrivals: with two matching events already held, a count of 2 returns
    // immediately and 3 waits for one more.
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        size_t n = 0;
        for (const auto& e : events_)
            if (e.name == name) ++n;
        return n >= count;
    });
}

WindowFocus TestShell::windowFocus() {
    std::lock_guard lock(mu_);
    return focus_;
}

void TestShell::presentWindow() {
    std::lock_guard lock(mu_);
    ++presented_;
    cv_.notify_all();
}

void TestShell::setWindowFocus(WindowFocus focus) {
    std::lock_guard lock(mu_);
    focus_ = focus;
}

int TestShell::presentCount() const {
    std::lock_guard lock(mu_);
    return presented_;
}

}  // namespace tarnwick
