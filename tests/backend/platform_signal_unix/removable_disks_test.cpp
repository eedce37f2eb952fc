/*
 * Checks how removable disks are found, described and accepted or refused as flash targets. The
 * parser, the JSON payload and the set of disks in use are tested alone first, on literal text and
 * on a fake sysfs tree with its own mount and swap tables. The fixtures then put stub tools on the
 * path, so one call runs a listing through parsing, the in-use filter and the property lookup. A
 * few tests read the machine they run on instead, and skip when it has nothing suitable to show.
 */
#include "platform_signal_unix/removable_disks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>

#include "fake_block_devices.h"
#include "stub_disks.h"
#include "test_support.h"
#include "utilities/paths.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::contains;
using testing::EnvOverride;
using testing::FakeSys;
using testing::readFile;
using testing::splitLines;
using testing::TempDir;
using testing::writeFile;

// Sizes are divided by this as integers, so they round down: 31890132172 bytes are about 29.7 GiB
// and count as 29.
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
    // Only sdb, sdg and mmcblk0 pass every rule: type disk, removable flag 1, exactly four fields
    // and a size that is a number above zero.
    ASSERT_EQ(got.lines.size(), 3u);
    EXPECT_EQ(got.lines[0].name, "sdb");
    EXPECT_EQ(got.lines[0].bytes / kGiB, 29);
    EXPECT_EQ(got.lines[1].name, "sdg");
    // A disk under 1 GiB is still listed. Its size of 1073741823 bytes is one short of a GiB, so
    // the division gives 0, which must not be mistaken for an empty reader.
    EXPECT_EQ(got.lines[1].bytes / kGiB, 0);
    EXPECT_EQ(got.lines[2].name, "mmcblk0");
}

TEST(ParseRemovableLines, AnOverlongLineIsAnErrorWithTheDisksBeforeIt) {
    // The sdc line after the long one is valid by itself, yet it must not appear: parsing stops at
    // the overlong line and keeps what it had.
    RemovableLines got = parseRemovableLines("sdb disk 1 31890132172\n" + std::string(70000, 'x') + "\nsdc disk 1 5\n");
    ASSERT_TRUE(got.error);
    ASSERT_EQ(got.lines.size(), 1u);
    EXPECT_EQ(got.lines[0].name, "sdb");
}

TEST(RemovableDisksPayload, NullWhenEmptyAndFieldOrderOtherwise) {
    // An empty list is the JSON value null, not an empty array, so whoever reads the payload has
    // to accept both null and an array.
    EXPECT_EQ(removableDisksPayload({}), "null");
    // The last member of each disk holds its mounted file systems. While it is empty the
    // MountPoints key is left out altogether, as the expected text shows.
    EXPECT_EQ(removableDisksPayload({{"/dev/sdb", 29, "SanDisk", "Ultra Fit", {}}, {"/dev/sdc", 7, "", "", {}}}),
              R"([{"Device":"/dev/sdb","SizeGB":29,"Vendor":"SanDisk","Model":"Ultra Fit"},)"
              R"({"Device":"/dev/sdc","SizeGB":7,"Vendor":"","Model":""}])");
    // A descriptor that is not UTF-8 does not stop the list.
    EXPECT_TRUE(contains(removableDisksPayload({{"/dev/sdb", 1, "Bad\xff", "", {}}}), "\"Device\":\"/dev/sdb\""));
}

// A used node has to mark itself and everything beneath it. For example /home is on dm-0, whose
// slave is sdb2, a partition of sdb, so all three names belong in the set.
TEST(BlockDevicesInUse, PartitionsMappersSwapAndTheRootLeadToTheirDisks) {
    FakeSys sys;
    for (const char* d : {"sda", "sdb", "sdc", "sdd", "sde", "sdf", "nvme0n1", "dm-0"}) sys.disk(d);
    sys.partition("sda", "sda1");
    sys.partition("sdb", "sdb2");
    sys.partition("sdd", "sdd1");
    sys.partition("sdf", "sdf1");
    sys.partition("nvme0n1", "nvme0n1p3");
    sys.slave("dm-0", "sdb2");
    // Gives the fake root folder the device number of nvme0n1p3, the only trace that leads to that
    // disk, as no line of the mount table names it.
    sys.rootOn(sys.dir.path(), "nvme0n1p3");
    // Mount tables write special characters as a backslash and three octal digits: 144 is the
    // letter d and 061 the digit 1, so the escaped source has to be decoded before it can match a
    // kernel name.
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
    // These two exist in the fake tree but nothing uses them, which catches a result that simply
    // names every disk.
    for (const char* d : {"sdc", "sde"}) EXPECT_FALSE(inUse.count(d)) << d;
}

TEST(BlockDevicesInUse, TheRealRootFileSystemsDiskIsInUse) {
    struct stat st {};
    ASSERT_EQ(::stat("/", &st), 0);
    // The directory /sys/dev/block names its links by major and minor number, for example 8:1, so
    // the number from stat is enough to find the kernel's device.
    const std::string number = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    std::error_code ec;
    // Resolving the link gives the device's own directory, whose last part is the kernel name. The
    // lookup fails for a root on an overlay or a memory file system, and the test is then skipped.
    fs::path real = fs::canonical("/sys/dev/block/" + number, ec);
    if (ec) GTEST_SKIP() << "the root file system is on no block device here";
    // Without arguments the function reads the machine's real tables, not a fake tree.
    auto inUse = blockDevicesInUse();
    EXPECT_TRUE(inUse.count(real.filename().string())) << real;
    // Its whole disk too, when the root is on a partition.
    if (fs::exists(real / "partition")) {
        // Only a partition's sysfs directory holds a file named partition, and that directory sits
        // inside the one of its disk, so the parent's name is the whole disk.
        EXPECT_TRUE(inUse.count(real.parent_path().filename().string()));
    }
}

// Stub tools on PATH in front of the real ones.
struct StubTools : ::testing::Test {
    // GoogleTest builds the fixture anew for each test, so no listing or property carries over
    // from one test to the next.
    testing::StubDisks disks;
};

// The kernel name of the disk the root file system is on, as the machine says.
std::string realRootDisk() {
    // The options drop the heading and any bracketed subvolume after the device. A source that is
    // not under /dev, such as an overlay, makes the function return an empty string, which its
    // caller takes as a reason to skip.
    auto r = testing::runProcess({"/bin/sh", "-c", "findmnt -nvro SOURCE / | head -n1"});
    std::string source = splitLines(r.out).empty() ? "" : splitLines(r.out)[0];
    if (!source.starts_with("/dev/")) return "";
    std::error_code ec;
    // The source may be a link such as one under /dev/mapper, while sysfs goes by kernel names, so
    // the link is followed first.
    fs::path real = fs::canonical("/sys/class/block/" + fs::path(fs::canonical(source, ec)).filename().string(), ec);
    if (ec) return "";
    // A partition yields its parent disk. A mapper has no partition file and is returned under its
    // own dm name.
    return fs::exists(real / "partition") ? real.parent_path().filename().string() : real.filename().string();
}

TEST_F(StubTools, ListsRemovableDisksWithTheirDeviceManagerNames) {
    // Of these four lines only sdb and sdd can be listed: sdb1 is a partition and sdc has size 0.
    disks.list({"sdb disk 1 31890132172", "sdb1 part 1 31889083596", "sdc disk 1 0", "sdd disk 1 8053063680"});
    // Properties whose names share beginnings (ID_MODEL_ID before ID_MODEL,
    // ID_VENDOR_ENC before ID_VENDOR), and a name given twice.
    disks.properties("/dev/sdb", {"DEVNAME=/dev/sdb", "ID_MODEL_ID=5591", "ID_VENDOR_ENC=SanDisk\\x20",
                                  "ID_MODEL=Ultra_Fit", "ID_VENDOR=SanDisk", "ID_MODEL=second"});
    RemovableDisks got = platformGetRemovableDisks();
    ASSERT_FALSE(got.error) << got.error->text();
    ASSERT_EQ(got.disks.size(), 2u);
    // The first ID_MODEL line wins over the later one with the value second, and the underscore in
    // the name is kept as it is.
    EXPECT_EQ(got.disks[0], (DiskInfo{"/dev/sdb", 29, "SanDisk", "Ultra_Fit", {}}));
    // A failing device manager leaves the disk listed, unnamed.
    EXPECT_EQ(got.disks[1], (DiskInfo{"/dev/sdd", 7, "", "", {}}));
    EXPECT_EQ(getUdevProperty("/dev/sdb", "ID_MODEL"), "Ultra_Fit");
    EXPECT_EQ(getUdevProperty("/dev/sdb", "ID_VENDOR"), "SanDisk");
    // A property that is not there and a device without any properties both read as an empty
    // string, not as an error.
    EXPECT_EQ(getUdevProperty("/dev/sdb", "ID_SERIAL"), "");
    EXPECT_EQ(getUdevProperty("/dev/sdx", "ID_MODEL"), "");
}

TEST_F(StubTools, TheDiskOfTheRootFileSystemIsNeverOffered) {
    // The stub calls the root file system's disk removable; the machine's own
    // state keeps it out.
    const std::string rootDisk = realRootDisk();
    if (rootDisk.empty()) GTEST_SKIP() << "the root file system is on no block device here";
    // The made-up sdzz is there as a control: it must stay in the list, so an empty answer cannot
    // pass for a correct refusal.
    disks.list({"sdzz disk 1 31890132172", rootDisk + " disk 1 274877906944"});
    RemovableDisks got = platformGetRemovableDisks();
    ASSERT_FALSE(got.error);
    ASSERT_EQ(got.disks.size(), 1u);
    EXPECT_EQ(got.disks[0].Device, "/dev/sdzz");
    // Leaving the disk out of the list is not enough, since a caller can pass any device name. The
    // check before flashing has to refuse it by itself, with its own reason.
    auto refused = currentRemovableDisk("/dev/" + rootDisk);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(contains(refused.error().text(), "holds the running system")) << refused.error().text();
}

// Disks as a desktop leaves them: a stick whose two partitions it mounted, an
// empty card, an encrypted stick opened and mounted, and disks of the running
// system in each way one can hold it. The tool calls them all removable.
struct MachineDisks : StubTools {
    FakeSys sys;
    DiskUseSources src;
    void SetUp() override {
        // Each disk stands for one case: sda holds /usr, sdb is the mounted stick, sdc is unused,
        // sdd holds swap, sde the boot files, sdf is /home without a partition, sdg lies under the
        // mapper dm-0, and nvme0n1 holds the root.
        for (const char* d : {"sda", "sdb", "sdc", "sdd", "sde", "sdf", "sdg", "dm-0", "nvme0n1"}) sys.disk(d);
        sys.partition("sda", "sda1");
        sys.partition("sdb", "sdb1");
        sys.partition("sdb", "sdb2");
        sys.partition("sdd", "sdd1");
        sys.partition("sde", "sde1");
        sys.partition("sdg", "sdg1");
        sys.slave("dm-0", "sdg1");
        sys.partition("nvme0n1", "nvme0n1p2");
        sys.rootOn(sys.dir.path(), "nvme0n1p2");
        src = sys.sources(
            "/dev/root / ext4 rw 0 0\n"  // by the device number: nvme0n1
            "/dev/sda1 /usr ext4 rw 0 0\n"
            "/dev/sdb1 /media/u/BOOT vfat rw 0 0\n"
            "/dev/sdb2 /media/u/root\\040fs ext4 rw 0 0\n"
            "/dev/sde1 /boot/efi vfat rw 0 0\n"
            "/dev/sdf /home ext4 rw 0 0\n"
            "/dev/dm-0 /media/u/secret ext4 rw 0 0\n"
            "tmpfs /media/u/ram tmpfs rw 0 0\n",
            "Filename\tType\tSize\tUsed\tPriority\n/dev/sdd1 partition 1048572 0 -2\n", sys.dir.path());
        std::vector<std::string> listing;
        // All of them carry the removable flag, system disks too, so only the mount and swap
        // tables can keep a disk out of the result.
        for (const char* d : {"nvme0n1", "sda", "sdb", "sdc", "sdd", "sde", "sdf", "sdg"})
            listing.push_back(std::string(d) + " disk 1 31890132172");
        listing.push_back("sdb1 part 1 1000000");
        listing.push_back("loop0 loop 0 1000000");
        disks.list(listing);
        // Only sdb gets properties, which is why the other disks are expected with an empty vendor
        // and model.
        disks.properties("/dev/sdb", {"ID_VENDOR=SanDisk", "ID_MODEL=Ultra_Fit"});
    }
};

TEST_F(MachineDisks, MountedDisksAreOfferedWithTheirMountPointsAndSystemDisksNever) {
    RemovableDisks got = platformGetRemovableDisks(src);
    ASSERT_FALSE(got.error) << got.error->text();
    // Disks come in the order of the listing, with mount points decoded. For sdg the mounted
    // device is /dev/dm-0, not the partition below it, because that is the node the mount table
    // names.
    std::vector<DiskInfo> want = {
        {"/dev/sdb", 29, "SanDisk", "Ultra_Fit", {{"/dev/sdb1", "/media/u/BOOT"}, {"/dev/sdb2", "/media/u/root fs"}}},
        {"/dev/sdc", 29, "", "", {}},
        {"/dev/sdg", 29, "", "", {{"/dev/dm-0", "/media/u/secret"}}},
    };
    EXPECT_EQ(got.disks, want);
    EXPECT_TRUE(contains(removableDisksPayload(got.disks),
                         R"("Model":"Ultra_Fit","MountPoints":["/media/u/BOOT","/media/u/root fs"]})"))
        << removableDisksPayload(got.disks);
}

TEST_F(MachineDisks, AFlashTargetIsCheckedAgainstTheDiskListOfThisMoment) {
    // One text serves every system use, so the cases differ only in how the disk was found to be
    // in use.
    const std::string system = "holds the running system (/, /boot, /home or swap)";
    const std::string notDisk = "is not a removable whole disk";
    struct Case {
        std::string device, error;  // "" : taken
    } cases[] = {
        {"/dev/sdb", ""},
        {"/dev/sdc", ""},
        {"/dev/sdg", ""},
        {"/dev/nvme0n1", system},  // the root file system's disk
        {"/dev/nvme0n1p2", system},
        {"/dev/sda", system},   // /usr
        {"/dev/sdd", system},   // swap
        {"/dev/sde", system},   // /boot/efi
        {"/dev/sdf", system},   // /home on the whole disk
        {"/dev/vda", notDisk},  // not listed: a fixed disk
        {"/dev/loop0", notDisk},
        {"/dev/sdb1", notDisk},  // a loop device, a partition
        {"/dev/../dev/sdb", notDisk},
        {"sdb", notDisk},
        {"", notDisk},
    };
    // The system check has to come before the list check: /dev/nvme0n1p2 is not in the listing,
    // yet its error names the running system. The name is compared as given, so a path that merely
    // resolves to /dev/sdb is refused.
    for (const auto& c : cases) {
        auto got = currentRemovableDisk(c.device, src);
        if (c.error.empty()) {
            ASSERT_TRUE(got) << c.device << ": " << got.error().text();
            EXPECT_EQ(got.value().Device, c.device);
        } else {
            ASSERT_FALSE(got) << c.device;
            // The device is repeated unchanged in the message. For an empty name this leaves two
            // spaces in a row after the word target.
            EXPECT_EQ(got.error().text(), "flash target " + c.device + " " + c.error);
        }
    }
    auto sdb = currentRemovableDisk("/dev/sdb", src);
    ASSERT_TRUE(sdb);
    EXPECT_EQ(sdb.value().Mounted,
              (std::vector<MountedFileSystem>{{"/dev/sdb1", "/media/u/BOOT"}, {"/dev/sdb2", "/media/u/root fs"}}));

    // The second argument is the tool's exit status. The same disk was accepted a moment ago, so
    // this shows that the list is read again for each check and that a failed read refuses the
    // target.
    disks.list({}, 5);
    auto failed = currentRemovableDisk("/dev/sdb", src);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "flash target /dev/sdb: cannot read the disk list: exit status 5");
}

TEST_F(StubTools, AFailingOrMissingBlockDeviceToolIsTheError) {
    // The stub prints a valid disk and then fails. The exit status decides, so the printed line
    // must not reach the result.
    disks.list({"sdb disk 1 31890132172"}, 3);
    RemovableDisks failed = platformGetRemovableDisks();
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->text(), "exit status 3");
    EXPECT_TRUE(failed.disks.empty());

    // The path is cut down to the stub folder, otherwise the machine's own tool would be found
    // once the stub is removed.
    EnvOverride noPath("PATH", disks.path());
    disks.removeLister();
    RemovableDisks missing = platformGetRemovableDisks();
    ASSERT_TRUE(missing.error);
    EXPECT_TRUE(contains(missing.error->text(), "\"lsblk\": executable file not found")) << missing.error->text();
}

TEST(RealBlockDeviceTool, GivesTheEmptyAnswerWithoutRemovableDisks) {
    // The tool is first run directly, both to learn whether it works here and to know what the
    // answer should be.
    auto own = testing::runProcess({"/bin/sh", "-c", "lsblk -nrbo NAME,TYPE,RM,SIZE"});
    if (own.exitCode != 0) GTEST_SKIP() << "lsblk does not run here: " << own.err;
    RemovableDisks got = platformGetRemovableDisks();
    ASSERT_FALSE(got.error) << got.error->text();
    bool removable = false;
    // A removable disk of size 0 is an empty reader and does not count, in line with the parser's
    // own rule.
    for (const auto& line : splitLines(own.out))
        removable |= contains(line, " disk 1 ") && !contains(line, " disk 1 0");
    if (removable) GTEST_SKIP() << "this machine has a removable disk";
    EXPECT_EQ(removableDisksPayload(got.disks), "null");
}

}  // namespace
}  // namespace tarnwick
