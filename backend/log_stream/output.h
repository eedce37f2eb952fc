#pragma once
// The output pipeline of a child: each pipe is read by a reader that cuts the
// bytes into pieces (lines and carriage-return progress redraws) and puts them on
// one bounded queue per job; a consumer takes them in order.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "log_stream/signal.h"
#include "utilities/result.h"

namespace tarnwick {

inline constexpr size_t kOutputReadSize = 65536;
inline constexpr size_t kOutputPieceMax = 1048576;
inline constexpr size_t kOutputQueueCapacity = 1024;
// Texts whose memory is handed back from the consumer to the readers are at
// most this large, so the spares stay a small, bounded amount of memory.
inline constexpr size_t kSpareTextMax = 512;

struct outputSegment {
    std::string text;        // trimmed, never empty
    bool transient = false;  // ended by a carriage return: the next piece replaces it
    bool parsed = false;     // repeats a transient piece already classified
    bool operator==(const outputSegment&) const = default;
};

// The read end of one pipe. `forceClose` ends a read that is waiting for bytes
// (closing the descriptor alone would not wake it), so a reader stops even when
// a process outside our reach still holds the write end. `endWhenDrained` is
// the gentle form: the bytes already in the pipe are still read, then the
// stream ends as if every writer had closed it.
class OutputPipe {
public:
    // A pipe whose both ends are close-on-exec; the write end is handed to the
    // child (see ChildProcess) and closed here once it has been.
    static Result<std::shared_ptr<OutputPipe>> create();
    ~OutputPipe();
    OutputPipe(const OutputPipe&) = delete;
    OutputPipe& operator=(const OutputPipe&) = delete;

    int writeFd() const { return writeFd_; }
    void closeWriteEnd();
    // Bytes read (0 at the end of the stream) or the read error. Called by one
    // reader thread at a time.
    Result<size_t> read(char* buf, size_t size);
    // Both may be called from any thread; a force-close wins over a drain.
    void forceClose();
    void endWhenDrained();

    OutputPipe(int readFd, int writeFd, int wakeFd) : readFd_(readFd), writeFd_(writeFd), wakeFd_(wakeFd) {}

private:
    enum class Ending { None, Drained, Force };
    void wake(Ending ending);

    int readFd_;
    int writeFd_;
    int wakeFd_;  // an eventfd, written by forceClose and endWhenDrained
    std::atomic<int> ending_{static_cast<int>(Ending::None)};
};

// First-in first-out queue of segments shared by the readers of one job. It
// closes when every producer has finished. Once the job's context has ended,
// producers no longer wait for room (their segments are dropped) and the
// consumer stops taking.
class SegmentQueue {
public:
    static std::shared_ptr<SegmentQueue> create(size_t capacity, int producers, const std::shared_ptr<JobContext>& ctx);
    SegmentQueue(size_t capacity, int producers) : capacity_(capacity), producers_(producers) {}

    // Puts the segments in order, waiting for room; returns false (the rest
    // dropped) once the context has ended. Leaves `batch` empty. When `spares`
    // is given and empty, it receives the texts the consumer gave back.
    bool push(std::vector<outputSegment>& batch, std::vector<std::string>* spares = nullptr);
    // One producer is done; the last one closes the queue.
    void producerDone();

    enum class Take { Segments, Closed, Cancelled };
    // Waits for segments and moves every one queued (at most `max`), oldest
    // first, into `out` (cleared first): one hand-off per reader's block, not
    // one per few lines. Closed: closed and drained. Cancelled: the context
    // ended (checked first).
    Take take(std::vector<outputSegment>& out, size_t max = SIZE_MAX);

    // The consumer gives back what it took, once done with it: the texts'
    // memory goes back to the readers (short lines only), so a flood of lines
    // is not a flood of allocations on one thread and frees on another.
    // Leaves `done` empty.
    void recycle(std::vector<outputSegment>& done);

    void cancel();

private:
    std::mutex mu_;
    std::condition_variable room_, ready_;
    std::vector<outputSegment> items_;  // taken whole, so a vector: no node per few segments
    std::vector<std::string> spares_;   // at most capacity_, each of kSpareTextMax bytes or fewer
    size_t capacity_;
    int producers_;
    bool cancelled_ = false;
};

// Reads one pipe to its end and puts its pieces on the queue; tells the queue
// when done. `ctx` is the job's cancellation context (may be null).
void readOutput(const std::shared_ptr<JobContext>& ctx, OutputPipe& pipe, SegmentQueue& queue);

// The piece-cutting of readOutput on its own: feed bytes, collect segments.
class OutputSplitter {
public:
    // Appends the segments that `bytes` complete to `out`.
    void feed(const char* bytes, size_t size, std::vector<outputSegment>& out);
    // End of the stream: a read error's text (if any) joins the piece, which is
    // then handled as if a line feed had come.
    void finish(const std::string& readError, std::vector<outputSegment>& out);
    // Strings whose memory the next segments' texts reuse.
    std::vector<std::string>& spares() { return spares_; }

private:
    std::string textOf(std::string_view t);

    // `piece` is the whole piece (piece_, or bytes of the block when piece_ is empty).
    void carriageReturn(std::string_view piece, std::vector<outputSegment>& out);
    void lineFeed(std::string_view piece, std::vector<outputSegment>& out);

    std::string piece_;
    std::string transient_;
    bool haveTransient_ = false;
    std::vector<std::string> spares_;
};

// Leading and trailing white space (Unicode White_Space) removed.
std::string_view trimSpace(std::string_view s);

}  // namespace tarnwick
