#pragma once
// The job log stream: every line goes, time-stamped, to the job's log file and
// to the page; the page gets at most one event per tick with a bounded number of
// lines and one transient progress line, the file gets one append per tick.
#include <chrono>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "log_stream/signal.h"
#include "utilities/result.h"
#include "utilities/shell.h"

namespace tarnwick {

inline constexpr std::chrono::milliseconds kLogFlushInterval{150};
// Lines kept for the page between ticks: beyond kPendingHigh the oldest are
// dropped down to kPendingKeep; a tick sends at most kPendingKeep of them.
inline constexpr size_t kPendingHigh = 200;
inline constexpr size_t kPendingKeep = 100;
// File bytes buffered between ticks beyond which a line writes them at once, so
// a flood (or a flusher starved of CPU) cannot make the buffer grow without bound.
inline constexpr size_t kFileBufferMax = 1 << 20;
// Longest text the page receives in one line (bytes), before the cut marker.
inline constexpr size_t kPageLineMax = 2000;

// A message sink: escalation and similar helpers write their lines through one.
using LineSink = std::function<void(const std::string&)>;

class logStream : public std::enable_shared_from_this<logStream> {
public:
    // Starts the flusher; use newLogStream (or newInfoLogStream: `toInfoLog`).
    logStream(std::shared_ptr<Shell> ctx, std::string event, std::string path, std::chrono::milliseconds tick,
              bool toInfoLog = false);
    ~logStream();
    logStream(const logStream&) = delete;
    logStream& operator=(const logStream&) = delete;

    // One permanent line, stamped with the current local time.
    void Line(std::string_view text);
    // Replaces the transient line; "" removes it.
    void Progress(std::string_view text);
    // Progress("") then Line(text), as one step: what an output consumer does
    // with every permanent piece.
    void LineClearingProgress(std::string_view text);
    // Writes and sends what is pending. The flusher calls it on every tick.
    void Flush();
    // Stops the flusher after one last flush; returns once that flush is done.
    // Later calls return at once; text given afterwards goes nowhere.
    void Close();

    // `Line` bound to this stream (kept alive by the sink), for helpers that
    // take a message sink. The stream must come from newLogStream.
    LineSink lineSink();

private:
    void runFlusher();
    void lineLocked(std::string_view text);
    // Appends the unwritten part of fileBuf to the file; records the first failure.
    void appendLocked();
    // An early write: appends, then keeps only the pending lines in fileBuf.
    void writeEarlyLocked();
    // "[YYYY-MM-DD hh:mm:ss] " for now; the text is rebuilt once a second.
    const std::string& stampLocked();

    const std::shared_ptr<Shell> ctx;
    const std::string event;
    const std::string path;
    const std::chrono::milliseconds tick;
    // Lines go one by one to the shell's info log; no file, no event, no
    // transient line.
    const bool toInfoLog;

    // A formatted line not yet sent, as its place in fileBuf: a flush empties
    // both, and an early write keeps the pending lines at its front.
    struct Span {
        size_t offset;
        size_t size;
    };

    std::mutex mu;  // guards every field below
    std::string fileBuf;
    size_t written = 0;  // bytes at the front of fileBuf already in the file
    std::deque<Span> pending;
    long long skipped = 0;
    std::string progress;
    bool dirty = false;
    bool fileErr = false;
    std::string fileErrText;  // the first failure, reported by the next flush
    // The job log, open from the first write to Close: a flood writes it a
    // thousand times, and opening it for each cost as much as the writing.
    int fd = -1;
    std::time_t stampSecond = -1;
    std::string stampText;

    Signal stop;
    Signal done;
    std::once_flag closeOnce;
    std::thread flusher;
};

// A new stream whose flusher runs until `Close`.
std::shared_ptr<logStream> newLogStream(std::shared_ptr<Shell> ctx, std::string event, std::string path,
                                        std::chrono::milliseconds tick = kLogFlushInterval);

// A stream for a job without a log of its own: each line goes at once to the
// shell's info log, unstamped; the transient line goes nowhere.
std::shared_ptr<logStream> newInfoLogStream(std::shared_ptr<Shell> ctx);

// Opens for append (created with 0777 less the mask when missing), writes all
// bytes, closes. A link or anything but a regular file at the name is refused
// (appendWholeFile).
Status appendFile(const std::string& path, std::string_view bytes);

// The same on a descriptor already open for append.
Status appendToFd(int fd, const std::string& path, std::string_view bytes);

// Opens `path` for append as appendFile does (a planted link refused); the descriptor or the error.
Result<int> openForAppend(const std::string& path);

// One stamped line to the file, then the same line with its line feed as the
// event's payload. A failed write goes to the shell's error log and sends nothing.
void writeLog(const std::shared_ptr<Shell>& ctx, std::string_view event, const std::string& path,
              std::string_view text);

// "[YYYY-MM-DD hh:mm:ss] text" for the current local time.
std::string formatJobLogLine(std::string_view text);

// The page's form of a line: longer than kPageLineMax bytes is cut at a
// character boundary at or before that length and marked " ...(truncated)".
std::string cutForPage(std::string_view text);

}  // namespace tarnwick
