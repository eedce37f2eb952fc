// A child's output cut into pieces: whatever the bytes, every piece is trimmed
// and not empty, a line's text holds no line end, and the pieces are the same
// however the reads happen to split the stream.
#include "fuzz_support.h"
#include "log_stream/output.h"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the read size of the second pass.
    const std::size_t step = 1 + data[0] % 17;
    std::string_view bytes = fuzz::asText(data + 1, size - 1);

    OutputSplitter whole;
    std::vector<outputSegment> a;
    whole.feed(bytes.data(), bytes.size(), a);
    whole.finish({}, a);

    OutputSplitter pieces;
    std::vector<outputSegment> b;
    for (std::size_t at = 0; at < bytes.size(); at += step)
        pieces.feed(bytes.data() + at, std::min(step, bytes.size() - at), b);
    pieces.finish({}, b);

    fuzz::require(a == b, "the pieces depend on how the reads split the stream");
    for (const auto& seg : a) {
        fuzz::require(!seg.text.empty(), "an empty piece");
        fuzz::require(trimSpace(seg.text) == seg.text, "a piece with white space at an end");
        fuzz::require(seg.text.find('\n') == std::string::npos, "a piece holding a line feed");
        fuzz::require(seg.text.size() <= kOutputPieceMax, "a piece longer than the longest allowed");
    }
    return 0;
}
