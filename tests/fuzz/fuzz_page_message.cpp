// A message posted to the bridge, from the page or from any frame: decoding
// never throws, a message without this run's secret is foreign, and whatever is
// accepted nests no deeper than the cap.
#include "fuzz_support.h"
#include "shell/page_message.h"

using namespace tarnwick;

namespace {
std::size_t depth(const nlohmann::json& v) {
    std::size_t d = 0;
    if (v.is_structured())
        for (const auto& item : v) d = std::max(d, depth(item));
    return d + (v.is_structured() ? 1 : 0);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string secret(64, 'a');
    std::string_view text = fuzz::asText(data, size);
    DecodedMessage d = decodePageMessage(text, secret);
    if (d.message) {
        fuzz::require(d.error.empty(), "an accepted message with an error");
        fuzz::require(depth(d.message->args) < kMaxMessageDepth, "accepted arguments nested past the cap");
        auto v = nlohmann::json::parse(text, nullptr, false);
        fuzz::require(v.is_object() && v.value("secret", std::string()) == secret, "accepted without the secret");
    } else {
        fuzz::require(!d.error.empty() || d.foreign, "refused without a reason");
    }
    (void)nestsDeeperThan(text, kMaxMessageDepth);
    return 0;
}
