#pragma once
// Removable whole disks as flash targets: the block-device tool's list,
// filtered to removable disks with a size, named by the device manager, with
// the file systems the desktop mounted from them, and never a disk that holds
// the running system (the root, /boot, /home, /usr or /var file system, or
// active swap), whatever the tool says of it.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "utilities/result.h"

namespace tarnwick {

// A file system mounted from a disk: the device it is mounted from (a
// partition, the disk itself or a mapper on it) and where.
struct MountedFileSystem {
    std::string device;
    std::string mountPoint;

    bool operator==(const MountedFileSystem&) const = default;
};

struct DiskInfo {
    std::string Device;       // "/dev/" and the kernel name
    std::int64_t SizeGB = 0;  // bytes / 2^30, rounded down
    std::string Vendor;       // ID_VENDOR or ""
    std::string Model;        // ID_MODEL or ""
    // What is mounted from the disk, in the mount table's order; the flash job
    // unmounts it before it writes.
    std::vector<MountedFileSystem> Mounted;

    bool operator==(const DiskInfo&) const = default;
};
// {"Device":…,"SizeGB":…,"Vendor":…,"Model":…}, in that order, and
// "MountPoints" (the mount points of `Mounted`) when something is mounted.
void to_json(nlohmann::ordered_json& j, const DiskInfo& d);

// The page's payload: the JSON list, or "null" when no disk qualifies.
std::string removableDisksPayload(const std::vector<DiskInfo>& disks);

// One whole removable disk of the tool's output.
struct RemovableLine {
    std::string name;  // kernel name
    std::int64_t bytes = 0;
};
// The lines of `lsblk -nrbo NAME,TYPE,RM,SIZE` taken as removable disks:
// exactly four fields, "disk", removable "1", a decimal size above 0. A line
// longer than 64 KiB is an error, returned with the lines taken before it.
struct RemovableLines {
    std::vector<RemovableLine> lines;
    std::optional<Error> error;
};
RemovableLines parseRemovableLines(std::string_view output);

// Where the machine's own state is read; tests point these at a fixture tree.
struct DiskUseSources {
    std::string mounts = "/proc/self/mounts";
    std::string swaps = "/proc/swaps";
    std::string sysClassBlock = "/sys/class/block";
    std::string sysDevBlock = "/sys/dev/block";
    std::string root = "/";
};
// Kernel names of the block devices this machine uses, with every disk below
// them: the sources of mounted file systems and active swap, the device of the
// root file system, their whole disks (a partition's parent) and the devices
// under device-mapper or RAID devices (their "slaves").
std::set<std::string> blockDevicesInUse(const DiskUseSources& sources = {});

// How this machine uses its block devices, for choosing flash targets.
struct DiskUse {
    // Kernel names that hold the running system, with every device below
    // them: file systems mounted at the system's own places (see
    // isSystemMountPoint), active swap and the root file system's device.
    std::set<std::string> system;
    // Per kernel name (a disk and every device between it and a mount), what
    // is mounted from it.
    std::map<std::string, std::vector<MountedFileSystem>> mounted;
};
DiskUse diskUse(const DiskUseSources& sources = {});
// "/", "/boot", "/home", "/usr", "/var" and what lies below /boot.
bool isSystemMountPoint(std::string_view mountPoint);

// The value of `key` in `udevadm info --query=property --name=DEVICE`: the rest
// of the first line that begins with the key and "="; "" when there is none or
// the tool fails.
std::string getUdevProperty(const std::string& device, const std::string& key);

// The removable disks in the tool's order, without the disks of the running
// system, each with what is mounted from it. A tool that cannot run or fails is
// the error; a read error comes with the disks found before it.
struct RemovableDisks {
    std::vector<DiskInfo> disks;
    std::optional<Error> error;
};
RemovableDisks platformGetRemovableDisks(const DiskUseSources& sources = {});

// Reads the disk list again for a flash to `device` (a "/dev/..." path): the
// disk, with what is mounted from it, when it is at this moment a removable
// whole disk of the tool's list that does not hold the running system; else the
// error saying which of these it is not. Vendor and model are not looked up.
Result<DiskInfo> currentRemovableDisk(const std::string& device, const DiskUseSources& sources = {});

// Unmounts what is mounted from `disk` (its `Mounted`, the last mounted first):
// with `udisksctl unmount` when it is on PATH and succeeds, else with `umount`
// through `sudo -S`, the password on standard input only. Afterwards the mount
// table must show nothing of the disk; else the error names what stayed.
Status unmountDisk(const DiskInfo& disk, const std::string& password, const DiskUseSources& sources = {});

}  // namespace tarnwick
