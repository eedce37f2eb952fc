#pragma once
// Removable whole disks as flash targets: the block-device tool's list,
// filtered to removable disks with a size, named by the device manager, and
// never a disk this machine is using (one that holds a mounted file system or
// active swap, or the root file system's disk), whatever the tool says of it.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "utilities/result.h"

namespace tarnwick {

struct DiskInfo {
    std::string Device;       // "/dev/" and the kernel name
    std::int64_t SizeGB = 0;  // bytes / 2^30, rounded down
    std::string Vendor;       // ID_VENDOR or ""
    std::string Model;        // ID_MODEL or ""

    bool operator==(const DiskInfo&) const = default;
};
// {"Device":…,"SizeGB":…,"Vendor":…,"Model":…}, in that order.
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

// The value of `key` in `udevadm info --query=property --name=DEVICE`: the rest
// of the first line that begins with the key and "="; "" when there is none or
// the tool fails.
std::string getUdevProperty(const std::string& device, const std::string& key);

// The removable disks in the tool's order, without the disks in use. A tool
// that cannot run or fails is the error; a read error comes with the disks
// found before it.
struct RemovableDisks {
    std::vector<DiskInfo> disks;
    std::optional<Error> error;
};
RemovableDisks platformGetRemovableDisks();

}  // namespace tarnwick
