/*
 * Buffers job log lines and hands them out on a timer: callers put stamped text into one buffer
 * under a mutex, and a flusher thread appends it to the log file and sends the page at most one
 * event per tick. Lines pending for the page are only offsets into that buffer, so whatever
 * shrinks or clears it must move or drop them too. A flush reports and sends after releasing the
 * mutex, so callers can add lines meanwhile. Closing lets the thread flush once more before the
 * file is closed. A stream for the info log bypasses the buffer, leaving its ticks nothing to do.
 */
#include "log_stream/log_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "utilities/files.h"
#include "utilities/system_text.h"
#include "utilities/time_format.h"

namespace tarnwick {
namespace {

std::string stampFor(std::time_t second) {
    TimePoint t = TimePoint::now();
    t.instant = std::chrono::sys_seconds{std::chrono::seconds{second}};
    std::string s = "[";
    s += formatJobLogStamp(t);
    s += "] ";
    return s;
}

void appendCut(std::string& out, std::string_view text) {
    if (text.size() <= kPageLineMax) {
        out.append(text);
        return;
    }
    // text[n] is the first byte left out, and it exists because the text is longer than n. If a
    // three-byte character starts at byte 1999, text[2000] is a continuation byte, so n steps back
    // to 1999 and the whole character is left out.
    size_t n = kPageLineMax;
    // Never split a character: step back over continuation bytes.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    out.append(text.substr(0, n));
    out += " ...(truncated)";
}

}  // namespace

std::string cutForPage(std::string_view text) {
    std::string out;
    appendCut(out, text);
    return out;
}

std::string formatJobLogLine(std::string_view text) {
    std::string line = stampFor(std::time(nullptr));
    line.append(text);
    return line;
}

// The program's own file: a link or anything but a regular file at the name is refused.
Result<int> openForAppend(const std::string& path) {
    auto file = openOwnFile(path, OwnFileWrite::Append, 0777);
    // The descriptor passes to the caller, who must close it; a stream keeps it in fd until Close.
    if (!file) return file.error();
    return file.value().release();
}

Status appendToFd(int fd, const std::string& path, std::string_view bytes) { return writeAll(fd, path, bytes); }

Status appendFile(const std::string& path, std::string_view bytes) { return appendWholeFile(path, bytes, 0777); }

void writeLog(const std::shared_ptr<Shell>& ctx, std::string_view event, const std::string& path,
              std::string_view text) {
    std::string line = formatJobLogLine(text);
    line += '\n';
    if (Status s = appendFile(path, line); !s) {
        ctx->logError("Write log file error: " + s.error().text());
        return;
    }
    ctx->emit(event, line);
}

logStream::logStream(std::shared_ptr<Shell> ctx_, std::string event_, std::string path_,
                     std::chrono::milliseconds tick_, bool toInfoLog_)
    : ctx(std::move(ctx_)), event(std::move(event_)), path(std::move(path_)), tick(tick_), toInfoLog(toInfoLog_) {
    // Started in the body, when all members are constructed, because the thread uses the mutex,
    // the buffer and the signals at once.
    flusher = std::thread([this] { runFlusher(); });
}

logStream::~logStream() { Close(); }

std::shared_ptr<logStream> newLogStream(std::shared_ptr<Shell> ctx, std::string event, std::string path,
                                        std::chrono::milliseconds tick) {
    return std::make_shared<logStream>(std::move(ctx), std::move(event), std::move(path), tick);
}

std::shared_ptr<logStream> newInfoLogStream(std::shared_ptr<Shell> ctx) {
    return std::make_shared<logStream>(std::move(ctx), std::string(), std::string(), kLogFlushInterval, true);
}

// The caller must hold mu. The returned reference is to the cached text, which the next call in a
// later second overwrites.
const std::string& logStream::stampLocked() {
    std::time_t now = std::time(nullptr);
    if (now != stampSecond) {
        stampSecond = now;
        stampText = stampFor(now);
    }
    return stampText;
}

void logStream::lineLocked(std::string_view text) {
    const std::string& stamp = stampLocked();
    size_t offset = fileBuf.size();
    fileBuf += stamp;
    fileBuf.append(text);
    // The span covers stamp and text but not the line feed, which Flush adds itself. An offset
    // stays valid when fileBuf reallocates; a pointer would not.
    pending.push_back({offset, fileBuf.size() - offset});
    fileBuf += '\n';
    // The 201st pending line drops the oldest 101 and leaves 100. Only the page loses them: their
    // bytes stay in fileBuf for the file.
    if (pending.size() > kPendingHigh) {
        size_t drop = pending.size() - kPendingKeep;
        skipped += static_cast<long long>(drop);
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(drop));
    }
    dirty = true;
    // Measures the unwritten bytes only, since after an early write the front of fileBuf holds
    // pending lines that were already appended.
    if (fileBuf.size() - written >= kFileBufferMax) writeEarlyLocked();
}

void logStream::appendLocked() {
    if (fileBuf.size() == written) return;
    Status s;
    if (fd < 0) {
        // Opened again at the next write after a failure: the folder may come.
        if (auto opened = openForAppend(path)) fd = opened.value();
        else s = opened.error();
    }
    if (fd >= 0) s = appendToFd(fd, path, std::string_view(fileBuf).substr(written));
    // fileErr is never reset, so a stream reports one write failure, however many ticks fail after
    // it.
    if (!s && !fileErr) {
        fileErr = true;
        fileErrText = s.error().text();
    }
    // Bytes that failed to write are dropped, as they are at a tick.
    written = fileBuf.size();
}

void logStream::writeEarlyLocked() {
    appendLocked();
    // Move the pending lines (at most kPendingHigh, the newest) to the front; the
    // buffer keeps its capacity, so a flood reuses the same memory. The page only
    // ever gets a line's first kPageLineMax bytes (and needs the byte after them
    // to know where to cut), so a pending line keeps no more than that.
    size_t to = 0;
    // The spans are in ascending order and do not overlap, so each move goes towards the front and
    // cannot overwrite a line still to be moved.
    for (Span& line : pending) {
        size_t keep = std::min(line.size, kPageLineMax + 1);
        std::memmove(fileBuf.data() + to, fileBuf.data() + line.offset, keep);
        line.offset = to;
        line.size = keep;
        to += keep;
    }
    fileBuf.resize(to);
    // The kept lines have been through appendLocked already; counting them as written keeps them
    // from being appended twice.
    written = to;
}

void logStream::Line(std::string_view text) {
    if (toInfoLog) return ctx->logInfo(text);
    std::lock_guard lock(mu);
    lineLocked(text);
}

void logStream::Progress(std::string_view text) {
    if (toInfoLog) return;
    std::lock_guard lock(mu);
    // An unchanged progress text does not set dirty, so repeating it causes no event.
    if (progress == text) return;
    progress.assign(text);
    dirty = true;
}

void logStream::LineClearingProgress(std::string_view text) {
    if (toInfoLog) return ctx->logInfo(text);
    std::lock_guard lock(mu);
    if (!progress.empty()) progress.clear();  // the line below sets dirty anyway
    lineLocked(text);
}

void logStream::Flush() {
    std::string writeError;
    std::string payload;
    bool send = false;
    {
        std::lock_guard lock(mu);
        appendLocked();
        writeError = std::exchange(fileErrText, {});
        if (dirty) {
            // Between 101 and 200 lines can be waiting here. With 150, the oldest 50 go and the
            // payload opens with a note of 50 omitted lines, plus those dropped earlier since the
            // last event.
            if (pending.size() > kPendingKeep) {
                size_t drop = pending.size() - kPendingKeep;
                skipped += static_cast<long long>(drop);
                pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(drop));
            }
            if (skipped > 0)
                payload = "[... " + std::to_string(skipped) + " lines omitted, see the log file for full output ...]\n";
            std::string_view buffered = fileBuf;
            for (const Span& line : pending) {
                appendCut(payload, buffered.substr(line.offset, line.size));
                payload += '\n';
            }
            // The progress line goes last, after a carriage return and without a line feed. It is
            // not cleared here, so each later event repeats it until it is replaced or removed.
            if (!progress.empty()) {
                payload += '\r';
                appendCut(payload, progress);
            }
            pending.clear();
            skipped = 0;
            dirty = false;
            send = true;
        }
        // No span is left pointing into the cleared buffer: adding a line always sets dirty, so
        // pending was emptied above or was empty already.
        fileBuf.clear();  // the capacity stays for the next tick
        written = 0;
    }
    if (!writeError.empty()) ctx->logError("Write log file error: " + writeError);
    if (send) ctx->emit(event, payload);
}

void logStream::runFlusher() {
    using clock = std::chrono::steady_clock;
    auto next = clock::now() + tick;
    for (;;) {
        if (stop.waitFor(next - clock::now())) break;
        Flush();
        next += tick;
        // With a tick of 150 ms, a flush running from 150 to 550 leaves next at 300, which is
        // past, so the next one is due at 700 instead of several following at once.
        if (auto now = clock::now(); next < now) next = now + tick;  // a slow disk skips ticks, as a ticker does
    }
    // Takes the lines added since the last tick; done is raised only afterwards, so Close does not
    // go on before they are handled.
    Flush();
    done.raise();
}

void logStream::Close() {
    // A second caller arriving during the close waits in call_once until the first has finished.
    // The descriptor is closed only after the join, because the last flush still writes through
    // it.
    std::call_once(closeOnce, [this] {
        stop.raise();
        done.wait();
        if (flusher.joinable()) flusher.join();
        std::lock_guard lock(mu);
        if (fd >= 0 && ::close(fd) != 0) ctx->logError("Write log file error: close " + path + ": " + errnoText(errno));
        fd = -1;
    });
}

LineSink logStream::lineSink() {
    return [self = shared_from_this()](const std::string& text) { self->Line(text); };
}

}  // namespace tarnwick
