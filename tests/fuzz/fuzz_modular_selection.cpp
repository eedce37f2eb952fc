// The module selection as the page saves it, re-written in the order-keeping
// form: any text, no crash; what it writes is JSON, and writing that again
// changes nothing.
#include <nlohmann/json.hpp>

#include "app/modules.h"
#include "fuzz_support.h"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto once = formatModularSelection(fuzz::asText(data, size));
    if (!once.ok()) return 0;
    fuzz::require(nlohmann::json::accept(once.value()), "a written selection that is not JSON");
    auto twice = formatModularSelection(once.value());
    fuzz::require(twice.ok() && twice.value() == once.value(), "writing a written selection again changed it");
    return 0;
}
