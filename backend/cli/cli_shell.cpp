/*
 * Turns the events and messages of a running job into a redrawn terminal line, plain lines or JSON
 * objects. An event enters through emit, which stores its text for lastText and then either writes
 * one JSON object or uses the kind set by follow to choose between progress and log output. Log
 * text, notes and messages go through aside, which wipes the drawn progress line, writes to
 * standard error and draws the line again. These entry points lock one mutex and their private
 * helpers run under it. Follow an event and add a secret before the job starts, since neither call
 * reaches back to text already written.
 */
#include "cli/cli_shell.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "app/blob_download.h"

namespace tarnwick::cli {
namespace {

constexpr const char* kHidden = "********";
constexpr const char* kClear = "\r\033[K";

// Loops because write may accept just part of the data, and tries again when a signal breaks in
// (EINTR); stopping there would cut a line in half. Other errors drop the rest silently.
void writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // a closed reader: nothing more can be said
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
}

// Strips blanks and line ends at both ends: "\r 42% \n" starts at index 2 and ends at 4, so 4 - 2
// + 1 = 3 characters remain, "42%". Text of blanks alone gives "".
std::string trimmed(std::string_view s) {
    const char* blanks = " \t\r\n";
    size_t b = s.find_first_not_of(blanks);
    if (b == std::string_view::npos) return "";
    return std::string(s.substr(b, s.find_last_not_of(blanks) - b + 1));
}

// Cut to fit the terminal, counting bytes (the line is mostly ASCII; a cut in
// a multi-byte character only costs that character).
std::string fitted(std::string line, int columns) {
    // Leaves the last column free, so 80 columns allow 79 bytes. A line that wrapped could not be
    // wiped by kClear, which works on the cursor's row. An unusable width falls back to 79.
    const size_t width = columns > 1 ? static_cast<size_t>(columns - 1) : 79;
    if (line.size() > width) line.resize(width);
    while (!line.empty() && (static_cast<unsigned char>(line.back()) & 0xC0) == 0x80) line.pop_back();
    if (!line.empty() && (static_cast<unsigned char>(line.back()) & 0x80)) line.pop_back();
    return line;
}

// Lets a JSON payload nest in the output object as a real value instead of a quoted string.
// Parsing runs without exceptions, so text that is not JSON comes back as a plain string.
nlohmann::json parsedOrText(std::string_view text) {
    auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded()) return std::string(text);
    return doc;
}

}  // namespace

std::string bytesText(long long bytes) { return humanizeBytes(bytes); }

// For 3909 seconds: 3909 / 3600 = 1, 65 % 60 = 5 and 3909 % 60 = 9, giving "1:05:09". Below an
// hour the hour field is left out. A negative time, possible when more bytes arrived than the
// stated size, shows as "0:00".
std::string durationText(long long seconds) {
    if (seconds < 0) seconds = 0;
    char buf[48];
    if (seconds >= 3600)
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    else std::snprintf(buf, sizeof buf, "%lld:%02lld", seconds / 60, seconds % 60);
    return buf;
}

CliShell::CliShell(CliShellOptions options) : options_(options) {}

void CliShell::follow(std::string name, EventKind kind) {
    std::lock_guard lock(mu_);
    followed_[std::move(name)] = kind;
}

void CliShell::addSecret(std::string secret) {
    // An empty secret must stay out of the list: find("") matches everywhere, so the loop in
    // redact would insert masks without end.
    if (secret.empty()) return;
    std::lock_guard lock(mu_);
    secrets_.push_back(std::move(secret));
}

// Takes no lock, because the methods here that call it already hold mu_, which the same thread
// cannot lock twice.
std::string CliShell::redact(std::string_view text) const {
    std::string out(text);
    for (const auto& s : secrets_) {
        // The search goes on behind the inserted mask, so a secret made of asterisks cannot match
        // its own replacement for ever.
        for (size_t at = out.find(s); at != std::string::npos; at = out.find(s, at + std::string_view(kHidden).size()))
            out.replace(at, s.size(), kHidden);
    }
    return out;
}

// Returns a copy, since emit may replace the stored text once the lock is released. The text is
// the raw one, without redaction.
std::string CliShell::lastText(std::string_view name) const {
    std::lock_guard lock(mu_);
    auto it = last_.find(name);
    return it == last_.end() ? "" : it->second;
}

// Masking sits in the two writers, the last step before the descriptor, so callers may pass raw
// text. Only the fixed control strings go to writeAll directly.
void CliShell::writeOut(std::string_view text) { writeAll(options_.outFd, redact(text)); }
void CliShell::writeErr(std::string_view text) { writeAll(options_.errFd, redact(text)); }
// dump() without indentation escapes line ends inside strings, so an object stays on one line and
// a reader can split the output by lines.
void CliShell::jsonLine(const std::string& object) { writeOut(object + "\n"); }

void CliShell::clearLine() {
    // Only terminal mode fills shownLine_, so this test also keeps the escape sequence out of
    // pipes, files and JSON.
    if (shownLine_.empty()) return;
    writeAll(options_.outFd, kClear);
    shownLine_.clear();
}

void CliShell::aside(std::string_view errText) {
    // Copied first because clearLine empties shownLine_, and the line is needed again after the
    // error text.
    const std::string shown = shownLine_;
    clearLine();
    writeErr(errText);
    if (!shown.empty()) {
        writeOut(shown);
        shownLine_ = shown;
    }
}

void CliShell::note(std::string_view text) {
    std::lock_guard lock(mu_);
    if (options_.mode == OutputMode::Json) {
        jsonLine(nlohmann::json{{"type", "note"}, {"text", redact(text)}}.dump());
    }
    aside(std::string(text) + "\n");
}

// Moves below the progress line instead of wiping it, so its last state stays on screen. Emptying
// shownLine_ keeps a later aside from drawing it again.
void CliShell::endProgress() {
    std::lock_guard lock(mu_);
    if (shownLine_.empty()) return;
    writeAll(options_.outFd, "\n");
    shownLine_.clear();
}

void CliShell::end(std::string_view result, int exitStatus, std::string_view error) {
    // Must come before the lock below, as endProgress takes mu_ itself.
    endProgress();
    if (options_.mode != OutputMode::Json) return;
    std::lock_guard lock(mu_);
    nlohmann::json o{{"type", "end"}, {"result", std::string(result)}, {"exit", exitStatus}};
    if (!error.empty()) o["error"] = redact(error);
    jsonLine(o.dump());
}

// Builds the download line and updates the speed window as it goes. progress calls it for each
// transfer record, even one it then does not print, so plain output measures speed from the full
// series too.
std::string CliShell::transferLine(std::string_view text) {
    auto doc = nlohmann::json::parse(text, nullptr, false);
    if (!doc.is_object()) return trimmed(text);
    const int percent = doc.value("percent", 0);
    const long long current = doc.value("current", 0LL), size = doc.value("size", 0LL);
    const std::string status = doc.value("status", std::string());
    const std::string message = doc.value("message", std::string());
    char head[32];
    std::snprintf(head, sizeof head, "%3d%%", percent);
    std::string line = std::string("download ") + head;
    if (size > 0 && status == "Processing" && current > 0) {
        const auto now = std::chrono::steady_clock::now();
        if (!samples_.empty() && current < samples_.back().bytes) samples_.clear();  // a new attempt
        // The speed is averaged over roughly the last five seconds, from the oldest kept sample to
        // this one. At least two samples stay, so slow records still have a span to measure.
        samples_.push_back({now, current});
        while (samples_.size() > 2 && now - samples_.front().at > std::chrono::seconds(5)) samples_.pop_front();
        line += "  " + bytesText(current) + " / " + bytesText(size);
        const double seconds = std::chrono::duration<double>(now - samples_.front().at).count();
        // Avoids a division by almost no time and a rate of zero. With 1000 bytes gained in 5
        // seconds the rate is 200 bytes a second, and 10000 bytes still to come show as "0:50
        // left".
        if (seconds > 0.2 && current > samples_.front().bytes) {
            const double rate = static_cast<double>(current - samples_.front().bytes) / seconds;
            line += "  " + bytesText(static_cast<long long>(rate)) + "/s";
            line += "  " + durationText(static_cast<long long>(static_cast<double>(size - current) / rate)) + " left";
        }
        return line;
    }
    return line + "  " + (message.empty() ? status : message);
}

void CliShell::progress(std::string_view name, EventKind kind, std::string_view text) {
    std::string line;
    std::string plainKey;
    if (kind == EventKind::Transfer) {
        line = transferLine(text);
        auto doc = nlohmann::json::parse(text, nullptr, false);
        // Plain lines when the whole percent or the stage changes, not per record.
        plainKey = doc.is_object()
                       ? std::to_string(doc.value("percent", 0)) + "|" + doc.value("status", std::string()) +
                             (doc.value("status", std::string()) == "Processing" ? std::string()
                                                                                 : doc.value("message", std::string()))
                       : line;
    } else {
        auto doc = nlohmann::json::parse(text, nullptr, false);
        if (doc.is_object()) {
            // The result marker outlasts the lines after it, so it names the stage once set.
            const int marker = doc.value("prestatus", 0);
            // The marker wins over the record's own status: 2 reads "completed", 1 "failed", and
            // other values leave the status text as it is.
            const std::string status = marker == 2   ? "completed"
                                       : marker == 1 ? "failed"
                                                     : doc.value("status", std::string());
            char head[32];
            std::snprintf(head, sizeof head, "%3d%%", doc.value("percent", 0));
            const std::string what = name.starts_with("FLASH") ? "flash " : "build ";
            line = what + head + "  " + status;
            // The key is taken before the message is added, so in plain mode a new message alone
            // prints no new line.
            plainKey = line;
            const std::string message = trimmed(doc.value("message", std::string()));
            if (!message.empty() && message != status) line += "  " + message;
        } else {
            line = trimmed(text);
            plainKey = line;
        }
    }
    if (options_.mode == OutputMode::Terminal) {
        line = fitted(line, options_.columns);
        writeOut(std::string(kClear) + line);
        shownLine_ = line;
        return;
    }
    // Plain output skips a record whose key equals the last one: several records at 12 percent in
    // "Processing" share the key "12|Processing" and print once, though their byte counts differ.
    if (plainKey == plainLast_) return;
    plainLast_ = plainKey;
    writeOut(line + "\n");
}

void CliShell::logText(std::string_view text) {
    // Lines end in "\n"; a last piece after "\r" is a transient progress line
    // of the script's own, which the progress line stands for here.
    std::string out;
    // "a\n\r50%" yields just "a\n": the full line is kept and the unfinished piece after "\r" is
    // dropped. An unfinished piece without "\r" is written as a line, and blank lines vanish.
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            std::string_view rest = text.substr(start);
            if (!rest.starts_with('\r')) {
                std::string t = trimmed(rest);
                if (!t.empty()) out += t + "\n";
            }
            break;
        }
        std::string t = trimmed(text.substr(start, end - start));
        if (!t.empty()) out += t + "\n";
        start = end + 1;
    }
    if (!out.empty()) aside(out);
}

void CliShell::emit(std::string_view name, std::string_view text) {
    std::lock_guard lock(mu_);
    // Stored before the mode is looked at, so lastText works in JSON mode and for events nobody
    // follows.
    last_[std::string(name)] = std::string(text);
    auto it = followed_.find(name);
    if (options_.mode == OutputMode::Json) {
        nlohmann::json o{{"event", std::string(name)}};
        const EventKind kind = it == followed_.end() ? EventKind::Word : it->second;
        switch (kind) {
            case EventKind::Transfer:
            case EventKind::Stage:
                o["type"] = "progress";
                o["record"] = parsedOrText(redact(text));
                break;
            case EventKind::Log:
                o["type"] = "log";
                o["text"] = redact(text);
                break;
            case EventKind::Word:
                o["type"] = "word";
                o["text"] = redact(text);
                break;
        }
        jsonLine(o.dump());
        return;
    }
    if (it == followed_.end()) return;
    switch (it->second) {
        case EventKind::Transfer:
        case EventKind::Stage: progress(name, it->second, text); break;
        case EventKind::Log: logText(text); break;
        case EventKind::Word: break;  // the command reads it through lastText
    }
}

void CliShell::on(std::string_view, EventHandler) {}  // no page, so no page events

void CliShell::logInfo(std::string_view message) {
    if (!options_.verbose) return;
    std::lock_guard lock(mu_);
    aside(std::string(message) + "\n");
}

void CliShell::logError(std::string_view message) {
    std::lock_guard lock(mu_);
    aside(std::string(message) + "\n");
}

Result<std::string> CliShell::questionDialog(const QuestionDialogOptions&) {
    return Error("the command line shows no dialogs");
}
Result<std::string> CliShell::directoryDialog(const DirectoryDialogOptions&) {
    return Error("the command line shows no dialogs");
}
Result<std::string> CliShell::openFileDialog(const FileDialogOptions&) {
    return Error("the command line shows no dialogs");
}
Result<std::string> CliShell::saveFileDialog(const FileDialogOptions&) {
    return Error("the command line shows no dialogs");
}

// Renames the two common machine names, x86_64 to amd64 and aarch64 to arm64. Others pass
// unchanged, and a failed uname gives an empty one.
EnvironmentInfo CliShell::environment() {
    struct utsname u {};
    std::string machine = ::uname(&u) == 0 ? u.machine : "";
    std::string arch = machine == "x86_64" ? "amd64" : machine == "aarch64" ? "arm64" : machine;
    return {"production", "linux", arch};
}

}  // namespace tarnwick::cli
