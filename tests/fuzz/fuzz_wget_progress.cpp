// wget's progress display as the source-downloads job reads it: the line
// matcher and the size and time readers never crash on any text, and the parts
// of a matched line never read as negative figures.
#include "app/yocto_downloads.h"
#include "fuzz_support.h"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view line = fuzz::asText(data, size);
    if (auto m = matchWgetProgress(line)) {
        if (auto n = sizeStrToInt(m->bytes)) fuzz::require(n.value() >= 0, "a negative size");
        if (auto s = timeStrToSeconds(m->time)) fuzz::require(s.value() >= 0, "a negative time");
    }
    // Any text: an integer like "-2" reads as itself, as the parser is meant to.
    (void)sizeStrToInt(line);
    (void)timeStrToSeconds(line);
    (void)wgetSaysAlreadyComplete(line);
    return 0;
}
