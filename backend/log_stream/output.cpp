/*
 * Carries a child's output from a pipe to a consumer as trimmed text segments. A reader thread
 * loops over the pipe, the splitter cuts the bytes at line feeds and carriage returns, and each
 * batch goes into a bounded queue that the consumer empties. A full queue blocks the reader, which
 * in turn slows the child; a cancel lifts that, and the reader then drains the pipe and drops what
 * it reads. Spent strings travel back through the queue to the splitter for reuse. An eventfd
 * beside the pipe lets another thread end a read that would otherwise wait forever.
 */
#include "log_stream/output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include "utilities/system_text.h"

namespace tarnwick {
namespace {

// Reads errno, so it must run before any other call that could change it.
std::string failedCall(const char* what) { return std::string(what) + ": " + errnoText(errno); }

// Length of the White_Space code point that starts at s[i] (0 if none).
size_t spaceAt(std::string_view s, size_t i) {
    // Bytes past the end read as 0, so a sequence cut short at the end of the view matches
    // nothing.
    auto b = [&](size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
    unsigned c = b(i);
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    if (c == 0xC2 && (b(i + 1) == 0x85 || b(i + 1) == 0xA0)) return 2;  // U+0085, U+00A0
    if (c == 0xE1 && b(i + 1) == 0x9A && b(i + 2) == 0x80) return 3;    // U+1680
    if (c == 0xE2 && b(i + 1) == 0x80) {
        unsigned d = b(i + 2);
        if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;  // U+2000-200A, 2028, 2029, 202F
    }
    if (c == 0xE2 && b(i + 1) == 0x81 && b(i + 2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && b(i + 1) == 0x80 && b(i + 2) == 0x80) return 3;  // U+3000
    return 0;
}

// Length of the White_Space code point that ends just before s[end] (0 if none).
size_t spaceBefore(std::string_view s, size_t end) {
    if (end == 0) return 0;
    unsigned last = static_cast<unsigned char>(s[end - 1]);
    if (last < 0x80) return spaceAt(s, end - 1);
    // The length must match exactly, so that the space ends at `end`. For E3 80 80, length 2
    // starts on a continuation byte and fails, then length 3 matches.
    for (size_t len = 2; len <= 3 && len <= end; ++len)
        if (spaceAt(s, end - len) == len) return len;
    return 0;
}

}  // namespace

// Returns a view into the caller's bytes, valid only as long as they are. Text of nothing but
// white space gives an empty view.
std::string_view trimSpace(std::string_view s) {
    size_t begin = 0, end = s.size();
    while (begin < end) {
        size_t n = spaceAt(s.substr(0, end), begin);
        if (n == 0) break;
        begin += n;
    }
    while (end > begin) {
        size_t n = spaceBefore(s.substr(begin), end - begin);
        if (n == 0) break;
        end -= n;
    }
    return s.substr(begin, end - begin);
}

// ---- OutputPipe

Result<std::shared_ptr<OutputPipe>> OutputPipe::create() {
    int fds[2];
    // Close-on-exec keeps other children from inheriting the write end; a copy held there would
    // delay the end of file past the job's own child.
    if (::pipe2(fds, O_CLOEXEC) != 0) return Error(failedCall("pipe"));
    int wake = ::eventfd(0, EFD_CLOEXEC);
    if (wake < 0) {
        // Built before the closes, which could overwrite errno.
        Error e(failedCall("eventfd"));
        ::close(fds[0]);
        ::close(fds[1]);
        return e;
    }
    return std::make_shared<OutputPipe>(fds[0], fds[1], wake);
}

OutputPipe::~OutputPipe() {
    if (readFd_ >= 0) ::close(readFd_);
    if (writeFd_ >= 0) ::close(writeFd_);
    ::close(wakeFd_);
}

// While this process holds its write end, the reader gets no end of file even after the child has
// gone. A second call does nothing.
void OutputPipe::closeWriteEnd() {
    if (writeFd_ >= 0) ::close(writeFd_);
    writeFd_ = -1;
}

// Force replaces any ending, while Drained is set only if none was, so a forced close stays
// forced. The ending is stored before the eventfd is written, so the woken reader finds it.
void OutputPipe::wake(Ending ending) {
    int none = static_cast<int>(Ending::None);
    if (ending == Ending::Force) ending_.store(static_cast<int>(Ending::Force));
    else ending_.compare_exchange_strong(none, static_cast<int>(ending));
    std::uint64_t one = 1;
    ssize_t n = ::write(wakeFd_, &one, sizeof one);
    (void)n;  // an eventfd write of 1 cannot fail short of overflow
}

void OutputPipe::forceClose() { wake(Ending::Force); }

void OutputPipe::endWhenDrained() { wake(Ending::Drained); }

Result<size_t> OutputPipe::read(char* buf, size_t size) {
    // Once an ending has closed the descriptor, further reads fail, also after a drained ending
    // that returned 0.
    if (readFd_ < 0) return Error("read: file already closed");
    for (;;) {
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {readFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return Error(failedCall("poll"));
        }
        // Checked before the pipe, so a forced close wins even if output is waiting.
        if (fds[0].revents & POLLIN) {
            // The wake-up stays readable, so every later call comes here too.
            bool draining = ending_.load() == static_cast<int>(Ending::Drained);
            if (draining) {
                // Polls without waiting: what is in the pipe now is still delivered, and an empty
                // pipe counts as the end even if a leftover process holds the write end.
                pollfd now = {readFd_, POLLIN, 0};
                while (::poll(&now, 1, 0) < 0 && errno == EINTR) {
                }
                if (now.revents) {
                    ssize_t n = ::read(readFd_, buf, size);
                    if (n > 0) return static_cast<size_t>(n);
                    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                }
            }
            // Closed here, on the reader's own thread, so no other thread can
            // see the descriptor number reused under it.
            ::close(readFd_);
            readFd_ = -1;
            if (draining) return size_t{0};
            return Error("read: file already closed");
        }
        // A hang-up without data also sets revents, and the read below then returns 0 for end of
        // file.
        if (!fds[1].revents) continue;
        ssize_t n = ::read(readFd_, buf, size);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno == EINTR || errno == EAGAIN) continue;
        return Error(failedCall("read"));
    }
}

// ---- SegmentQueue

std::shared_ptr<SegmentQueue> SegmentQueue::create(size_t capacity, int producers,
                                                   const std::shared_ptr<JobContext>& ctx) {
    auto q = std::make_shared<SegmentQueue>(capacity, producers);
    if (ctx) {
        // Held weakly so that the context's watcher does not keep the queue alive; if the queue is
        // gone, the cancel does nothing.
        std::weak_ptr<SegmentQueue> weak = q;
        ctx->watch([weak] {
            if (auto live = weak.lock()) live->cancel();
        });
    }
    return q;
}

// Blocks while the queue is full, and the batch may be larger than the queue: with capacity 4, ten
// segments go in as 4, 4 and 2 if the consumer takes all each time. On a cancel the rest is
// dropped and false returned; the batch comes back empty either way.
bool SegmentQueue::push(std::vector<outputSegment>& batch, std::vector<std::string>* spares) {
    size_t i = 0;
    bool delivered = true;
    {
        std::unique_lock lock(mu_);
        // Fetches returned strings under the lock already held, and only once the producer has
        // used up its own.
        if (spares && spares->empty()) spares->swap(spares_);
        while (i < batch.size()) {
            room_.wait(lock, [&] { return cancelled_ || items_.size() < capacity_; });
            if (cancelled_) {
                delivered = false;
                break;
            }
            bool wasEmpty = items_.empty();
            while (i < batch.size() && items_.size() < capacity_) items_.push_back(std::move(batch[i++]));
            // The consumer sleeps only on an empty queue, so only the step from empty to filled
            // needs a wake-up.
            if (wasEmpty) ready_.notify_one();
        }
    }
    batch.clear();
    return delivered;
}

// Each producer must call this once. With two of them, the queue closes after the second, and take
// still hands out what is queued before it reports Closed.
void SegmentQueue::producerDone() {
    std::lock_guard lock(mu_);
    if (producers_ > 0) --producers_;
    if (producers_ == 0) ready_.notify_all();
}

void SegmentQueue::recycle(std::vector<outputSegment>& done) {
    {
        std::lock_guard lock(mu_);
        for (auto& seg : done) {
            // Both limits bound the memory kept: no more spares than the queue's capacity, and no
            // string that has grown beyond kSpareTextMax.
            if (spares_.size() >= capacity_) break;
            if (seg.text.capacity() > kSpareTextMax) continue;
            seg.text.clear();
            spares_.push_back(std::move(seg.text));
        }
    }
    done.clear();
}

void SegmentQueue::cancel() {
    {
        // Set under the mutex, so a waiter cannot check its condition, miss the change and then
        // sleep through the notification.
        std::lock_guard lock(mu_);
        cancelled_ = true;
    }
    room_.notify_all();
    ready_.notify_all();
}

SegmentQueue::Take SegmentQueue::take(std::vector<outputSegment>& out, size_t max) {
    out.clear();
    std::unique_lock lock(mu_);
    ready_.wait(lock, [&] { return cancelled_ || !items_.empty() || producers_ == 0; });
    // A cancel wins over queued segments, which are not handed out any more.
    if (cancelled_) return Take::Cancelled;
    if (items_.empty()) return Take::Closed;
    if (max >= items_.size()) {
        out.swap(items_);  // the consumer's emptied vector keeps its room for the next segments
    } else {
        // Only the oldest max segments move out; the rest keep their order for the next call.
        auto end = items_.begin() + static_cast<std::ptrdiff_t>(max);
        std::move(items_.begin(), end, std::back_inserter(out));
        items_.erase(items_.begin(), end);
    }
    lock.unlock();
    // A producer waits only on a full queue; whatever was taken made room.
    room_.notify_all();
    return Take::Segments;
}

// ---- splitting

std::string OutputSplitter::textOf(std::string_view t) {
    // Reuses a spare's capacity, so that in a steady flow most lines need no new allocation.
    if (spares_.empty()) return std::string(t);
    std::string s = std::move(spares_.back());
    spares_.pop_back();
    s.assign(t);
    return s;
}

// The text is sent as transient and also remembered, because a line feed may follow: "abc\r\n"
// yields a transient "abc" and then, from the empty piece before the line feed, a permanent one.
// An empty piece leaves the remembered text in place.
void OutputSplitter::carriageReturn(std::string_view piece, std::vector<outputSegment>& out) {
    std::string_view t = trimSpace(piece);
    if (!t.empty()) {
        transient_.assign(t);
        haveTransient_ = true;
        out.push_back({transient_, true, false});
    }
    piece_.clear();
}

// With an empty piece, the remembered transient text becomes permanent, its last flag telling that
// it was already sent once. The view may point into piece_, so piece_ is cleared last.
void OutputSplitter::lineFeed(std::string_view piece, std::vector<outputSegment>& out) {
    std::string_view t = trimSpace(piece);
    if (!t.empty()) out.push_back({textOf(t), false, false});
    else if (haveTransient_) out.push_back({std::move(transient_), false, true});
    transient_.clear();
    haveTransient_ = false;
    piece_.clear();
}

// Unfinished text waits in piece_ for the next block. A run that reaches kOutputPieceMax without a
// terminator is sent as a line of its own, which empties piece_, so there is always room for at
// least one byte.
void OutputSplitter::feed(const char* bytes, size_t size, std::vector<outputSegment>& out) {
    const char* p = bytes;
    const char* end = bytes + size;
    while (p < end) {
        // The run up to the next terminator, bounded by the room left in the piece.
        size_t room = kOutputPieceMax - piece_.size();
        const char* limit = end - p > static_cast<std::ptrdiff_t>(room) ? p + room : end;
        const char* q = p;
        while (q < limit && *q != '\n' && *q != '\r') ++q;
        if (q < limit) {
            // A whole piece inside this block is cut from the block itself.
            std::string_view piece(p, static_cast<size_t>(q - p));
            if (!piece_.empty()) {
                piece_.append(piece);
                piece = piece_;
            }
            if (*q == '\n') lineFeed(piece, out);
            else carriageReturn(piece, out);
            p = q + 1;
        } else {
            piece_.append(p, q);
            p = q;
            if (piece_.size() >= kOutputPieceMax) lineFeed(piece_, out);
        }
    }
}

// Sends what no terminator followed: a last line without a line feed, or a final progress text
// ended only by a carriage return. A read error is joined to the unfinished piece.
void OutputSplitter::finish(const std::string& readError, std::vector<outputSegment>& out) {
    if (!readError.empty()) piece_ += "Error reading: " + readError;
    lineFeed(piece_, out);
}

void readOutput(const std::shared_ptr<JobContext>& ctx, OutputPipe& pipe, SegmentQueue& queue) {
    std::vector<char> buf(kOutputReadSize);
    std::vector<outputSegment> batch;
    OutputSplitter splitter;
    std::string readError;
    for (;;) {
        auto n = pipe.read(buf.data(), buf.size());
        if (!n) {
            readError = n.error().text();
            break;
        }
        if (n.value() == 0) break;
        // After a cancel the pieces would only be dropped: keep draining the pipe
        // so the child never blocks on a full one, but skip the cutting.
        if (ctx && ctx->raised()) continue;
        splitter.feed(buf.data(), n.value(), batch);
        // The result of push is not needed: after a cancel it returns at once, and the loop goes
        // on draining the pipe.
        if (!batch.empty()) queue.push(batch, &splitter.spares());
    }
    splitter.finish(readError, batch);
    if (!batch.empty() && !(ctx && ctx->raised())) queue.push(batch);
    // Reached after end of file and after a read error alike; without it the consumer would wait
    // forever on an empty queue.
    queue.producerDone();
}

}  // namespace tarnwick
