// The jobs' readings of one output line (progress numbers, result markers, the
// final image's path, the kernel defaults' folder): any line, no crash, and a
// progress number is the script's own figure: a run of digits, never negative
// (a script that claims 9292 % is shown as it says).
#include "app/modules.h"
#include "app/scripts.h"
#include "fuzz_support.h"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view line = fuzz::asText(data, size);
    if (auto p = scripts::buildProgress(line)) fuzz::require(*p >= 0, "a negative build progress");
    if (auto p = scripts::flashProgress(line)) fuzz::require(*p >= 0, "a negative flash progress");
    (void)scripts::hasSuccessMarker(line);
    (void)scripts::hasErrorMarker(line);
    if (auto path = scripts::finalImagePath(line))
        fuzz::require(path->size() <= line.size(), "a path longer than its line");
    (void)scripts::hostCanWriteSD(line);
    (void)scripts::hostCanWriteUSB(line);
    (void)scripts::kernelDefaultJsonPath(line);
    (void)kernelDefaultFolder(line);
    return 0;
}
