#include "app/scripts.h"

#include <gtest/gtest.h>

namespace tarnwick::scripts {
namespace {

using Args = std::vector<std::string>;

TEST(ScriptArguments, EachScriptGetsItsFlagsAsSeparateArguments) {
    EXPECT_EQ(hostCapabilityDetectionArgs("/w/img", "/w/img", "m.xml"),
              (Args{"/w/img/host_capability_detection.sh", "-w", "/w/img", "-m", "m.xml"}));
    EXPECT_EQ(buildArgs("/w/img", {"m.xml", "4G", "", "", ""}),
              (Args{"/w/img/bsp_build.sh", "-m", "m.xml", "-r", "4G"}));
    EXPECT_EQ(buildArgs("/w/img", {"m.xml", "4G", "/w/img/modular.json", "tok", "/dl dir"}),
              (Args{"/w/img/bsp_build.sh", "-m", "m.xml", "-r", "4G", "-c", "/w/img/modular.json", "-k", "tok", "-d",
                    "/dl dir"}));
    EXPECT_EQ(buildArgs("/w", {"m", "r", "", "", "/dl"}), (Args{"/w/bsp_build.sh", "-m", "m", "-r", "r", "-d", "/dl"}));
    EXPECT_EQ(flashDeviceDetectionArgs("/f/img", "/f/img", "m.xml", "2G", "eMMC"),
              (Args{"/f/img/flash_device_detection.sh", "-t", "/f/img", "-m", "m.xml", "-r", "2G", "-s", "eMMC"}));
    EXPECT_EQ(flashHostStorageCapabilityArgs("/f/img", "m.xml"),
              (Args{"/f/img/flash_host_storage_capability.sh", "-m", "m.xml"}));
    EXPECT_EQ(flashArgs("/f/img", {"/f/img", "/f/img/out", "m.xml", "2G", "/dev/sdb", "flash"}),
              (Args{"/f/img/flash.sh", "-t", "/f/img", "-i", "/f/img/out", "-m", "m.xml", "-r", "2G", "-s", "/dev/sdb",
                    "-o", "flash"}));
    EXPECT_EQ(dockerContainerArgs("/w/img", "delete", "/w/img", ""),
              (Args{"/w/img/bsp_docker_container.sh", "-t", "delete", "-w", "/w/img"}));
    EXPECT_EQ(dockerContainerArgs("/w/img", "", "/w/img", "/dl"),
              (Args{"/w/img/bsp_docker_container.sh", "-t", "", "-w", "/w/img", "-d", "/dl"}));
    EXPECT_EQ(modularKernelDefaultArgs("/w", "m.xml"), (Args{"/w/modular_kernel_default_json.sh", "-m", "m.xml"}));
    EXPECT_EQ(yoctoDownloadsUrlArgs("/d", "m.xml"), (Args{"/d/yocto_downloads_url.sh", "-m", "m.xml"}));
}

TEST(ScriptArguments, CommandLineMasksTheToken) {
    auto args = buildArgs("/w", {"m.xml", "4G", "", "ghp_SECRET", ""});
    EXPECT_EQ(commandLine(args, "ghp_SECRET"), "/bin/bash /w/bsp_build.sh -m m.xml -r 4G -k xxxxxxxxxxxxxxxxxxxx");
    EXPECT_EQ(commandLine(args), "/bin/bash /w/bsp_build.sh -m m.xml -r 4G -k ghp_SECRET");
    // Wherever it appears.
    EXPECT_EQ(commandLine({"a", "pre-tok-post", "tok"}, "tok"),
              "/bin/bash a pre-xxxxxxxxxxxxxxxxxxxx-post xxxxxxxxxxxxxxxxxxxx");
}

TEST(ScriptMarkers, ProgressNumbers) {
    struct Case {
        std::string line;
        std::optional<int> build, flash;
    } cases[] = {
        {"BSP Build Progress: 42%", 42, std::nullopt},
        {"[INFO] BSP Build Progress:7% then BSP Build Progress: 9%", 7, std::nullopt},  // first match
        {"BSP Build Progress:   100% done", 100, std::nullopt},
        {"BSP Build Progress: 42 %", std::nullopt, std::nullopt},
        {"BSP Build Progress: %", std::nullopt, std::nullopt},
        {"bsp build progress: 42%", std::nullopt, std::nullopt},
        {"Flash Progress: 5%", std::nullopt, 5},
        {"Flash Progress:\t60%", std::nullopt, 60},
        {"BSP Build Progress: 99999999999999999999%", std::nullopt, std::nullopt},  // no int holds it
    };
    for (const auto& c : cases) {
        EXPECT_EQ(buildProgress(c.line), c.build) << c.line;
        EXPECT_EQ(flashProgress(c.line), c.flash) << c.line;
    }
    // A line of a mebibyte costs no backtracking.
    std::string huge(1 << 20, ' ');
    huge += "Flash Progress: 3%";
    EXPECT_EQ(flashProgress(huge), 3);
}

TEST(ScriptMarkers, ResultsImagePathAndCapabilities) {
    EXPECT_TRUE(hasSuccessMarker("x [SUCCESS] y"));
    EXPECT_FALSE(hasSuccessMarker("SUCCESS"));
    EXPECT_TRUE(hasErrorMarker("[ERROR] failed"));
    EXPECT_FALSE(hasErrorMarker("[Error] failed"));
    EXPECT_EQ(finalImagePath("[INFO] Final image generated at: /out/img.tar.gz"), "/out/img.tar.gz");
    EXPECT_EQ(finalImagePath("Final image generated at:/a b"), "/a b");
    EXPECT_EQ(finalImagePath("Final image generated at:"), "");
    EXPECT_EQ(finalImagePath("Final image at: /x"), std::nullopt);
    EXPECT_TRUE(hostCanWriteSD("[INFO] probe\n[SUCCESS][HOST SD]\n"));
    EXPECT_FALSE(hostCanWriteUSB("[SUCCESS][HOST SD]\n"));
    EXPECT_TRUE(hostCanWriteUSB("[SUCCESS][HOST USB]"));
    EXPECT_EQ(kernelDefaultJsonPath("[PATH] The kernel-default.json file at:  /w/img/kernel \r"), "/w/img/kernel");
    EXPECT_EQ(kernelDefaultJsonPath(" [PATH] The kernel-default.json file at: /x"), std::nullopt);
}

}  // namespace
}  // namespace tarnwick::scripts
