/*
 * Finds removable whole disks, tells what is mounted on them and unmounts one. The lsblk listing
 * supplies the candidates, while diskUse reads the mount table, the swap table and sysfs; both
 * sides are joined by kernel name, such as sdb. InUse makes that join possible by walking from a
 * partition or mapped device down to the disk beneath it. Nothing is remembered between calls, so
 * each look at the disks reads the system again. unmountDisk works from the mounts recorded in the
 * DiskInfo it is given and then reads the mount table afresh to confirm the result.
 */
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

// A tool that ran but reported failure is still a value here, so callers must look at exit before
// using the output.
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
        // The size is tested before appending, so the piece that crosses the cap is kept whole and
        // later ones are dropped.
        if (run.output.size() < kMaxToolOutput) run.output.append(piece);
    });
    if (!read) return read.error();
    run.exit = read.value().exit;
    return run;
}

// The output's lines, each without its line feed and a carriage return before it.
std::vector<std::string_view> linesOf(std::string_view text) {
    // The views point into text, which must outlive them; callers keep the tool's output or the
    // file's content in a variable meanwhile.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        // When no line feed is left, end is npos and substr takes the rest, so a last line without
        // one still counts. A final line feed adds no empty line: "a\nb\n" gives two lines.
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Runs of blanks count as one separator, so an empty column vanishes and later fields move up.
// Callers therefore check the number of fields before using positions. The views point into line.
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
    // The whole text must be a number that fits: "12G", an empty text and an overflowing value
    // give nothing. A negative number passes, so the caller checks the sign.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// A field of the mount table with its octal escapes ("\040" for a blank) undone.
std::string unescapeMountField(std::string_view field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        auto octal = [&](size_t k) { return field[k] >= '0' && field[k] <= '7'; };
        // The length test comes first and guards the three look-aheads; a backslash too close to
        // the end is copied as it is. "\040" gives 0*64 + 4*8 + 0 = 32, a blank.
        if (field[i] == '\\' && field.size() - i >= 4 && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            out.push_back(
                static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            // Three digits here and the loop's own step for the backslash make four characters
            // consumed.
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
    // Sources such as "tmpfs" or "proc" end here; InUse::add ignores the empty name.
    if (!source.starts_with("/dev/")) return "";
    std::error_code ec;
    fs::path real = fs::canonical(source, ec);
    // If the path cannot be resolved, its own text is used, so "/dev/sdb1" still gives "sdb1".
    std::string path = ec ? source : real.string();
    // Tested again because the resolved path may lie outside /dev.
    if (!path.starts_with("/dev/")) return "";
    return path.substr(5);
}

// Gathers the kernel names of devices and of everything they rest on. It keeps a reference to the
// sources, which must outlive it.
class InUse {
public:
    explicit InUse(const DiskUseSources& sources) : src_(sources) {}

    // Marks `name` and every device below it.
    void add(const std::string& name, int depth = 0) {
        // The insertion doubles as the visited mark: a name already present has had its lower
        // devices walked, and a loop in the tree ends here. The name is recorded before sysfs is
        // consulted, so a device without a node there still counts.
        if (name.empty() || depth > kMaxStackDepth || !names_.insert(name).second) return;
        std::error_code ec;
        const fs::path node = fs::path(src_.sysClassBlock) / name;
        if (!fs::exists(node, ec)) return;
        if (fs::exists(node / "partition", ec)) {
            // The class entry is a link into the device tree, where a partition's directory lies
            // inside its disk's: ".../block/sdb/sdb1" has the parent "sdb".
            fs::path real = fs::canonical(node, ec);
            if (!ec) add(real.parent_path().filename().string(), depth + 1);
        }
        // A mapped or RAID device lists the devices it is built on under "slaves". For an
        // encrypted root this leads from dm-0 to sda3, and the partition step above then leads to
        // sda. A missing directory sets ec and ends the loop.
        for (fs::directory_iterator it(node / "slaves", ec), end; !ec && it != end; it.increment(ec))
            add(it->path().filename().string(), depth + 1);
    }

    // Moves the set out, so the object is used up afterwards.
    std::set<std::string> take() { return std::move(names_); }

private:
    const DiskUseSources& src_;
    std::set<std::string> names_;
};

// The device of the root file system, also when its mount source names no
// device node ("/dev/root"): by its device number.
std::string rootDeviceName(const DiskUseSources& sources) {
    struct stat st {};
    if (::stat(sources.root.c_str(), &st) != 0) return "";
    // Device 8 with minor 2 gives "8:2", the name of a link in sysfs that leads to the directory
    // of, say, sda2. A root file system without a block device of its own has no such link and
    // yields an empty name.
    const std::string number = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    std::error_code ec;
    fs::path real = fs::canonical(fs::path(sources.sysDevBlock) / number, ec);
    return ec ? "" : real.filename().string();
}

// The first field of each swap line after the heading.
std::vector<std::string> swapSources(const DiskUseSources& sources) {
    std::vector<std::string> out;
    if (auto swaps = readWholeFile(sources.swaps)) {
        auto lines = linesOf(swaps.value());
        for (size_t i = 1; i < lines.size(); ++i) {  // the first line is the heading
            auto f = fieldsOf(lines[i]);
            // A swap file is listed by its path, for example "/swapfile"; kernelNameOf turns that
            // into an empty name, so it adds no device by itself.
            if (!f.empty()) out.push_back(unescapeMountField(f[0]));
        }
    }
    return out;
}

// Runs a tool with both outputs in one text; the text (trimmed) of a failure.
Status runUnmountTool(const std::string& program, std::vector<std::string> args, std::optional<std::string> input) {
    auto env = childEnvironment({});
    if (!env) return env.error();
    ChildOptions o;
    o.program = program;
    o.args = std::move(args);
    o.environment = std::move(env).value();
    // The password for sudo travels this way, so it does not appear among the arguments, which
    // other processes can see.
    o.stdinText = std::move(input);
    auto run = runCombinedOutput(std::move(o));
    if (!run) return run.error();
    if (run.value().exit.success()) return {};
    std::string said = run.value().output;
    while (!said.empty() && std::isspace(static_cast<unsigned char>(said.back()))) said.pop_back();
    while (!said.empty() && std::isspace(static_cast<unsigned char>(said.front()))) said.erase(0, 1);
    // A tool that failed without a word is described by its exit status instead.
    return Error(said.empty() ? run.value().exit.text() : said);
}

// The removable whole disks the block-device tool lists now.
Result<RemovableLines> listRemovableLines() {
    // The options ask for no heading, raw columns and sizes in plain bytes, which is the form
    // parseRemovableLines expects. The order of the columns must match the positions it reads.
    auto run = runTool("lsblk", {"-nrbo", "NAME,TYPE,RM,SIZE"});
    if (!run) return run.error();
    if (!run.value().exit.success()) return Error(run.value().exit.text());
    return parseRemovableLines(run.value().output);
}

}  // namespace

// Below "/boot" deeper paths such as "/boot/efi" count as well; the slash keeps "/bootleg" out.
// The other points match exactly, so a stick mounted under "/home/user" is not taken for the
// system.
bool isSystemMountPoint(std::string_view m) {
    return m == "/" || m == "/home" || m == "/usr" || m == "/var" || m == "/boot" || m.starts_with("/boot/");
}

DiskUse diskUse(const DiskUseSources& sources) {
    DiskUse use;
    // Gathers over all mounts, unlike the walker made for each line below.
    InUse system(sources);
    if (auto mounts = readWholeFile(sources.mounts)) {
        for (std::string_view line : linesOf(mounts.value())) {
            auto f = fieldsOf(line);
            if (f.size() < 2) continue;
            const std::string source = unescapeMountField(f[0]);
            const std::string name = kernelNameOf(source);
            if (name.empty()) continue;
            const std::string point = unescapeMountField(f[1]);
            if (isSystemMountPoint(point)) system.add(name);
            // A new walker for each line, because a shared one would skip names it has seen and
            // lose later mounts. With sdb1 and sdb2 both mounted, "sdb" receives both entries, and
            // each partition its own.
            InUse below(sources);
            below.add(name);
            for (const auto& n : below.take()) use.mounted[n].push_back({source, point});
        }
    }
    for (const auto& s : swapSources(sources)) system.add(kernelNameOf(s));
    // Catches a root whose mount source is a name like "/dev/root", which does not lead to the
    // real disk.
    system.add(rootDeviceName(sources));
    use.system = system.take();
    return use;
}

void to_json(nlohmann::ordered_json& j, const DiskInfo& d) {
    j = nlohmann::ordered_json{{"Device", d.Device}, {"SizeGB", d.SizeGB}, {"Vendor", d.Vendor}, {"Model", d.Model}};
    // The key is left out altogether for a disk without mounts, rather than written as an empty
    // array.
    if (!d.Mounted.empty()) {
        auto points = nlohmann::ordered_json::array();
        for (const auto& m : d.Mounted) points.push_back(m.mountPoint);
        j["MountPoints"] = std::move(points);
    }
}

std::string removableDisksPayload(const std::vector<DiskInfo>& disks) {
    // An empty list is sent as null, not as "[]".
    if (disks.empty()) return "null";
    // Vendor and model come from device descriptors: never let a stray byte
    // that is not UTF-8 stop the list.
    return nlohmann::ordered_json(disks).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

RemovableLines parseRemovableLines(std::string_view output) {
    RemovableLines out;
    for (std::string_view line : linesOf(output)) {
        if (line.size() > kMaxLine) {
            // The disks read before the overlong line stay in the result next to the error, so a
            // caller can use both.
            out.error = Error("lsblk output: a line longer than 64 KiB");
            return out;
        }
        auto f = fieldsOf(line);
        // Keeps whole disks with the removable flag: "sdb disk 1 16000000000" passes, while "sdb1
        // part 1 16000000000" fails on its type.
        if (f.size() != 4 || f[1] != "disk" || f[2] != "1") continue;
        auto bytes = decimal(f[3]);
        // A card reader without a card is listed with size 0 and is no usable target.
        if (!bytes || *bytes <= 0) continue;
        out.lines.push_back({std::string(f[0]), *bytes});
    }
    return out;
}

std::set<std::string> blockDevicesInUse(const DiskUseSources& sources) {
    // One walker serves all lines here, as the mount points are not kept. Unlike the system set of
    // diskUse, this one includes devices mounted anywhere.
    InUse inUse(sources);
    if (auto mounts = readWholeFile(sources.mounts)) {
        for (std::string_view line : linesOf(mounts.value())) {
            auto f = fieldsOf(line);
            if (!f.empty()) inUse.add(kernelNameOf(unescapeMountField(f[0])));
        }
    }
    for (const auto& s : swapSources(sources)) inUse.add(kernelNameOf(s));
    inUse.add(rootDeviceName(sources));
    return inUse.take();
}

std::string getUdevProperty(const std::string& device, const std::string& key) {
    auto run = runTool("udevadm", {"info", "--query=property", "--name=" + device});
    // A failed query looks the same as a missing property; the texts are for display, so the disk
    // is still listed.
    if (!run || !run.value().exit.success()) return "";
    // The equals sign keeps "ID_MODEL" from matching a line that begins with "ID_MODEL_ENC=".
    const std::string prefix = key + "=";
    for (std::string_view line : linesOf(run.value().output))
        if (line.starts_with(prefix)) return std::string(line.substr(prefix.size()));
    return "";
}

RemovableDisks platformGetRemovableDisks(const DiskUseSources& sources) {
    RemovableDisks out;
    auto lines = listRemovableLines();
    if (!lines) {
        out.error = lines.error();
        return out;
    }
    const DiskUse use = diskUse(sources);
    for (const auto& l : lines.value().lines) {
        // A disk of the running system is never a target, whatever the tool
        // says about it being removable.
        if (use.system.count(l.name)) continue;
        DiskInfo d;
        d.Device = "/dev/" + l.name;
        // Whole GiB, rounded down: a stick of 16000000000 bytes shows 14.
        d.SizeGB = l.bytes / kBytesPerGiB;
        d.Vendor = getUdevProperty(d.Device, "ID_VENDOR");
        d.Model = getUdevProperty(d.Device, "ID_MODEL");
        if (auto m = use.mounted.find(l.name); m != use.mounted.end()) d.Mounted = m->second;
        out.disks.push_back(std::move(d));
    }
    // Set when the listing was cut short; the disks found before that point are returned with it.
    out.error = std::move(lines.value().error);
    return out;
}

Result<DiskInfo> currentRemovableDisk(const std::string& device, const DiskUseSources& sources) {
    const std::string name = device.starts_with("/dev/") ? device.substr(5) : "";
    // Demands a plain kernel name, because the comparisons below are made on those. A link such as
    // "/dev/disk/by-id/x" is refused for its further slash.
    if (name.empty() || name.find('/') != std::string::npos)
        return Error("flash target " + device + " is not a removable whole disk");
    auto lines = listRemovableLines();
    if (!lines) return Error("flash target " + device + ": cannot read the disk list: " + lines.error().text());
    const DiskUse use = diskUse(sources);
    // Tested before the removable list, so a system disk gets this reason whether or not it is
    // listed as removable.
    if (use.system.count(name))
        return Error("flash target " + device + " holds the running system (/, /boot, /home or swap)");
    for (const auto& l : lines.value().lines) {
        if (l.name != name) continue;
        // Vendor and model are not looked up here and stay empty.
        DiskInfo d;
        d.Device = device;
        d.SizeGB = l.bytes / kBytesPerGiB;
        if (auto m = use.mounted.find(name); m != use.mounted.end()) d.Mounted = m->second;
        return d;
    }
    return Error("flash target " + device + " is not a removable whole disk");
}

Status unmountDisk(const DiskInfo& disk, const std::string& password, const DiskUseSources& sources) {
    auto udisks = lookPath("udisksctl");
    auto sudo = lookPath("sudo");
    // Goes from the last mount back to the first, because a later one may lie inside an earlier:
    // "/media/a/b" must go before "/media/a".
    for (auto m = disk.Mounted.rbegin(); m != disk.Mounted.rend(); ++m) {
        std::optional<Error> failed;
        if (udisks) {
            Status s =
                runUnmountTool(udisks.value(), {"unmount", "--no-user-interaction", "-b", m->device}, std::nullopt);
            // udisks did it without a password; sudo is the second try for this mount, and the
            // remaining mounts start with udisks again.
            if (s) continue;
            failed = s.error();
        }
        // Without sudo the error of udisks is the more useful one; if udisks was not found either,
        // the failed search for sudo is reported.
        if (!sudo)
            return Error("cannot unmount " + m->mountPoint + ": " + (failed ? failed->text() : sudo.error().text()));
        // With -S sudo reads the password from standard input and expects a line feed after it.
        // This call names the mount point, where udisks was given the device.
        Status s = runUnmountTool(sudo.value(), {"-S", "-p", "", "umount", m->mountPoint}, password + "\n");
        if (!s) return Error("cannot unmount " + m->mountPoint + ": " + s.error().text());
    }
    // Removes "/dev/". The bound matters because substr throws when the start lies beyond the end
    // of the text.
    const std::string name = disk.Device.substr(std::min<size_t>(disk.Device.size(), 5));
    // Success of the tools covers the recorded mounts alone. Reading the table again also finds a
    // mount made since then, or one stacked at the same point.
    const DiskUse after = diskUse(sources);
    if (auto m = after.mounted.find(name); m != after.mounted.end()) {
        std::string points;
        for (const auto& f : m->second) points += (points.empty() ? "" : ", ") + f.mountPoint;
        return Error(disk.Device + " is still mounted at " + points);
    }
    return {};
}

}  // namespace tarnwick
