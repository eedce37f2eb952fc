#pragma once
// What the fuzz targets share: the input cut into fields, and a check that stops
// the run (a finding) when an invariant of the code under test does not hold.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::fuzz {

// The input as text.
inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The input cut at each NUL byte into at most `most` fields (the last one keeps
// the rest), so one input can carry several arguments.
inline std::vector<std::string> fields(std::string_view text, std::size_t most) {
    std::vector<std::string> out;
    while (out.size() + 1 < most) {
        auto nul = text.find('\0');
        if (nul == std::string_view::npos) break;
        out.emplace_back(text.substr(0, nul));
        text.remove_prefix(nul + 1);
    }
    out.emplace_back(text);
    while (out.size() < most) out.emplace_back();
    return out;
}

// A broken invariant is a finding: say which and stop, so libFuzzer keeps the input.
inline void require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

}  // namespace tarnwick::fuzz
