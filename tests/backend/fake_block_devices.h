#pragma once
// A block-device tree shaped like sysfs and a mount table and swap list beside
// it, for the code that decides which disks this machine uses.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform_signal_unix/removable_disks.h"
#include "test_support.h"

namespace tarnwick::testing {

// A block-device tree shaped like sysfs: class/block/<name> links into a
// device folder, a partition is a sub-folder of its disk with a "partition"
// file, a mapper device lists what it sits on under "slaves".
struct FakeSys {
    TempDir dir;
    std::string devices() const { return dir.file("devices"); }
    std::string classBlock() const { return dir.file("class/block"); }
    std::string devBlock() const { return dir.file("dev/block"); }
    FakeSys() {
        std::filesystem::create_directories(devices());
        std::filesystem::create_directories(classBlock());
        std::filesystem::create_directories(devBlock());
    }
    void disk(const std::string& name) {
        std::filesystem::create_directories(devices() + "/" + name);
        std::filesystem::create_directory_symlink(devices() + "/" + name, classBlock() + "/" + name);
    }
    void partition(const std::string& disk, const std::string& name) {
        const std::string at = devices() + "/" + disk + "/" + name;
        std::filesystem::create_directories(at);
        writeFile(at + "/partition", "1\n");
        std::filesystem::create_directory_symlink(at, classBlock() + "/" + name);
    }
    void slave(const std::string& upper, const std::string& lower) {
        std::filesystem::create_directories(devices() + "/" + upper + "/slaves");
        std::filesystem::create_directory_symlink(classBlock() + "/" + lower,
                                                  devices() + "/" + upper + "/slaves/" + lower);
    }
    // The device number of `path`'s file system points at `name`.
    void rootOn(const std::string& path, const std::string& name) {
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        std::filesystem::create_directory_symlink(
            classBlock() + "/" + name,
            devBlock() + "/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)));
    }
    DiskUseSources sources(const std::string& mounts, const std::string& swaps, const std::string& root) {
        writeFile(dir.file("mounts"), mounts);
        writeFile(dir.file("swaps"), swaps);
        return {dir.file("mounts"), dir.file("swaps"), classBlock(), devBlock(), root};
    }
};

}  // namespace tarnwick::testing
