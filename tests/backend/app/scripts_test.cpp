#include "app/scripts.h"

#include <gtest/gtest.h>

#include "app/build.h"

namespace tarnwick::scripts {
namespace {

using Args = std::vector<std::string>;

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

TEST(ScriptMarkers, AProgressLabelIsTakenLiterally) {
    const ProgressMarker marker("Step [2/3] (check) Progress:");
    struct Case {
        std::string line;
        std::optional<int> want;
    } cases[] = {
        {"Step [2/3] (check) Progress: 5%", 5},
        {"[INFO] Step [2/3] (check) Progress:\t12% left", 12},
        {"Step 2 (check) Progress: 5%", std::nullopt},    // no character class
        {"Step [2/3] check Progress: 5%", std::nullopt},  // no group
        {"Step [2/3] (check) Progress: x then Step [2/3] (check) Progress: 8%", 8},
    };
    for (const auto& c : cases) EXPECT_EQ(marker(c.line), c.want) << c.line;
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
