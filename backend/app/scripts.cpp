#include "app/scripts.h"

#include <re2/re2.h>

#include <charconv>
#include <cstring>

#include "log_stream/output.h"
#include "utilities/paths.h"

namespace tarnwick::scripts {
namespace {

void flag(std::vector<std::string>& args, const char* name, const std::string& value) {
    args.emplace_back(name);
    args.push_back(value);
}

// `literal` is a fixed part of `re`: lines without it (nearly all) skip the engine.
std::optional<int> percentOf(const RE2& re, std::string_view literal, std::string_view line) {
    if (line.find(literal) == std::string_view::npos) return std::nullopt;
    re2::StringPiece digits;
    if (!RE2::PartialMatch(line, re, &digits)) return std::nullopt;
    int value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;  // beyond an int
    return value;
}

}  // namespace

std::vector<std::string> hostCapabilityDetectionArgs(const std::string& dir, const std::string& imageFolder,
                                                     const std::string& manifest) {
    std::vector<std::string> a{joinPath(dir, kHostCapabilityDetection)};
    flag(a, "-w", imageFolder);
    flag(a, "-m", manifest);
    return a;
}

std::vector<std::string> buildArgs(const std::string& dir, const BuildArgs& b) {
    std::vector<std::string> a{joinPath(dir, kBuild)};
    flag(a, "-m", b.manifest);
    flag(a, "-r", b.ramSize);
    if (!b.modularFile.empty()) flag(a, "-c", b.modularFile);
    if (!b.token.empty()) flag(a, "-k", b.token);
    if (!b.downloadsDir.empty()) flag(a, "-d", b.downloadsDir);
    return a;
}

std::vector<std::string> flashDeviceDetectionArgs(const std::string& dir, const std::string& imageFolder,
                                                  const std::string& manifest, const std::string& ramSize,
                                                  const std::string& storageType) {
    std::vector<std::string> a{joinPath(dir, kFlashDeviceDetection)};
    flag(a, "-t", imageFolder);
    flag(a, "-m", manifest);
    flag(a, "-r", ramSize);
    flag(a, "-s", storageType);
    return a;
}

std::vector<std::string> flashHostStorageCapabilityArgs(const std::string& dir, const std::string& manifest) {
    std::vector<std::string> a{joinPath(dir, kFlashHostStorageCapability)};
    flag(a, "-m", manifest);
    return a;
}

std::vector<std::string> flashArgs(const std::string& dir, const FlashArgs& f) {
    std::vector<std::string> a{joinPath(dir, kFlash)};
    flag(a, "-t", f.imageFolder);
    flag(a, "-i", f.imagePath);
    flag(a, "-m", f.manifest);
    flag(a, "-r", f.ramSize);
    flag(a, "-s", f.target);
    flag(a, "-o", f.operation);
    return a;
}

std::vector<std::string> dockerContainerArgs(const std::string& dir, const std::string& mode,
                                             const std::string& imageFolder, const std::string& downloadsDir) {
    std::vector<std::string> a{joinPath(dir, kDockerContainer)};
    flag(a, "-t", mode);
    flag(a, "-w", imageFolder);
    if (!downloadsDir.empty()) flag(a, "-d", downloadsDir);
    return a;
}

std::vector<std::string> modularKernelDefaultArgs(const std::string& dir, const std::string& manifest) {
    std::vector<std::string> a{joinPath(dir, kModularKernelDefault)};
    flag(a, "-m", manifest);
    return a;
}

std::vector<std::string> yoctoDownloadsUrlArgs(const std::string& dir, const std::string& manifest) {
    std::vector<std::string> a{joinPath(dir, kYoctoDownloadsUrl)};
    flag(a, "-m", manifest);
    return a;
}

std::string commandLine(const std::vector<std::string>& args, std::string_view secret) {
    std::string line = kShell;
    for (const auto& a : args) {
        line += ' ';
        line += a;
    }
    if (!secret.empty()) {
        for (size_t at = line.find(secret); at != std::string::npos;
             at = line.find(secret, at + std::strlen(kTokenMask)))
            line.replace(at, secret.size(), kTokenMask);
    }
    return line;
}

std::optional<int> buildProgress(std::string_view line) {
    static const RE2 re(R"(BSP Build Progress:\s*(\d+)%)");
    return percentOf(re, "BSP Build Progress:", line);
}

std::optional<int> flashProgress(std::string_view line) {
    static const RE2 re(R"(Flash Progress:\s*(\d+)%)");
    return percentOf(re, "Flash Progress:", line);
}

bool hasSuccessMarker(std::string_view line) { return line.find("[SUCCESS]") != std::string_view::npos; }

bool hasErrorMarker(std::string_view line) { return line.find("[ERROR]") != std::string_view::npos; }

std::optional<std::string> finalImagePath(std::string_view line) {
    static const RE2 re(R"(Final image generated at:\s*(.*))");
    if (line.find("Final image generated at:") == std::string_view::npos) return std::nullopt;
    std::string path;
    if (!RE2::PartialMatch(line, re, &path)) return std::nullopt;
    return path;
}

bool hostCanWriteSD(std::string_view output) { return output.find("[SUCCESS][HOST SD]") != std::string_view::npos; }

bool hostCanWriteUSB(std::string_view output) { return output.find("[SUCCESS][HOST USB]") != std::string_view::npos; }

std::optional<std::string> kernelDefaultJsonPath(std::string_view line) {
    constexpr std::string_view prefix = "[PATH] The kernel-default.json file at: ";
    if (!line.starts_with(prefix)) return std::nullopt;
    return std::string(trimSpace(line.substr(prefix.size())));
}

}  // namespace tarnwick::scripts
