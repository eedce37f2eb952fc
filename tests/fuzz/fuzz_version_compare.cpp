// Version comparison for the update check: no crash, no version newer than
// itself, and never each newer than the other.
#include "app/update.h"
#include "fuzz_support.h"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto f = fuzz::fields(fuzz::asText(data, size), 2);
    auto ab = compareVersions(f[0], f[1]);
    auto ba = compareVersions(f[1], f[0]);
    if (ab.ok() && ba.ok()) fuzz::require(!(ab.value() && ba.value()), "each version newer than the other");
    if (auto same = compareVersions(f[0], f[0]); same.ok()) fuzz::require(!same.value(), "a version newer than itself");
    return 0;
}
