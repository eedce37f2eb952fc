#pragma once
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

}  // namespace tarnwick
