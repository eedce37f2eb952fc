#pragma once
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "utilities/result.h"
#include "utilities/row_map.h"

namespace tarnwick {

// Row-map JSON: keys in byte order, times as RFC 3339 with fraction, NULL as
// null, and <, >, & written as \u003c, \u003e, \u0026. An absent map is "null".
Result<std::string> ConvertToJSON(const std::optional<RowMap>& map);
Result<std::string> ConvertToJSON(const RowPage& page);

// A JSON string literal with the same escaping rules (quotes included).
std::string jsonQuote(std::string_view text);

// The deepest nesting accepted in a document that an operation receives as
// text (a module selection). The parser builds a document without recursing,
// but copying and writing one out recurse once per level: a thread of 2 MB
// (the smallest a page call may get) bears this under the sanitizers.
inline constexpr std::size_t kMaxDocumentDepth = 1000;

// True when the JSON text nests arrays and objects deeper than `limit`
// (brackets inside strings do not count). Stops reading at the first level too deep.
bool nestsDeeperThan(std::string_view text, std::size_t limit);

// The JSON document of `text` (nlohmann's json or ordered_json), refused
// before parsing when it nests deeper than `limit`. The error is the reason:
// "nested deeper than N levels" or the parser's message.
template <class Json>
Result<Json> parseJsonText(std::string_view text, std::size_t limit = kMaxDocumentDepth) {
    if (nestsDeeperThan(text, limit)) return Error("nested deeper than " + std::to_string(limit) + " levels");
    try {
        return Json::parse(text);
    } catch (const std::exception& e) {
        return Error(e.what());
    }
}

}  // namespace tarnwick
