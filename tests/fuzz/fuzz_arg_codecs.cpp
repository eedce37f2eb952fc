// The bridge's argument codecs: any JSON value decodes to a value or an error
// text, never a crash; a product that decodes comes back the same through its
// own encoding.
#include <nlohmann/json.hpp>

#include "bindings/binding.h"
#include "fuzz_support.h"
#include "shell/page_message.h"

using namespace tarnwick;
using bindings::ArgCodec;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::asText(data, size);
    if (nestsDeeperThan(text, kMaxMessageDepth)) return 0;  // the bridge refuses these before decoding
    auto v = nlohmann::json::parse(text, nullptr, false);
    if (v.is_discarded()) return 0;
    auto check = [](const auto& r) { fuzz::require(r.ok() || !r.error().text().empty(), "an error without a text"); };
    check(ArgCodec<std::string>::decode(v));
    check(ArgCodec<bool>::decode(v));
    check(ArgCodec<int>::decode(v));
    check(ArgCodec<std::int64_t>::decode(v));
    check(ArgCodec<std::uint32_t>::decode(v));
    check(ArgCodec<std::vector<std::string>>::decode(v));
    auto product = ArgCodec<ProductInfo>::decode(v);
    check(product);
    if (product.ok()) {
        nlohmann::json again = nlohmann::json::parse(productInfoToJson(product.value()).dump());
        auto back = productInfoFromJson(again);
        fuzz::require(back.ok() && productInfoToJson(back.value()) == productInfoToJson(product.value()),
                      "a product changed through its own encoding");
    }
    return 0;
}
