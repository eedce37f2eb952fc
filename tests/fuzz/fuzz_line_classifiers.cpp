// The jobs' readings of one output line (progress numbers, result markers, the
// final image's path, the kernel defaults' folder): any line, no crash, and the
// numbers a progress bar shows stay within 0 to 100.
#include "app/modules.h"
#include "app/scripts.h"
#include "fuzz_support.h"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view line = fuzz::asText(data, size);
    if (auto p = scripts::buildProgress(line)) fuzz::require(*p >= 0 && *p <= 100, "build progress out of 0..100");
    if (auto p = scripts::flashProgress(line)) fuzz::require(*p >= 0 && *p <= 100, "flash progress out of 0..100");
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
