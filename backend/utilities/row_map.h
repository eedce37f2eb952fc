#pragma once
// One database row as column name -> value, as the store gives it.
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "utilities/time_format.h"

namespace tarnwick {

struct Blob {
    std::vector<unsigned char> bytes;
    bool operator==(const Blob&) const = default;
};

// monostate is SQL NULL.
using Value = std::variant<std::monostate, std::int64_t, double, std::string, Blob, TimePoint, bool>;
using RowMap = std::map<std::string, Value>;  // std::map keeps keys in byte order
using RowList = std::vector<RowMap>;

// "{data, total}" wrapper of a page of rows; an empty list is written as null.
struct RowPage {
    RowList data;
    std::int64_t total = 0;
};

// Text of a value in its default printed form ("<nil>" for NULL).
std::string printValue(const Value& v);

}  // namespace tarnwick
