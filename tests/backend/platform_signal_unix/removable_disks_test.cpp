#include "platform_signal_unix/removable_disks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>

#include "stub_disks.h"
#include "test_support.h"
#include "utilities/paths.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::contains;
using testing::EnvOverride;
using testing::readFile;
using testing::splitLines;
using testing::TempDir;
using testing::writeFile;

constexpr std::int64_t kGiB = 1073741824;

TEST(ParseRemovableLines, TakesOnlyRemovableWholeDisksWithASize) {
    const std::string output =
        "sda disk 0 512110190592\n"      // fixed disk
        "sda1 part 0 536870912\n"        // partition
        "loop0 loop 0 4096\n"            // loop device
        "sdb disk 1 31890132172\n"       // a 29.7 GiB stick
        "sdc disk 1 0\n"                 // a card reader without a card
        "sdd disk 1 12abc\n"             // no number
        "sde disk 1 -5\n"                // negative
        "sdf disk 1 8589934592 extra\n"  // five fields
        "sdg\tdisk   1  1073741823\r\n"  // runs of white space, CR LF, just under 1 GiB
        "sdh disk 1\n"                   // three fields
        "sdb1 part 1 31889083596\n"      // partition of a removable disk
        "mmcblk0 disk 1 63864569856";    // no final line feed
    RemovableLines got = parseRemovableLines(output);
    EXPECT_FALSE(got.error);
    ASSERT_EQ(got.lines.size(), 3u);
    EXPECT_EQ(got.lines[0].name, "sdb");
    EXPECT_EQ(got.lines[0].bytes / kGiB, 29);
    EXPECT_EQ(got.lines[1].name, "sdg");
    EXPECT_EQ(got.lines[1].bytes / kGiB, 0);
    EXPECT_EQ(got.lines[2].name, "mmcblk0");
}

TEST(ParseRemovableLines, AnOverlongLineIsAnErrorWithTheDisksBeforeIt) {
    RemovableLines got = parseRemovableLines("sdb disk 1 31890132172\n" + std::string(70000, 'x') + "\nsdc disk 1 5\n");
    ASSERT_TRUE(got.error);
    ASSERT_EQ(got.lines.size(), 1u);
    EXPECT_EQ(got.lines[0].name, "sdb");
}

TEST(RemovableDisksPayload, NullWhenEmptyAndFieldOrderOtherwise) {
    EXPECT_EQ(removableDisksPayload({}), "null");
    EXPECT_EQ(removableDisksPayload({{"/dev/sdb", 29, "SanDisk", "Ultra Fit"}, {"/dev/sdc", 7, "", ""}}),
              R"([{"Device":"/dev/sdb","SizeGB":29,"Vendor":"SanDisk","Model":"Ultra Fit"},)"
              R"({"Device":"/dev/sdc","SizeGB":7,"Vendor":"","Model":""}])");
    // A descriptor that is not UTF-8 does not stop the list.
    EXPECT_TRUE(contains(removableDisksPayload({{"/dev/sdb", 1, "Bad\xff", ""}}), "\"Device\":\"/dev/sdb\""));
}

// A block-device tree shaped like sysfs: class/block/<name> links into a
// device folder, a partition is a sub-folder of its disk with a "partition"
// file, a mapper device lists what it sits on under "slaves".
struct FakeSys {
    TempDir dir;
    std::string devices() const { return dir.file("devices"); }
    std::string classBlock() const { return dir.file("class/block"); }
    std::string devBlock() const { return dir.file("dev/block"); }
    FakeSys() {
        fs::create_directories(devices());
        fs::create_directories(classBlock());
        fs::create_directories(devBlock());
    }
    void disk(const std::string& name) {
        fs::create_directories(devices() + "/" + name);
        fs::create_directory_symlink(devices() + "/" + name, classBlock() + "/" + name);
    }
    void partition(const std::string& disk, const std::string& name) {
        const std::string at = devices() + "/" + disk + "/" + name;
        fs::create_directories(at);
        writeFile(at + "/partition", "1\n");
        fs::create_directory_symlink(at, classBlock() + "/" + name);
    }
    void slave(const std::string& upper, const std::string& lower) {
        fs::create_directories(devices() + "/" + upper + "/slaves");
        fs::create_directory_symlink(classBlock() + "/" + lower, devices() + "/" + upper + "/slaves/" + lower);
    }
    // The device number of `path`'s file system points at `name`.
    void rootOn(const std::string& path, const std::string& name) {
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        fs::create_directory_symlink(classBlock() + "/" + name, devBlock() + "/" + std::to_string(major(st.st_dev)) +
                                                                    ":" + std::to_string(minor(st.st_dev)));
    }
    DiskUseSources sources(const std::string& mounts, const std::string& swaps, const std::string& root) {
        writeFile(dir.file("mounts"), mounts);
        writeFile(dir.file("swaps"), swaps);
        return {dir.file("mounts"), dir.file("swaps"), classBlock(), devBlock(), root};
    }
};

TEST(BlockDevicesInUse, PartitionsMappersSwapAndTheRootLeadToTheirDisks) {
    FakeSys sys;
    for (const char* d : {"sda", "sdb", "sdc", "sdd", "sde", "sdf", "nvme0n1", "dm-0"}) sys.disk(d);
    sys.partition("sda", "sda1");
    sys.partition("sdb", "sdb2");
    sys.partition("sdd", "sdd1");
    sys.partition("sdf", "sdf1");
    sys.partition("nvme0n1", "nvme0n1p3");
    sys.slave("dm-0", "sdb2");
    sys.rootOn(sys.dir.path(), "nvme0n1p3");
    auto src = sys.sources(
        "/dev/root / ext4 rw 0 0\n"                     // names no node: the device number decides
        "/dev/sda1 /media/usb\\040stick vfat rw 0 0\n"  // a partition of sda
        "/dev/dm-0 /home ext4 rw 0 0\n"                 // a mapper on sdb2
        "/dev/sd\\144\\061 /mnt/x ext4 rw 0 0\n"        // "sdd1" with escapes
        "tmpfs /tmp tmpfs rw 0 0\n"
        "server:/export /net nfs rw 0 0\n",
        "Filename\tType\tSize\tUsed\tPriority\n/dev/sdf1 partition 1048572 0 -2\n", sys.dir.path());
    auto inUse = blockDevicesInUse(src);
    for (const char* d : {"sda", "sda1", "sdb", "sdb2", "dm-0", "sdd", "sdd1", "sdf", "sdf1", "nvme0n1", "nvme0n1p3"})
        EXPECT_TRUE(inUse.count(d)) << d;
    for (const char* d : {"sdc", "sde"}) EXPECT_FALSE(inUse.count(d)) << d;
}

TEST(BlockDevicesInUse, TheRealRootFileSystemsDiskIsInUse) {
    struct stat st {};
    ASSERT_EQ(::stat("/", &st), 0);
    const std::string number = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    std::error_code ec;
    fs::path real = fs::canonical("/sys/dev/block/" + number, ec);
    if (ec) GTEST_SKIP() << "the root file system is on no block device here";
    auto inUse = blockDevicesInUse();
    EXPECT_TRUE(inUse.count(real.filename().string())) << real;
    // Its whole disk too, when the root is on a partition.
    if (fs::exists(real / "partition")) {
        EXPECT_TRUE(inUse.count(real.parent_path().filename().string()));
    }
}

// Stub tools on PATH in front of the real ones.
struct StubTools : ::testing::Test {
    testing::StubDisks disks;
};

// The kernel name of the disk the root file system is on, as the machine says.
std::string realRootDisk() {
    auto r = testing::runProcess({"/bin/sh", "-c", "findmnt -nvro SOURCE / | head -n1"});
    std::string source = splitLines(r.out).empty() ? "" : splitLines(r.out)[0];
    if (!source.starts_with("/dev/")) return "";
    std::error_code ec;
    fs::path real = fs::canonical("/sys/class/block/" + fs::path(fs::canonical(source, ec)).filename().string(), ec);
    if (ec) return "";
    return fs::exists(real / "partition") ? real.parent_path().filename().string() : real.filename().string();
}

TEST_F(StubTools, ListsRemovableDisksWithTheirDeviceManagerNames) {
    disks.list({"sdb disk 1 31890132172", "sdb1 part 1 31889083596", "sdc disk 1 0", "sdd disk 1 8053063680"});
    // Properties whose names share beginnings (ID_MODEL_ID before ID_MODEL,
    // ID_VENDOR_ENC before ID_VENDOR), and a name given twice.
    disks.properties("/dev/sdb", {"DEVNAME=/dev/sdb", "ID_MODEL_ID=5591", "ID_VENDOR_ENC=SanDisk\\x20",
                                  "ID_MODEL=Ultra_Fit", "ID_VENDOR=SanDisk", "ID_MODEL=second"});
    RemovableDisks got = platformGetRemovableDisks();
    ASSERT_FALSE(got.error) << got.error->text();
    ASSERT_EQ(got.disks.size(), 2u);
    EXPECT_EQ(got.disks[0], (DiskInfo{"/dev/sdb", 29, "SanDisk", "Ultra_Fit"}));
    // A failing device manager leaves the disk listed, unnamed.
    EXPECT_EQ(got.disks[1], (DiskInfo{"/dev/sdd", 7, "", ""}));
    EXPECT_EQ(getUdevProperty("/dev/sdb", "ID_MODEL"), "Ultra_Fit");
    EXPECT_EQ(getUdevProperty("/dev/sdb", "ID_VENDOR"), "SanDisk");
    EXPECT_EQ(getUdevProperty("/dev/sdb", "ID_SERIAL"), "");
    EXPECT_EQ(getUdevProperty("/dev/sdx", "ID_MODEL"), "");
}

TEST_F(StubTools, ADiskOfAMountedFileSystemIsNeverOffered) {
    // The stub calls the root file system's disk (and every disk of a mounted
    // device) removable; the machine's own mount table keeps them out.
    const std::string rootDisk = realRootDisk();
    if (rootDisk.empty()) GTEST_SKIP() << "the root file system is on no block device here";
    std::set<std::string> mountedDisks;
    for (const auto& line : splitLines(readFile("/proc/self/mounts"))) {
        const std::string source = line.substr(0, line.find(' '));
        std::error_code ec;
        fs::path dev = fs::canonical(source, ec);
        if (ec || !source.starts_with("/dev/")) continue;
        fs::path sys = fs::canonical("/sys/class/block/" + dev.filename().string(), ec);
        if (ec) continue;
        mountedDisks.insert(fs::exists(sys / "partition") ? sys.parent_path().filename().string()
                                                          : sys.filename().string());
    }
    ASSERT_TRUE(mountedDisks.count(rootDisk));
    std::vector<std::string> listing = {"sdzz disk 1 31890132172"};
    for (const auto& d : mountedDisks) listing.push_back(d + " disk 1 274877906944");
    disks.list(listing);
    RemovableDisks got = platformGetRemovableDisks();
    ASSERT_FALSE(got.error);
    ASSERT_EQ(got.disks.size(), 1u);
    EXPECT_EQ(got.disks[0].Device, "/dev/sdzz");
}

TEST_F(StubTools, AFailingOrMissingBlockDeviceToolIsTheError) {
    disks.list({"sdb disk 1 31890132172"}, 3);
    RemovableDisks failed = platformGetRemovableDisks();
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->text(), "exit status 3");
    EXPECT_TRUE(failed.disks.empty());

    EnvOverride noPath("PATH", disks.path());
    disks.removeLister();
    RemovableDisks missing = platformGetRemovableDisks();
    ASSERT_TRUE(missing.error);
    EXPECT_TRUE(contains(missing.error->text(), "\"lsblk\": executable file not found")) << missing.error->text();
}

TEST(RealBlockDeviceTool, GivesTheEmptyAnswerWithoutRemovableDisks) {
    auto own = testing::runProcess({"/bin/sh", "-c", "lsblk -nrbo NAME,TYPE,RM,SIZE"});
    if (own.exitCode != 0) GTEST_SKIP() << "lsblk does not run here: " << own.err;
    RemovableDisks got = platformGetRemovableDisks();
    ASSERT_FALSE(got.error) << got.error->text();
    bool removable = false;
    for (const auto& line : splitLines(own.out))
        removable |= contains(line, " disk 1 ") && !contains(line, " disk 1 0");
    if (removable) GTEST_SKIP() << "this machine has a removable disk";
    EXPECT_EQ(removableDisksPayload(got.disks), "null");
}

}  // namespace
}  // namespace tarnwick
