#pragma once
// Host queries: the usage snapshot of the dashboard, the sudo password check,
// and starting the desktop's viewer. HostService's operations are thin callers
// of these; the sources are parameters so fixtures can stand in for the host.
#include <sys/statvfs.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/context.h"
#include "utilities/result.h"

namespace tarnwick {

struct MemoryUsage {
    std::uint64_t Total = 0;
    std::uint64_t Used = 0;
    std::uint64_t Free = 0;
    std::uint64_t Available = 0;
    double UsedPercent = 0;
};

struct DiskUsage {
    std::string Mountpoint;
    std::string Fstype;
    std::uint64_t Total = 0;
    std::uint64_t Used = 0;
    std::uint64_t Free = 0;
    double UsedPercent = 0;
};

struct SystemUsage {
    std::string Timestamp;
    double CPUPercent = 0;
    MemoryUsage Memory;
    DiskUsage RootDisk;
    std::vector<DiskUsage> Disks;
};

// Cumulative CPU time of all processors, in clock ticks.
struct CpuTimes {
    std::uint64_t busy = 0;
    std::uint64_t total = 0;
};

struct MountEntry {
    std::string device;
    std::string mountpoint;
    std::string fstype;
};

// Reads the usage of a mounted file system; returns 0 or an errno value.
using StatfsFunc = std::function<int(const std::string& path, struct statvfs& out)>;

struct SystemInfoOptions {
    std::string procStat = "/proc/stat";
    std::string meminfo = "/proc/meminfo";
    std::string mounts = "/proc/self/mounts";
    std::chrono::milliseconds cpuSample{500};
    // Bound on the whole snapshot: a hung network mount must not pile up polls.
    std::chrono::milliseconds timeLimit{3000};
    StatfsFunc statfs;  // empty: the real statvfs
};

Result<CpuTimes> readCpuTimes(const std::string& procStat);
// Percent of the interval the processors were busy; 0 when no time passed.
double cpuPercentBetween(const CpuTimes& before, const CpuTimes& after);
Result<MemoryUsage> readMemoryUsage(const std::string& meminfo);
// Every mounted file system in table order, virtual ones included.
Result<std::vector<MountEntry>> readMountTable(const std::string& mounts);
// The dashboard leaves out virtual file systems and snap packages.
bool isSkippedMount(const MountEntry& entry);
DiskUsage diskUsageFrom(const std::string& mountpoint, const std::string& fstype, const struct statvfs& st);

// Lets at most one snapshot worker run at a time. A worker stuck past its
// caller's time limit (a statvfs on a hung network mount) keeps the gate until
// it ends; meanwhile every call fails at once with the deadline error of the
// step it is stuck in, instead of leaving one more blocked thread per poll.
// Calls that overlap a worker still within its time limit share its snapshot.
class SnapshotGate;
std::shared_ptr<SnapshotGate> makeSnapshotGate();

// One snapshot through `gate`; on failure the first failing step's message
// ("cpu.Percent: ..."). Without a gate the call has a worker of its own.
Result<SystemUsage> takeSystemUsage(const SystemInfoOptions& options, const std::shared_ptr<SnapshotGate>& gate = {});
// The snapshot's JSON text, keys in their fixed order.
std::string systemUsageJson(const SystemUsage& usage);

// What `ReadLogFile` reads at most: the page shows a log's last lines only.
inline constexpr std::size_t kLogReadLimit = std::size_t{4} << 20;

// Whether `name` in `dir` is one of the files the jobs write for the page in
// their image folder `dir` (FOLDER.log, FOLDER_flash.log, FOLDER_docker.log,
// the image path file FOLDER.json), with no ".." element in `dir`, and at that
// path a regular file, not a symbolic link (a missing file passes: each caller
// words that in its own way). The error, beginning with `action` and the path,
// says what was refused. ReadLogFile, DownloadLogFile and OpenLogFile reach
// nothing else: the page names the file, and the viewer that OpenLogFile starts
// would run a desktop entry or a script it was pointed at.
Status isJobFileForPage(const std::string& dir, const std::string& name, const std::string& action = "read");

// A log file's text: refused when it is a symbolic link or not a regular file
// (a device or a pipe never ends); of a file larger than `maxBytes`, the last `maxBytes`
// from the first line start among them (all of them when they hold no line end).
Result<std::string> readLogTail(const std::string& path, std::size_t maxBytes);

// Copies the regular file `from` (not a symbolic link) whole to `to` (replaced,
// created with `mode` less the mask), piece by piece; `to` is not touched when
// `from` cannot be read.
Status copyRegularFile(const std::string& from, const std::string& to, mode_t mode);

// Whether sudo accepts `password` for the user running this process. The
// password reaches sudo only on its standard input.
bool validateSudoPassword(const std::string& password);

// Starts `argv` (looked up on PATH) without a shell and without waiting; the
// child is reaped in the background so it never lingers as a zombie.
Status startDetached(const std::vector<std::string>& argv);

// Host queries and the job log files, for the page.
class HostService {
public:
    explicit HostService(const AppContext& ctx) : ctx_(ctx), snapshots_(makeSnapshotGate()) {}

    // ---- operations
    Result<std::string> GetSystemInfo() const;
    std::string GetOS(const std::string& ignored) const;
    std::vector<bool> CheckFilesExist(const std::string& dir, const std::vector<std::string>& names) const;
    std::string ReadLogFile(const std::string& dir, const std::string& name) const;
    Status DownloadLogFile(const std::string& dir, const std::string& name) const;
    Status OpenLogFile(const std::string& dir, const std::string& name) const;
    bool ValidatePassword(const std::string& password) const;

private:
    const AppContext& ctx_;
    // At most one snapshot worker at a time, across every GetSystemInfo call.
    const std::shared_ptr<SnapshotGate> snapshots_;
};

}  // namespace tarnwick
