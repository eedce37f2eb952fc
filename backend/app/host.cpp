// Host queries and job log files.
#include "app/host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "log_stream/child.h"
#include "log_stream/job_runner.h"
#include "utilities/files.h"
#include "utilities/paths.h"
#include "utilities/system_text.h"
#include "utilities/time_format.h"

namespace tarnwick {
namespace {

// File-system types that are not storage the user cares about.
constexpr std::array<std::string_view, 19> kSkippedTypes = {
    "squashfs", "tmpfs",   "devtmpfs", "overlay", "proc",      "sysfs",   "cgroup2", "tracefs", "securityfs",  "pstore",
    "autofs",   "debugfs", "nsfs",     "ramfs",   "hugetlbfs", "fusectl", "mqueue",  "bpf",     "binfmt_misc",
};

// The mount table writes blanks, tabs, line feeds and backslashes in names as
// three-digit octal escapes.
std::string unescapeMountField(std::string_view s) {
    auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && octal(s[i + 1]) && octal(s[i + 2]) && octal(s[i + 3])) {
            out += static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0'));
            i += 3;
            continue;
        }
        out += s[i];
    }
    return out;
}

double percentOf(std::uint64_t part, std::uint64_t whole) {
    return whole == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(whole) * 100.0;
}

int realStatfs(const std::string& path, struct statvfs& out) { return ::statvfs(path.c_str(), &out) == 0 ? 0 : errno; }

Error deadlineExceeded(const char* step) { return Error(std::string(step) + ": context deadline exceeded"); }

// The shared state of one snapshot. The worker may outlive the caller (a
// statvfs on a hung network mount), so both hold it through a shared_ptr.
struct SnapshotState {
    std::mutex mu;
    std::condition_variable cv;
    const char* step = "cpu.Percent";
    bool abandoned = false;
    std::optional<Result<SystemUsage>> result;
};

Result<SystemUsage> runSnapshot(const SystemInfoOptions& o, SnapshotState& state) {
    auto enter = [&](const char* step) {
        std::lock_guard lock(state.mu);
        state.step = step;
        return !state.abandoned;
    };
    StatfsFunc statfs = o.statfs ? o.statfs : StatfsFunc(realStatfs);
    SystemUsage u;

    // 1. CPU over the sample interval; the wait ends early when the caller gave up.
    auto before = readCpuTimes(o.procStat);
    if (!before) return before.error().wrap("cpu.Percent");
    {
        std::unique_lock lock(state.mu);
        if (state.cv.wait_for(lock, o.cpuSample, [&] { return state.abandoned; }))
            return deadlineExceeded("cpu.Percent");
    }
    auto after = readCpuTimes(o.procStat);
    if (!after) return after.error().wrap("cpu.Percent");
    u.CPUPercent = cpuPercentBetween(before.value(), after.value());

    // 2. Memory.
    if (!enter("mem.VirtualMemory")) return deadlineExceeded("mem.VirtualMemory");
    auto mem = readMemoryUsage(o.meminfo);
    if (!mem) return mem.error().wrap("mem.VirtualMemory");
    u.Memory = mem.value();

    // 3. The root file system, always reported with an empty type.
    if (!enter("disk.Usage(/)")) return deadlineExceeded("disk.Usage(/)");
    struct statvfs st {};
    if (int err = statfs("/", st); err != 0) return Error("disk.Usage(/): statfs /: " + errnoText(err));
    u.RootDisk = diskUsageFrom("/", "", st);

    // 4. Every other counted file system; unreadable ones are left out.
    if (!enter("disk.Partitions")) return deadlineExceeded("disk.Partitions");
    auto mounts = readMountTable(o.mounts);
    if (!mounts) return mounts.error().wrap("disk.Partitions");
    for (const auto& m : mounts.value()) {
        if (isSkippedMount(m)) continue;
        if (!enter("disk.Partitions")) return deadlineExceeded("disk.Partitions");
        struct statvfs ms {};
        if (statfs(m.mountpoint, ms) != 0) continue;
        u.Disks.push_back(diskUsageFrom(m.mountpoint, m.fstype, ms));
    }

    u.Timestamp = formatRFC3339Seconds(TimePoint::now());
    return u;
}

nlohmann::ordered_json diskJson(const DiskUsage& d) {
    nlohmann::ordered_json j;
    j["mountpoint"] = d.Mountpoint;
    j["fstype"] = d.Fstype;
    j["total_bytes"] = d.Total;
    j["used_bytes"] = d.Used;
    j["free_bytes"] = d.Free;
    j["used_percent"] = d.UsedPercent;
    return j;
}

}  // namespace

// ---- usage snapshot
//
// CPU: from the first line of /proc/stat, busy = user + nice + system + irq +
// softirq + steal and total = busy + idle + iowait (guest time is already part
// of user and nice). The figure is the busy share of the total's growth over
// the sample, as top and htop show it.
//
// Memory, from /proc/meminfo (kB):
//   total_bytes     = MemTotal
//   available_bytes = MemAvailable (kernels before 3.14 lack it: MemFree +
//                     Buffers + Cached + SReclaimable instead)
//   free_bytes      = MemFree
//   used_bytes      = MemTotal - MemAvailable
//   used_percent    = used_bytes / total_bytes * 100
// Used memory is what cannot be had back without swapping; `free` of procps-ng
// 4 shows exactly this "used", and the percent is the usual memory gauge.
//
// Disks, from statvfs (blocks of f_frsize bytes), as df shows them:
//   total_bytes  = f_blocks
//   free_bytes   = f_bavail (what an ordinary user can still write; df's "Avail")
//   used_bytes   = f_blocks - f_bfree
//   used_percent = used / (used + free) * 100 (df's "Use%", not rounded), so
//                  the blocks reserved for root count neither as used nor free.

Result<CpuTimes> readCpuTimes(const std::string& procStat) {
    auto text = readWholeFile(procStat);
    if (!text) return text.error();
    std::istringstream in(text.value());
    std::string label;
    in >> label;
    if (label != "cpu") return Error("no cpu line in " + procStat);
    std::uint64_t v[8] = {};
    int n = 0;
    for (; n < 8 && (in >> v[n]); ++n) {
    }
    if (n < 4) return Error("short cpu line in " + procStat);
    // user nice system idle iowait irq softirq steal
    CpuTimes t;
    std::uint64_t idle = v[3] + v[4];
    t.total = v[0] + v[1] + v[2] + v[3] + v[4] + v[5] + v[6] + v[7];
    t.busy = t.total - idle;
    return t;
}

double cpuPercentBetween(const CpuTimes& before, const CpuTimes& after) {
    if (after.total <= before.total) return 0;
    std::uint64_t total = after.total - before.total;
    std::uint64_t busy = after.busy > before.busy ? after.busy - before.busy : 0;
    return std::min(100.0, percentOf(busy, total));
}

Result<MemoryUsage> readMemoryUsage(const std::string& meminfo) {
    auto text = readWholeFile(meminfo);
    if (!text) return text.error();
    std::map<std::string, std::uint64_t> kv;
    std::istringstream in(text.value());
    std::string line;
    while (std::getline(in, line)) {
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::istringstream rest(line.substr(colon + 1));
        std::uint64_t value = 0;
        std::string unit;
        if (!(rest >> value)) continue;
        rest >> unit;
        kv[line.substr(0, colon)] = unit == "kB" ? value * 1024 : value;
    }
    auto get = [&](const char* k) -> std::optional<std::uint64_t> {
        auto it = kv.find(k);
        if (it == kv.end()) return std::nullopt;
        return it->second;
    };
    auto total = get("MemTotal");
    auto free = get("MemFree");
    if (!total || !free) return Error("MemTotal or MemFree missing in " + meminfo);
    MemoryUsage m;
    m.Total = *total;
    m.Free = *free;
    if (auto avail = get("MemAvailable")) m.Available = *avail;
    else
        m.Available = m.Free + get("Buffers").value_or(0) + get("Cached").value_or(0) + get("SReclaimable").value_or(0);
    m.Available = std::min(m.Available, m.Total);
    m.Used = m.Total - m.Available;
    m.UsedPercent = percentOf(m.Used, m.Total);
    return m;
}

Result<std::vector<MountEntry>> readMountTable(const std::string& mounts) {
    auto text = readWholeFile(mounts);
    if (!text) return text.error();
    std::vector<MountEntry> out;
    std::istringstream in(text.value());
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string device, mountpoint, fstype;
        if (!(fields >> device >> mountpoint >> fstype)) continue;
        out.push_back({unescapeMountField(device), unescapeMountField(mountpoint), unescapeMountField(fstype)});
    }
    return out;
}

bool isSkippedMount(const MountEntry& e) {
    if (std::find(kSkippedTypes.begin(), kSkippedTypes.end(), e.fstype) != kSkippedTypes.end()) return true;
    // A plain prefix: "/snap", "/snap/core/1" and "/snapshots" alike.
    return e.mountpoint.starts_with("/snap");
}

DiskUsage diskUsageFrom(const std::string& mountpoint, const std::string& fstype, const struct statvfs& st) {
    DiskUsage d;
    d.Mountpoint = mountpoint;
    d.Fstype = fstype;
    std::uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
    d.Total = static_cast<std::uint64_t>(st.f_blocks) * unit;
    d.Free = static_cast<std::uint64_t>(st.f_bavail) * unit;
    std::uint64_t bfree = std::min<std::uint64_t>(st.f_bfree, st.f_blocks);
    d.Used = (static_cast<std::uint64_t>(st.f_blocks) - bfree) * unit;
    d.UsedPercent = percentOf(d.Used, d.Used + d.Free);
    return d;
}

class SnapshotGate {
public:
    std::mutex mu;
    std::shared_ptr<SnapshotState> current;  // the worker in flight, if any
};

std::shared_ptr<SnapshotGate> makeSnapshotGate() { return std::make_shared<SnapshotGate>(); }

Result<SystemUsage> takeSystemUsage(const SystemInfoOptions& options, const std::shared_ptr<SnapshotGate>& given) {
    const auto gate = given ? given : makeSnapshotGate();
    const auto deadline = std::chrono::steady_clock::now() + options.timeLimit;
    std::shared_ptr<SnapshotState> state;
    {
        std::lock_guard gateLock(gate->mu);
        if (gate->current) {
            std::lock_guard lock(gate->current->mu);
            if (gate->current->abandoned) return deadlineExceeded(gate->current->step);
            state = gate->current;
        } else {
            state = std::make_shared<SnapshotState>();
            try {
                // The worker may outlive the caller and the App: it holds what it uses.
                std::thread([state, gate, options] {
                    auto r = runSnapshot(options, *state);
                    {
                        std::lock_guard lock(state->mu);
                        state->result.emplace(std::move(r));
                        state->cv.notify_all();
                    }
                    std::lock_guard gateLock(gate->mu);
                    if (gate->current == state) gate->current.reset();
                }).detach();
            } catch (const std::system_error& e) {
                return Error(std::string("cpu.Percent: ") + e.what());
            }
            gate->current = state;
        }
    }
    std::unique_lock lock(state->mu);
    if (!state->cv.wait_until(lock, deadline, [&] { return state->result.has_value(); })) {
        state->abandoned = true;
        state->cv.notify_all();
        return deadlineExceeded(state->step);
    }
    return *state->result;  // a copy: callers that joined this worker share it
}

std::string systemUsageJson(const SystemUsage& u) {
    nlohmann::ordered_json j;
    j["timestamp_rfc3339"] = u.Timestamp;
    j["cpu_percent"] = u.CPUPercent;
    nlohmann::ordered_json mem;
    mem["total_bytes"] = u.Memory.Total;
    mem["used_bytes"] = u.Memory.Used;
    mem["free_bytes"] = u.Memory.Free;
    mem["available_bytes"] = u.Memory.Available;
    mem["used_percent"] = u.Memory.UsedPercent;
    j["memory"] = std::move(mem);
    j["root_disk"] = diskJson(u.RootDisk);
    if (u.Disks.empty()) {
        j["disks"] = nullptr;
    } else {
        nlohmann::ordered_json disks = nlohmann::ordered_json::array();
        for (const auto& d : u.Disks) disks.push_back(diskJson(d));
        j["disks"] = std::move(disks);
    }
    // Mount points need not be UTF-8; such bytes become U+FFFD rather than an error.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// ---- log files

namespace {

// A file opened for reading that must be a regular one. Opening does not
// wait for a writer (a pipe) and never makes a terminal ours; with
// `refuseLink` a symbolic link at the name is refused too.
Result<int> openRegularFile(const std::string& path, struct stat& st, bool refuseLink = false) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (refuseLink ? O_NOFOLLOW : 0));
    if (fd < 0 && refuseLink && errno == ELOOP) return Error("read " + path + ": a symbolic link, refused");
    if (fd < 0) return Error("open " + path + ": " + errnoText(errno));
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return Error("stat " + path + ": " + errnoText(err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return Error("read " + path + ": not a regular file");
    }
    return fd;
}

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
    FdCloser(int f) : fd(f) {}
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;
};

}  // namespace

Result<std::string> readLogTail(const std::string& path, std::size_t maxBytes) {
    struct stat st {};
    auto opened = openRegularFile(path, st, true);
    if (!opened) return opened.error();
    FdCloser closer{opened.value()};
    // The size when the call began: a job may still be appending.
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t start = size > maxBytes ? size - maxBytes : 0;
    std::string text(static_cast<std::size_t>(size - start), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        ssize_t n = ::pread(closer.fd, text.data() + got, text.size() - got, static_cast<off_t>(start + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error("read " + path + ": " + errnoText(errno));
        }
        if (n == 0) break;  // the file was cut meanwhile
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    if (start > 0) {
        // Begin at a line start: drop the cut line, unless the cut fell right after a line end.
        char before = 0;
        bool atLineStart = ::pread(closer.fd, &before, 1, static_cast<off_t>(start - 1)) == 1 && before == '\n';
        if (!atLineStart) {
            if (auto lf = text.find('\n'); lf != std::string::npos) text.erase(0, lf + 1);
        }
    }
    return text;
}

Status copyRegularFile(const std::string& from, const std::string& to, mode_t mode) {
    struct stat st {};
    auto opened = openRegularFile(from, st, true);
    if (!opened) return opened.error();
    FdCloser in{opened.value()};
    int outFd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (outFd < 0) return Error("open " + to + ": " + errnoText(errno));
    FdCloser out{outFd};
    std::vector<char> buf(1 << 16);
    for (;;) {
        ssize_t n = ::read(in.fd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error("read " + from + ": " + errnoText(errno));
        }
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out.fd, buf.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return Error("write " + to + ": " + errnoText(errno));
            }
            done += w;
        }
    }
    int fd = std::exchange(out.fd, -1);
    if (::close(fd) != 0) return Error("close " + to + ": " + errnoText(errno));
    return {};
}

// ---- sudo password check

bool validateSudoPassword(const std::string& password) {
    // Fixed text: the password is never part of it. Dropping the cached
    // credentials first means an earlier success cannot let a wrong password pass.
    static const std::string kCheck =
        "sudo -k 2>/dev/null; "
        "if sudo -S -p '' -v 2>/dev/null; then echo 'Password correct'; else echo 'Password incorrect'; fi";
    auto env = childEnvironment({});
    if (!env) return false;
    ChildOptions o;
    o.program = "/bin/sh";
    o.args = {"-c", kCheck};
    o.environment = std::move(env).value();
    o.ownProcessGroup = false;
    o.stdinText = password + "\n";
    auto r = runCombinedOutput(std::move(o));
    if (!r) return false;
    return r.value().exit.success() && r.value().output.find("Password correct") != std::string::npos;
}

// ---- detached viewer

Status startDetached(const std::vector<std::string>& argv) {
    if (argv.empty()) return Error("exec: no program");
    auto env = childEnvironment({});
    if (!env) return env.error();
    ChildOptions o;
    o.program = argv[0];
    o.searchPath = true;
    o.args.assign(argv.begin() + 1, argv.end());
    o.environment = std::move(env).value();
    return ChildProcess::startDetached(std::move(o));
}

// ---- bound operations

Result<std::string> HostService::GetSystemInfo() const {
    auto u = takeSystemUsage(SystemInfoOptions{}, snapshots_);
    if (!u) return u.error();
    return systemUsageJson(u.value());
}

std::string HostService::GetOS(const std::string&) const {
    EnvironmentInfo env = ctx_.shell()->environment();
    auto upper = [](std::string s) {
        for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    return upper(env.platform) + " - " + upper(env.arch);
}

std::vector<bool> HostService::CheckFilesExist(const std::string& dir, const std::vector<std::string>& names) const {
    std::vector<bool> out;
    out.reserve(names.size());
    for (const auto& name : names) out.push_back(pathExists(joinPath(dir, name)));
    return out;
}

Status isJobFileForPage(const std::string& dir, const std::string& name, const std::string& action) {
    const std::string path = joinPath(dir, name);
    for (const auto& element : std::filesystem::path(dir))
        if (element == "..") return Error(action + " " + path + ": a path with a \"..\" element, refused");
    const std::string folder = std::filesystem::path(dir).lexically_normal().filename().string();
    std::string stem = folder;
    if (stem.empty()) stem = std::filesystem::path(dir).lexically_normal().parent_path().filename().string();
    const bool ours = !stem.empty() && isPlainPathElement(name) &&
                      (name == stem + ".log" || name == stem + "_flash.log" || name == stem + "_docker.log" ||
                       name == stem + ".json");
    if (!ours) return Error(action + " " + path + ": not a file the jobs write for the page, refused");
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};
    if (S_ISLNK(st.st_mode)) return Error(action + " " + path + ": a symbolic link, refused");
    if (!S_ISREG(st.st_mode)) return Error(action + " " + path + ": not a regular file");
    return {};
}

std::string HostService::ReadLogFile(const std::string& dir, const std::string& name) const {
    if (Status s = isJobFileForPage(dir, name); !s) return "Error reading file: " + s.error().text();
    auto text = readLogTail(joinPath(dir, name), kLogReadLimit);
    if (!text) return "Error reading file: " + text.error().text();
    return std::move(text).value();
}

Status HostService::DownloadLogFile(const std::string& dir, const std::string& name) const {
    if (Status s = isJobFileForPage(dir, name, "save"); !s) return s;
    FileDialogOptions o;
    o.title = "Save Log File";
    o.defaultFilename = name;
    auto target = ctx_.shell()->saveFileDialog(o);
    if (!target) return target.error();
    if (target.value().empty()) return {};
    return copyRegularFile(joinPath(dir, name), target.value(), 0777);
}

Status HostService::OpenLogFile(const std::string& dir, const std::string& name) const {
    if (Status s = isJobFileForPage(dir, name, "open"); !s) return s;
    std::string path = joinPath(dir, name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return Error("log file not exists: " + path);
    if (Status s = startDetached({"xdg-open", path}); !s) return Error("Unable to open file: " + s.error().text());
    return {};
}

bool HostService::ValidatePassword(const std::string& password) const { return validateSudoPassword(password); }

}  // namespace tarnwick
