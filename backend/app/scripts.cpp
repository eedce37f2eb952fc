/*
 * Builds the argument vectors and printable command lines of the provisioning scripts, and reads
 * progress, results and paths back out of their output. The readers keep no state between calls
 * beyond patterns compiled once, so each answer depends on the given text alone.
 */
#include "app/scripts.h"

#include <re2/re2.h>

#include <charconv>
#include <cstring>
#include <utility>

#include "log_stream/output.h"
#include "utilities/paths.h"

namespace tarnwick::scripts {

std::vector<std::string> scriptArgs(const std::string& dir, std::string_view script,
                                    std::initializer_list<Flag> flags) {
    std::vector<std::string> args{joinPath(dir, script)};
    for (const Flag& f : flags) {
        // With omitEmpty, {"-b", ""} adds nothing; without it, the flag is followed by an empty
        // argument.
        if (f.omitEmpty && f.value.empty()) continue;
        args.emplace_back(f.name);
        args.push_back(f.value);
    }
    return args;
}

std::string commandLine(const std::vector<std::string>& args, std::string_view secret) {
    std::string line = kShell;
    for (const auto& a : args) {
        line += ' ';
        line += a;
    }
    // An empty secret would match at every position, so the loop would never end.
    if (!secret.empty()) {
        // The search resumes after the inserted mask: a secret such as "x" occurs in the mask
        // itself and would otherwise be replaced forever.
        for (size_t at = line.find(secret); at != std::string::npos;
             at = line.find(secret, at + std::strlen(kTokenMask)))
            line.replace(at, secret.size(), kTokenMask);
    }
    return line;
}

// label_ is declared before re_, so it is already set when the pattern quotes it.
ProgressMarker::ProgressMarker(std::string label)
    : label_(std::move(label)), re_(std::make_unique<const RE2>(RE2::QuoteMeta(label_) + R"(\s*(\d+)%)")) {}

// Defined here because destroying re_ needs the complete RE2 type, which the header only
// forward-declares.
ProgressMarker::~ProgressMarker() = default;

// "Flash Progress: 42%" gives 42; "42.5%" gives nothing, and 250% is returned unclamped.
std::optional<int> ProgressMarker::operator()(std::string_view line) const {
    if (line.find(label_) == std::string_view::npos) return std::nullopt;
    re2::StringPiece digits;
    if (!RE2::PartialMatch(line, *re_, &digits)) return std::nullopt;
    int value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;  // beyond an int
    return value;
}

std::optional<int> buildProgress(std::string_view line) {
    static const ProgressMarker marker("BSP Build Progress:");
    return marker(line);
}

std::optional<int> flashProgress(std::string_view line) {
    static const ProgressMarker marker("Flash Progress:");
    return marker(line);
}

bool hasSuccessMarker(std::string_view line) { return line.find("[SUCCESS]") != std::string_view::npos; }

bool hasErrorMarker(std::string_view line) { return line.find("[ERROR]") != std::string_view::npos; }

// A line that ends right after the label yields an empty path, not nullopt; trailing blanks are
// kept.
std::optional<std::string> finalImagePath(std::string_view line) {
    static const RE2 re(R"(Final image generated at:\s*(.*))");
    if (line.find("Final image generated at:") == std::string_view::npos) return std::nullopt;
    std::string path;
    if (!RE2::PartialMatch(line, re, &path)) return std::nullopt;
    return path;
}

bool hostCanWriteSD(std::string_view output) { return output.find("[SUCCESS][HOST SD]") != std::string_view::npos; }

bool hostCanWriteUSB(std::string_view output) { return output.find("[SUCCESS][HOST USB]") != std::string_view::npos; }

// Unlike the other markers, this one must start the line.
std::optional<std::string> kernelDefaultJsonPath(std::string_view line) {
    constexpr std::string_view prefix = "[PATH] The kernel-default.json file at: ";
    if (!line.starts_with(prefix)) return std::nullopt;
    return std::string(trimSpace(line.substr(prefix.size())));
}

}  // namespace tarnwick::scripts
