/*
 * Checks how raw process output becomes queued text segments. A splitter cuts bytes at carriage
 * returns, line feeds and a size limit; a reader thread feeds it from a pipe and pushes the
 * results into a bounded queue, which the test's own thread empties. The pipe tests depend on
 * order: the write end must close, or be forced shut, before the reader can end, and the queue is
 * emptied while readers still run. The remaining tests drive the splitter, the queue and the
 * white-space trimming directly, without a pipe.
 */
#include "log_stream/output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "log_stream/child.h"

namespace tarnwick {
namespace {

// Runs one whole stream through a fresh splitter. The closing finish call with an empty error is
// what releases a last piece that has no terminator, so "a\nb" still yields "b".
std::vector<outputSegment> split(const std::string& bytes, bool byteByByte = false) {
    OutputSplitter s;
    std::vector<outputSegment> out;
    if (byteByByte) {
        for (char c : bytes) s.feed(&c, 1, out);
    } else {
        s.feed(bytes.data(), bytes.size(), out);
    }
    s.finish("", out);
    return out;
}

// These three build expected segments. The first flag marks transient text, ended by a carriage
// return; the second marks permanent text that repeats a transient segment already sent, as
// "a\r\r\n" gives T("a") and then Parsed("a").
outputSegment T(std::string t) { return {std::move(t), true, false}; }
outputSegment P(std::string t) { return {std::move(t), false, false}; }
outputSegment Parsed(std::string t) { return {std::move(t), false, true}; }

TEST(OutputSplitter, CarriageReturnAndLineFeedRules) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<outputSegment> want;
    } cases[] = {
        {"redraws then a line", "a\rb\rc\n", {T("a"), T("b"), P("c")}},
        {"redraw made permanent", "a\r\r\n", {T("a"), Parsed("a")}},
        {"crlf line", "Flash Progress: 40%\r\n", {T("Flash Progress: 40%"), Parsed("Flash Progress: 40%")}},
        {"last line without terminator", "a\nb", {P("a"), P("b")}},
        {"blank and white-space lines", "\n  \n\t \n\r\n \r \n", {}},
        {"trimmed", "  x y \t\n", {P("x y")}},
        {"unicode white space trimmed", "\xE3\x80\x80z\xC2\xA0\xE2\x80\x83\n", {P("z")}},
        {"non-space unicode kept", "\xC3\xA9t\xC3\xA9\n", {P("\xC3\xA9t\xC3\xA9")}},
        {"a line feed forgets the redraw", "a\rb\n\n", {T("a"), P("b")}},
        {"transient at the end of the stream is repeated", "a\r", {T("a"), Parsed("a")}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split(c.bytes), c.want) << c.name;
        // Feeding single bytes puts every boundary between two calls: "\r" apart from "\n", and
        // the three bytes of a wide space apart from each other. The result must not depend on how
        // the reads happened to fall.
        EXPECT_EQ(split(c.bytes, true), c.want) << c.name << " (byte by byte)";
    }
}

TEST(OutputSplitter, ReadErrorJoinsThePendingPiece) {
    OutputSplitter s;
    std::vector<outputSegment> out;
    s.feed("half", 4, out);
    // The error text is appended directly to the unfinished "half", with no separator and no
    // segment of its own.
    s.finish("read: input/output error", out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], P("halfError reading: read: input/output error"));
}

TEST(OutputSplitter, LongPiecesAreCutAtOneMebibyte) {
    std::string bytes(kOutputPieceMax * 3, 'q');
    auto out = split(bytes);
    // Exactly three full pieces with no terminator: the finish call must not add an empty fourth.
    ASSERT_EQ(out.size(), 3u);
    for (const auto& seg : out) {
        EXPECT_EQ(seg.text.size(), kOutputPieceMax);
        EXPECT_FALSE(seg.transient);
    }
    // A line of exactly the limit followed by its line feed is one segment.
    out = split(std::string(kOutputPieceMax, 'r') + "\nnext\n");
    // The line feed arrives when the full piece has already used up the limit, and it must not
    // produce a blank segment between the two lines.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1], P("next"));
}

std::shared_ptr<OutputPipe> mustPipe() {
    auto p = OutputPipe::create();
    EXPECT_TRUE(p.ok());
    return p.value();
}

// Collects until take reports anything but segments, so a closed queue and a cancelled one look
// alike here. Each take replaces what batch held, hence the copy into all.
std::vector<outputSegment> drain(SegmentQueue& q) {
    std::vector<outputSegment> all, batch;
    while (q.take(batch) == SegmentQueue::Take::Segments) all.insert(all.end(), batch.begin(), batch.end());
    return all;
}

TEST(ReadOutput, ThreeMebibyteLineFromARealChildArrivesInPieces) {
    auto pipe = mustPipe();
    ChildOptions o;
    o.program = "/bin/bash";
    // 3145728 bytes are 3 x 1048576, with no line feed anywhere, so only the size limit can cut
    // them.
    o.args = {"-c", "head -c 3145728 /dev/zero | tr '\\0' 'w'"};
    o.environment = childEnvironment({}).value();
    o.stdoutFd = pipe->writeFd();
    auto child = ChildProcess::start(o);
    // The parent's copy of the write end has to go: while it is open the reader sees no end of
    // file, even after the child exits, and both drain and join would hang.
    pipe->closeWriteEnd();
    ASSERT_TRUE(child.ok()) << child.error().text();
    auto q = SegmentQueue::create(kOutputQueueCapacity, 1, nullptr);
    std::thread reader([&] { readOutput(nullptr, *pipe, *q); });
    auto got = drain(*q);
    reader.join();
    EXPECT_TRUE(child.value()->wait().success());
    ASSERT_EQ(got.size(), 3u);
    for (const auto& seg : got) EXPECT_EQ(seg.text, std::string(kOutputPieceMax, 'w'));
}

TEST(ReadOutput, TwoReadersShareOneQueueThatClosesWhenBothEnd) {
    auto out = mustPipe(), err = mustPipe();
    ChildOptions o;
    o.program = "/bin/bash";
    o.args = {"-c", "for i in $(seq 1 500); do echo out$i; echo err$i >&2; done"};
    o.environment = childEnvironment({}).value();
    o.stdoutFd = out->writeFd();
    o.stderrFd = err->writeFd();
    auto child = ChildProcess::start(o);
    out->closeWriteEnd();
    err->closeWriteEnd();
    ASSERT_TRUE(child.ok());
    // The second argument is the number of readers that must end before the queue closes.
    auto q = SegmentQueue::create(4, 2, nullptr);  // a small queue makes the readers wait for room
    std::thread r1([&] { readOutput(nullptr, *out, *q); });
    std::thread r2([&] { readOutput(nullptr, *err, *q); });
    // Emptying comes before the joins. With room for only 4 segments, joining first would leave
    // both readers waiting for space for ever.
    auto got = drain(*q);
    r1.join();
    r2.join();
    child.value()->wait();
    ASSERT_EQ(got.size(), 1000u);
    // Each pipe's lines keep their order.
    int nextOut = 1, nextErr = 1;
    // The two streams may interleave in any way, so each has its own counter; both must stop at
    // 501 after 500 lines.
    for (const auto& seg : got) {
        bool fromOut = seg.text.rfind("out", 0) == 0;
        EXPECT_EQ(seg.text, fromOut ? "out" + std::to_string(nextOut++) : "err" + std::to_string(nextErr++));
    }
    EXPECT_EQ(nextOut, 501);
    EXPECT_EQ(nextErr, 501);
}

TEST(ReadOutput, AfterCancelReadersKeepDrainingAndDropSegments) {
    auto pipe = mustPipe();
    auto ctx = newJobContext();
    // Nobody takes from this queue: without the drop the reader would wait for
    // room forever and the writer would block on a full pipe.
    auto q = SegmentQueue::create(2, 1, ctx);
    std::thread reader([&] { readOutput(ctx, *pipe, *q); });
    std::string chunk(1000, 'l');
    chunk += '\n';
    // Ten chunks of 1001 bytes make 10010, which fits a default Linux pipe buffer, so these writes
    // finish even if the reader is already stuck on the full queue.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(::write(pipe->writeFd(), chunk.data(), chunk.size()), ssize_t(chunk.size()));
    ctx->raise();
    // 4 MiB more than any pipe buffer holds: only a draining reader lets this finish.
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ(::write(pipe->writeFd(), chunk.data(), chunk.size()), ssize_t(chunk.size()));
    pipe->closeWriteEnd();
    reader.join();
    std::vector<outputSegment> batch;
    // The reader has ended by now, yet take answers Cancelled: cancellation outranks an ordinary
    // close.
    EXPECT_EQ(q->take(batch), SegmentQueue::Take::Cancelled);
}

TEST(ReadOutput, ForceCloseEndsABlockedReaderWithItsPendingPiece) {
    auto pipe = mustPipe();
    auto q = SegmentQueue::create(8, 1, nullptr);
    std::thread reader([&] { readOutput(nullptr, *pipe, *q); });
    // Six bytes for the finished line and four for the unfinished one, in a single write.
    ASSERT_EQ(::write(pipe->writeFd(), "whole\npart", 10), 10);
    std::vector<outputSegment> batch;
    ASSERT_EQ(q->take(batch), SegmentQueue::Take::Segments);
    EXPECT_EQ(batch.at(0), P("whole"));
    // The write end stays open, as when another process holds it.
    pipe->forceClose();
    reader.join();
    auto rest = drain(*q);
    ASSERT_EQ(rest.size(), 1u);
    // Only the beginning is compared, since the rest is the text of the read error.
    EXPECT_EQ(rest[0].text.rfind("partError reading: ", 0), 0u) << rest[0].text;
}

TEST(SegmentQueue, CancelWakesAWaitingConsumer) {
    auto ctx = newJobContext();
    auto q = SegmentQueue::create(8, 1, ctx);
    // The raise may land before or after take begins to wait; both orders must give Cancelled.
    // Nothing is ever pushed, so nothing else could end the wait.
    std::thread canceller([&] { ctx->raise(); });
    std::vector<outputSegment> batch;
    EXPECT_EQ(q->take(batch), SegmentQueue::Take::Cancelled);
    canceller.join();
}

// A reader's 64 KiB block holds hundreds of lines; the consumer takes all of
// them in one hand-off, not a few dozen per wake-up.
TEST(SegmentQueue, ATakeMovesEverySegmentQueuedInOrder) {
    auto q = SegmentQueue::create(kOutputQueueCapacity, 1, nullptr);
    std::vector<outputSegment> batch;
    for (int i = 0; i < 700; ++i) batch.push_back({"line " + std::to_string(i), false, false});
    // Pushing and taking share this thread, so all 700 must fit the queue at once.
    ASSERT_TRUE(q->push(batch));
    std::vector<outputSegment> got;
    ASSERT_EQ(q->take(got), SegmentQueue::Take::Segments);
    ASSERT_EQ(got.size(), 700u);
    EXPECT_EQ(got.front().text, "line 0");
    EXPECT_EQ(got.back().text, "line 699");
    // A bounded take still leaves the rest, oldest first.
    batch = {{"a", false, false}, {"b", false, false}, {"c", false, false}};
    ASSERT_TRUE(q->push(batch));
    ASSERT_EQ(q->take(got, 2), SegmentQueue::Take::Segments);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].text, "b");
    ASSERT_EQ(q->take(got), SegmentQueue::Take::Segments);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "c");
}

// What the consumer gives back reaches the next push's spares: short texts
// only, never more than the queue holds, and the segments read the same.
TEST(SegmentQueue, RecycledTextsReturnToTheReaderBounded) {
    auto q = SegmentQueue::create(4, 1, nullptr);
    std::vector<outputSegment> batch = {{"short", false, false},
                                        {std::string(kSpareTextMax * 4, 'L'), false, false},
                                        {"x", false, false},
                                        {"y", false, false}};
    ASSERT_TRUE(q->push(batch));
    std::vector<outputSegment> got;
    ASSERT_EQ(q->take(got), SegmentQueue::Take::Segments);
    ASSERT_EQ(got.size(), 4u);
    q->recycle(got);
    EXPECT_TRUE(got.empty());
    std::vector<std::string> spares;
    batch = {{"next", false, false}};
    // The push hands over its segments and collects the recycled texts in exchange.
    ASSERT_TRUE(q->push(batch, &spares));
    ASSERT_EQ(spares.size(), 3u);  // the long text's memory was not kept
    for (const auto& s : spares) {
        EXPECT_TRUE(s.empty());
        EXPECT_LE(s.capacity(), kSpareTextMax);
    }
    // The splitter builds its texts in the spares' memory and they read right.
    OutputSplitter splitter;
    // Three spares serve four lines: the spares run out and the fourth text needs memory of its
    // own.
    splitter.spares() = std::move(spares);
    std::vector<outputSegment> out;
    const std::string bytes = "one\ntwo\nthree\nfour\n";
    splitter.feed(bytes.data(), bytes.size(), out);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].text, "one");
    EXPECT_EQ(out[3].text, "four");
    EXPECT_TRUE(splitter.spares().empty());
}

TEST(TrimSpace, AsciiAndUnicodeWhiteSpace) {
    EXPECT_EQ(trimSpace(" \t\v\f a b \r\n"), "a b");
    EXPECT_EQ(trimSpace("\xE2\x80\xA8x\xE2\x81\x9F"), "x");
    EXPECT_EQ(trimSpace("\xC2\x85"), "");
    // Its second byte, A0, also ends the no-break space C2 A0, so trimming must compare whole
    // characters, not single bytes.
    EXPECT_EQ(trimSpace("\xC3\xA0"), "\xC3\xA0");  // à is not space though it shares a lead byte range
    EXPECT_EQ(trimSpace(""), "");
}

}  // namespace
}  // namespace tarnwick
