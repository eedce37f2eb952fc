/*
 * Turns one posted text into a call, an event or a refusal with its reason. The public decoder
 * wraps an inner one that checks nesting, JSON shape, secret and then fields, stopping at the
 * first failure. That order means the parser runs only on text of bounded depth, and a message
 * without the secret is marked foreign before its kind or name is looked at.
 */
#include "shell/page_message.h"

#include <exception>
#include <utility>

namespace tarnwick {
namespace {

using nlohmann::json;

DecodedMessage refused(std::string error, bool foreign = false) {
    DecodedMessage out;
    out.foreign = foreign;
    out.error = std::move(error);
    return out;
}

DecodedMessage decode(std::string_view text, std::string_view secret) {
    if (nestsDeeperThan(text, kMaxMessageDepth))
        return refused("nested deeper than " + std::to_string(kMaxMessageDepth) + " levels");
    // With exceptions switched off, malformed text yields a discarded value, which the next line
    // turns into a refusal.
    json message = json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) return refused("not a JSON object");

    auto field = [&](const char* key) -> json* {
        auto it = message.find(key);
        return it == message.end() ? nullptr : &*it;
    };
    // Frames other than the app's own top-level page end up here.
    const json* given = field("secret");
    if (!given || !given->is_string() || !sameSecret(given->get_ref<const std::string&>(), secret))
        return refused("refused: only the app's own page can call the backend", true);

    const json* kind = field("kind");
    if (!kind || !kind->is_string()) return refused("a message needs a kind");
    const json* name = field("name");
    if (!name || !name->is_string()) return refused("a message needs a name");

    PageMessage out;
    out.name = name->get<std::string>();
    const std::string& kindText = kind->get_ref<const std::string&>();
    if (kindText == "call") {
        out.kind = PageMessage::Kind::Call;
        // A missing or null list keeps the default empty array, so a call with "args": null
        // decodes as one without arguments.
        if (json* args = field("args"); args && !args->is_null()) {
            if (!args->is_array()) return refused("a call's arguments must be a list");
            out.args = std::move(*args);
        }
    } else if (kindText == "event") {
        out.kind = PageMessage::Kind::Event;
        if (json* data = field("data"); data && !data->is_null()) {
            if (!data->is_array()) return refused("an event's data must be a list");
            out.data = std::move(data->get_ref<json::array_t&>());
        }
    } else {
        return refused("unknown message kind");
    }
    DecodedMessage decoded;
    decoded.message = std::move(out);
    return decoded;
}

}  // namespace

DecodedMessage decodePageMessage(std::string_view text, std::string_view secret) {
    try {
        return decode(text, secret);
    } catch (const std::exception& e) {
        return refused(std::string("cannot be read: ") + e.what());
    }
}

bool sameSecret(std::string_view a, std::string_view b) {
    // Two empty strings do not match, so an empty secret refuses every message.
    if (a.size() != b.size() || a.empty()) return false;
    unsigned char diff = 0;
    // A difference at any position stays in diff: 'a' ^ 'c' is 0x61 ^ 0x63 = 0x02, and later equal
    // bytes only OR in 0.
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace tarnwick
