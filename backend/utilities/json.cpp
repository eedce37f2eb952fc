/*
 * Writes rows and single values as JSON text by appending to one string, and measures the nesting
 * of a document before a parser sees it. Both converters go through appendRow, which quotes the
 * key and hands the value to appendValue; keys, text and times all end in jsonQuote, so one place
 * decides their escaping. A number that is not finite is the one value refused, and its error
 * travels up as a Status until a converter adds the prefix. printValue is a separate plain-text
 * form that neither quotes nor fails.
 */
#include "utilities/json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tarnwick {
namespace {

const char kHex[] = "0123456789abcdef";

void appendU(std::string& out, unsigned cp) {
    out += "\\u";
    out += kHex[(cp >> 12) & 0xF];
    out += kHex[(cp >> 8) & 0xF];
    out += kHex[(cp >> 4) & 0xF];
    out += kHex[cp & 0xF];
}

// Length of a valid UTF-8 sequence starting at s[i], 0 if invalid.
size_t utf8Len(std::string_view s, size_t i) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    size_t need;
    unsigned cp;
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0) {
        need = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        need = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        need = 4;
        cp = c & 0x07;
    } else return 0;
    // Checked before the following bytes are read, so a sequence cut off by the end of the text
    // counts as invalid.
    if (i + need > s.size()) return 0;
    for (size_t k = 1; k < need; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Refuses overlong forms, values past the Unicode range and surrogates. The bytes C0 AF, for
    // example, decode to 0x2F, which fits in one byte and so may not take two.
    if ((need == 2 && cp < 0x80) || (need == 3 && cp < 0x800) || (need == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return need;
}

Status appendValue(std::string& out, const Value& v) {
    struct Visitor {
        std::string& out;
        Status operator()(std::monostate) {
            out += "null";
            return {};
        }
        Status operator()(std::int64_t i) {
            out += std::to_string(i);
            return {};
        }
        Status operator()(double d) {
            // JSON has no form for NaN or infinity, so the whole conversion fails here.
            if (!std::isfinite(d)) return Error("json: unsupported value: " + std::to_string(d));
            char buf[32];
            // Shortest text that reads back the same number.
            for (int prec = 1; prec <= 17; ++prec) {
                // 17 significant digits always bring a double back, so the loop ends with an exact
                // text. 0.1 stops at the first step; 100.0 does too, and is written as 1e+02.
                std::snprintf(buf, sizeof buf, "%.*g", prec, d);
                if (std::strtod(buf, nullptr) == d) break;
            }
            out += buf;
            return {};
        }
        Status operator()(const std::string& s) {
            out += jsonQuote(s);
            return {};
        }
        Status operator()(const Blob& b) {
            // Bytes travel as base64, the common JSON form of binary data.
            static const char tbl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
            out += '"';
            const auto& in = b.bytes;
            size_t i = 0;
            // Three bytes make 24 bits, cut into four groups of six: 4D 61 6E becomes TWFu. The
            // test adds to i because subtracting from the unsigned size would wrap for fewer than
            // two bytes.
            for (; i + 2 < in.size(); i += 3) {
                unsigned n = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
                out += tbl[(n >> 18) & 63];
                out += tbl[(n >> 12) & 63];
                out += tbl[(n >> 6) & 63];
                out += tbl[n & 63];
            }
            // One or two bytes left over are padded to four characters: 4D alone becomes TQ==.
            // With nothing left, also for an empty blob, neither branch runs.
            if (i + 1 == in.size()) {
                unsigned n = in[i] << 16;
                out += tbl[(n >> 18) & 63];
                out += tbl[(n >> 12) & 63];
                out += "==";
            } else if (i + 2 == in.size()) {
                unsigned n = (in[i] << 16) | (in[i + 1] << 8);
                out += tbl[(n >> 18) & 63];
                out += tbl[(n >> 12) & 63];
                out += tbl[(n >> 6) & 63];
                out += '=';
            }
            out += '"';
            return {};
        }
        Status operator()(const TimePoint& t) {
            out += jsonQuote(formatRFC3339Nano(t));
            return {};
        }
        Status operator()(bool b) {
            out += b ? "true" : "false";
            return {};
        }
    };
    return std::visit(Visitor{out}, v);
}

// On failure the part already written stays in out; the converters return the error and drop that
// text.
Status appendRow(std::string& out, const RowMap& row) {
    out += '{';
    bool first = true;
    for (const auto& [key, value] : row) {
        if (!first) out += ',';
        first = false;
        out += jsonQuote(key);
        out += ':';
        if (Status s = appendValue(out, value); !s) return s;
    }
    out += '}';
    return {};
}

}  // namespace

std::string jsonQuote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                // Escaped although JSON does not ask for it, so that the text cannot close a
                // script element or start an entity inside HTML.
                case '<':
                case '>':
                case '&': appendU(out, c); break;
                default:
                    if (c < 0x20) appendU(out, c);
                    else out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        size_t n = utf8Len(s, i);
        if (n == 0) {  // invalid byte: the replacement character
            out += "\\ufffd";
            // Moves on by one byte only, so a valid character right after a bad byte is still
            // found. The cut-off pair E2 82 gives two replacement characters.
            ++i;
            continue;
        }
        std::string_view seq = s.substr(i, n);
        if (seq == "\xE2\x80\xA8") appendU(out, 0x2028);       // line separators break
        else if (seq == "\xE2\x80\xA9") appendU(out, 0x2029);  // script embedding
        else out.append(seq);
        i += n;
    }
    out += '"';
    return out;
}

Result<std::string> ConvertToJSON(const std::optional<RowMap>& map) {
    // Absent and empty differ: a map without entries becomes {}.
    if (!map) return std::string("null");
    std::string out;
    if (Status s = appendRow(out, *map); !s) return s.error().wrap("failed to convert to JSON");
    return out;
}

Result<std::string> ConvertToJSON(const RowPage& page) {
    std::string out = "{\"data\":";
    // A page without rows has null here, not [], so readers must accept both. The total is taken
    // from the page and not counted from its rows.
    if (page.data.empty()) {
        out += "null";
    } else {
        out += '[';
        for (size_t i = 0; i < page.data.size(); ++i) {
            if (i) out += ',';
            if (Status s = appendRow(out, page.data[i]); !s) return s.error().wrap("failed to convert to JSON");
        }
        out += ']';
    }
    out += ",\"total\":" + std::to_string(page.total) + "}";
    return out;
}

std::string printValue(const Value& v) {
    struct Visitor {
        std::string operator()(std::monostate) { return "<nil>"; }
        std::string operator()(std::int64_t i) { return std::to_string(i); }
        std::string operator()(double d) {
            char b[32];
            // Six significant digits, so 1234567.0 prints as 1.23457e+06: for display, not for
            // reading back.
            std::snprintf(b, sizeof b, "%g", d);
            return b;
        }
        std::string operator()(const std::string& s) { return s; }
        std::string operator()(const Blob& b) { return std::string(b.bytes.begin(), b.bytes.end()); }
        std::string operator()(const TimePoint& t) { return formatStoreTime(t); }
        std::string operator()(bool b) { return b ? "true" : "false"; }
    };
    return std::visit(Visitor{}, v);
}

// Counts in one pass without recursion, so deep input costs no stack. Bracket kinds are not
// matched; that is left to the parser. With limit 1, "[[]]" is too deep at its second bracket.
bool nestsDeeperThan(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\') ++i;  // the escaped character is never a quote that ends the string
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

}  // namespace tarnwick
