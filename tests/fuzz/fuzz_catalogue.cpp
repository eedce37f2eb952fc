// The product catalogue flattened into rows (the notifications' entries): any
// document, no crash, and every row it gives carries text keys only.
#include "app/catalogue.h"
#include "fuzz_support.h"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto rows = ExtractSpecs(fuzz::asText(data, size));
    if (rows.ok())
        for (const auto& row : rows.value())
            for (const auto& [key, value] : row) fuzz::require(!key.empty(), "a row with an empty column name");
    return 0;
}
