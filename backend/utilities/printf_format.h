#pragma once
// printf-style formatting into a std::string, for the fixed message formats
// ("%.2f MB/s - %s / %s, %.2f mins left") the page and the logs are read by.
#include <cstdio>
#include <string>

namespace tarnwick {

template <class... A>
std::string printfFormat(const char* fmt, A... args) {
    char buf[256];
    int n = std::snprintf(buf, sizeof buf, fmt, args...);
    if (n < 0) return {};
    if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), fmt, args...);
    out.resize(static_cast<size_t>(n));
    return out;
}

}  // namespace tarnwick
