// The update store's release notes, shown in the update dialog: for any
// document and running version the answer is a JSON text the page can parse.
#include <nlohmann/json.hpp>

#include "app/update.h"
#include "fuzz_support.h"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto f = fuzz::fields(fuzz::asText(data, size), 2);
    std::string out = releaseNotesJson(f[1], f[0]);
    fuzz::require(nlohmann::json::accept(out), "release notes that are not JSON");
    return 0;
}
