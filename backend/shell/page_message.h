#pragma once
// The messages the page's bridge script posts to the window: a call of an
// operation or a page event, each carrying this run's secret. Anything can
// arrive here (frames of other pages post to the same handler), so decoding
// checks every field's type and bounds the nesting before any value is built.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "utilities/json.h"  // nestsDeeperThan, shared with the operations that take documents as text

namespace tarnwick {

// Deeper than anything the page sends (a product record inside the argument
// list is three levels), far below what recursive copies or dumps can bear.
inline constexpr std::size_t kMaxMessageDepth = 64;

struct PageMessage {
    enum class Kind { Call, Event };
    Kind kind = Kind::Call;
    std::string name;
    nlohmann::json args = nlohmann::json::array();  // a call's arguments, always a list
    std::vector<nlohmann::json> data;               // an event's data
};

struct DecodedMessage {
    std::optional<PageMessage> message;  // empty when refused
    bool foreign = false;                // refused for lack of this run's secret
    std::string error;                   // why it was refused
};

// Decodes one message text; never throws for any input.
DecodedMessage decodePageMessage(std::string_view text, std::string_view secret);

// Compares without an early exit, so timing says nothing about the secret.
bool sameSecret(std::string_view a, std::string_view b);

}  // namespace tarnwick
