/*
 * Builds paths below the directory in BSP_USER_DATA, which is read from the environment anew on
 * each call.
 */
#include "utilities/paths.h"

#include <cstdlib>

namespace tarnwick {

std::string envOr(const char* name, std::string_view fallback) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string(fallback);
}

std::string userDataDir() { return envOr("BSP_USER_DATA"); }

std::string joinPath(std::string_view a, std::string_view b) {
    if (a.empty()) return std::string(b);
    if (b.empty()) return std::string(a);
    // "/data//" and "/app.log" give "/data/app.log". A lone "/" is kept as the root and gets no
    // second slash.
    std::string out(a);
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    size_t start = 0;
    while (start < b.size() && b[start] == '/') ++start;
    if (out != "/") out += '/';
    out.append(b.substr(start));
    return out;
}

std::string userDataPath(std::string_view file) { return joinPath(userDataDir(), file); }

}  // namespace tarnwick
