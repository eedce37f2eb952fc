#include "platform_signal_unix/removable_disks.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cctype>
#include <charconv>
#include <filesystem>
#include <functional>

#include "log_stream/child.h"
#include "log_stream/job_runner.h"
#include "log_stream/output.h"
#include "utilities/files.h"

namespace tarnwick {
namespace fs = std::filesystem;
namespace {

constexpr size_t kMaxLine = 64 * 1024;
// A tool's output read into memory; a listing of block devices is far smaller.
constexpr size_t kMaxToolOutput = 4 * 1024 * 1024;
constexpr std::int64_t kBytesPerGiB = 1073741824;
// Device stacks (a partition under a mapper under a RAID) are shallow; the
// bound only guards against a loop in a strange tree.
constexpr int kMaxStackDepth = 16;

struct ToolRun {
    std::string output;
    ChildExit exit;
};

// Runs `name` (found on PATH) with `args`, our environment and standard input
// and error on /dev/null, and takes its standard output.
Result<ToolRun> runTool(const std::string& name, std::vector<std::string> args) {
    auto env = childEnvironment({});
    if (!env) return env.error();
    ChildOptions options;
    options.program = name;
    options.searchPath = true;
    options.args = std::move(args);
    options.environment = std::move(env.value());
    ToolRun run;
    auto read = runReadingOutput(options, [&](std::string_view piece) {
        if (run.output.size() < kMaxToolOutput) run.output.append(piece);
    });
    if (!read) return read.error();
    run.exit = read.value().exit;
    return run;
}

// The output's lines, each without its line feed and a carriage return before it.
std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::vector<std::string_view> fieldsOf(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        size_t start = i;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

std::optional<std::int64_t> decimal(std::string_view text) {
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// A field of the mount table with its octal escapes ("\040" for a blank) undone.
std::string unescapeMountField(std::string_view field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        auto octal = [&](size_t k) { return field[k] >= '0' && field[k] <= '7'; };
        if (field[i] == '\\' && field.size() - i >= 4 && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            out.push_back(
                static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

// The kernel name of a device path ("/dev/disk/by-uuid/…" and "/dev/mapper/…"
// are links to it), or "" for a source that is no device path.
std::string kernelNameOf(const std::string& source) {
    if (!source.starts_with("/dev/")) return "";
    std::error_code ec;
    fs::path real = fs::canonical(source, ec);
    std::string path = ec ? source : real.string();
    if (!path.starts_with("/dev/")) return "";
    return path.substr(5);
}

class InUse {
public:
    explicit InUse(const DiskUseSources& sources) : src_(sources) {}

    // Marks `name` and every device below it.
    void add(const std::string& name, int depth = 0) {
        if (name.empty() || depth > kMaxStackDepth || !names_.insert(name).second) return;
        std::error_code ec;
        const fs::path node = fs::path(src_.sysClassBlock) / name;
        if (!fs::exists(node, ec)) return;
        if (fs::exists(node / "partition", ec)) {
            fs::path real = fs::canonical(node, ec);
            if (!ec) add(real.parent_path().filename().string(), depth + 1);
        }
        for (fs::directory_iterator it(node / "slaves", ec), end; !ec && it != end; it.increment(ec))
            add(it->path().filename().string(), depth + 1);
    }

    std::set<std::string> take() { return std::move(names_); }

private:
    const DiskUseSources& src_;
    std::set<std::string> names_;
};

}  // namespace

void to_json(nlohmann::ordered_json& j, const DiskInfo& d) {
    j = nlohmann::ordered_json{{"Device", d.Device}, {"SizeGB", d.SizeGB}, {"Vendor", d.Vendor}, {"Model", d.Model}};
}

std::string removableDisksPayload(const std::vector<DiskInfo>& disks) {
    if (disks.empty()) return "null";
    // Vendor and model come from device descriptors: never let a stray byte
    // that is not UTF-8 stop the list.
    return nlohmann::ordered_json(disks).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

RemovableLines parseRemovableLines(std::string_view output) {
    RemovableLines out;
    for (std::string_view line : linesOf(output)) {
        if (line.size() > kMaxLine) {
            out.error = Error("lsblk output: a line longer than 64 KiB");
            return out;
        }
        auto f = fieldsOf(line);
        if (f.size() != 4 || f[1] != "disk" || f[2] != "1") continue;
        auto bytes = decimal(f[3]);
        if (!bytes || *bytes <= 0) continue;
        out.lines.push_back({std::string(f[0]), *bytes});
    }
    return out;
}

std::set<std::string> blockDevicesInUse(const DiskUseSources& sources) {
    InUse inUse(sources);
    if (auto mounts = readWholeFile(sources.mounts)) {
        for (std::string_view line : linesOf(mounts.value())) {
            auto f = fieldsOf(line);
            if (!f.empty()) inUse.add(kernelNameOf(unescapeMountField(f[0])));
        }
    }
    if (auto swaps = readWholeFile(sources.swaps)) {
        auto lines = linesOf(swaps.value());
        for (size_t i = 1; i < lines.size(); ++i) {  // the first line is the heading
            auto f = fieldsOf(lines[i]);
            if (!f.empty()) inUse.add(kernelNameOf(unescapeMountField(f[0])));
        }
    }
    // The root file system's device, also when its mount source names no device
    // node ("/dev/root"): by its device number.
    struct stat st {};
    if (::stat(sources.root.c_str(), &st) == 0) {
        const std::string number = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
        std::error_code ec;
        fs::path real = fs::canonical(fs::path(sources.sysDevBlock) / number, ec);
        if (!ec) inUse.add(real.filename().string());
    }
    return inUse.take();
}

std::string getUdevProperty(const std::string& device, const std::string& key) {
    auto run = runTool("udevadm", {"info", "--query=property", "--name=" + device});
    if (!run || !run.value().exit.success()) return "";
    const std::string prefix = key + "=";
    for (std::string_view line : linesOf(run.value().output))
        if (line.starts_with(prefix)) return std::string(line.substr(prefix.size()));
    return "";
}

RemovableDisks platformGetRemovableDisks() {
    RemovableDisks out;
    auto run = runTool("lsblk", {"-nrbo", "NAME,TYPE,RM,SIZE"});
    if (!run) {
        out.error = run.error();
        return out;
    }
    if (!run.value().exit.success()) {
        out.error = Error(run.value().exit.text());
        return out;
    }
    RemovableLines lines = parseRemovableLines(run.value().output);
    const std::set<std::string> inUse = blockDevicesInUse();
    for (const auto& l : lines.lines) {
        // A disk of this machine's own file systems is never a target, whatever
        // the tool says about it being removable.
        if (inUse.count(l.name)) continue;
        DiskInfo d;
        d.Device = "/dev/" + l.name;
        d.SizeGB = l.bytes / kBytesPerGiB;
        d.Vendor = getUdevProperty(d.Device, "ID_VENDOR");
        d.Model = getUdevProperty(d.Device, "ID_MODEL");
        out.disks.push_back(std::move(d));
    }
    out.error = std::move(lines.error);
    return out;
}

}  // namespace tarnwick
