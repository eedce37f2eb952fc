/*
 * Finds paths in the user-data directory and checks folder names from outside before they are
 * used. joinPath does the joining for both; folderInside first tests the name alone, then the
 * normalised result against the base. The environment is read anew on each call.
 */
#include "utilities/paths.h"

#include <climits>
#include <cstdlib>
#include <filesystem>

#include "utilities/json.h"

namespace tarnwick {

// A variable that is set but empty gives "", not the fallback.
std::string envOr(const char* name, std::string_view fallback) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string(fallback);
}

std::string userDataDir() { return envOr("BSP_USER_DATA"); }

std::string joinPath(std::string_view a, std::string_view b) {
    if (a.empty()) return std::string(b);
    if (b.empty()) return std::string(a);
    // "/a//" and "/b" give "/a/b"; a lone "/" is kept, so the root still joins as "/b".
    std::string out(a);
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    size_t start = 0;
    while (start < b.size() && b[start] == '/') ++start;
    if (out != "/") out += '/';
    out.append(b.substr(start));
    return out;
}

bool isPlainPathElement(std::string_view name) {
    if (name.empty() || name.size() > NAME_MAX || name == "." || name == "..") return false;
    for (char c : name) {
        // As a signed char, a UTF-8 byte would be negative and pass for a control character.
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || u < 0x20 || u == 0x7f) return false;
    }
    return true;
}

Result<std::string> folderInside(std::string_view base, std::string_view field, std::string_view name) {
    auto refused = [&] {
        // A long name is shown by its start: the error goes to logs and the page.
        constexpr std::size_t kShown = 200;
        std::string shown = jsonQuote(name.substr(0, kShown));
        if (name.size() > kShown) shown += "... (" + std::to_string(name.size()) + " bytes)";
        return Error("invalid image folder name: " + std::string(field) + " " + shown);
    };
    if (!isPlainPathElement(name)) return refused();
    std::string joined = joinPath(base, name);
    namespace fs = std::filesystem;
    // An empty base means the working directory, hence ".". The comparison works on text alone, so
    // the folder need not exist yet.
    const fs::path normalBase = fs::path(base.empty() ? "." : std::string(base)).lexically_normal();
    const fs::path inside = fs::path(joined).lexically_normal().lexically_relative(normalBase);
    if (inside.empty() || inside == "." || *inside.begin() == "..") return refused();
    return joined;
}

std::string userDataPath(std::string_view file) { return joinPath(userDataDir(), file); }

}  // namespace tarnwick
