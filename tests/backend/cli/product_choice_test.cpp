// The command line's product selection on small catalogues that show each rule.
#include "cli/product_choice.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::cli {
namespace {

using nlohmann::json;

// One platform with a locked and an open chipset, a board with two systems,
// releases out of order, and one RAM size with two storage types.
json catalogue() {
    // Each call parses the text afresh, so a test can edit its copy, as the ones for onlyLatest
    // and lockedAll do, without touching another test. Several odd entries carry an expectation of
    // their own: V1.10.0 has an empty image address, LATEST offers eMMC alone, and the manifest
    // names have four parts split by underscores. Changing one of them changes the exact texts
    // compared below.
    return json::parse(R"({
      "platform": [
        {"name": "P", "chipset": [
          {"name": "C-locked", "lock": true, "product": []},
          {"name": "C", "product": [{"name": "B", "osDistro": [
            {"name": "Yocto X", "branch": "br", "azureToken": true, "version": [
              {"name": "V1.2.0", "image": {"ramSize": [{"name": "2GB", "storage": [
                 {"type": "eMMC", "image": "http://h/a/img_emmc.tar.gz", "imageMD5": "http://h/a.md5"},
                 {"type": "SD", "image": "http://h/a/img_sd.tar.gz"}]}]},
               "bsp": {"ramSize": [{"name": "2GB", "manifestXML": "b_x_v12_2g.xml"}]}},
              {"name": "LATEST", "image": {"ramSize": [{"name": "2GB", "storage": [{"type": "eMMC", "image": "http://h/l.tar.gz"}]}]},
               "bsp": {"ramSize": [{"name": "2GB", "manifestXML": "b_x_latest_2g.xml"}]}},
              {"name": "V1.10.0", "image": {"ramSize": [{"name": "2GB", "storage": [{"type": "SD", "image": ""}]}]},
               "bsp": {"ramSize": [{"name": "2GB", "manifestXML": "b_x_v110_2g.xml"}]}}
            ]},
            {"name": "Other", "lock": true, "branch": "o"}
          ]}]}
        ]},
        {"name": "Q", "lock": true}
      ]
    })");
}

TEST(ReleaseLabels, DecorateByTheLastTwoNumbers) {
    struct Case {
        const char* name;
        const char* label;
    };
    for (const Case& c : {Case{"V2.0.0", "V2.0.0 (GA)"}, Case{"V2.1.0", "V2.1.0 (BETA)"},
                          Case{"V2.1.3", "V2.1.3 (ALPHA)"}, Case{"V2.0.10", "V2.0.10 (ALPHA)"},
                          Case{"LATEST", "LATEST"}, Case{"v2.0.0", "v2.0.0"}, Case{"V2.0", "V2.0"}}) {
        EXPECT_EQ(releaseLabel(c.name), c.label) << c.name;
        // The way back matters as much as the label, since chooseProduct takes a release typed
        // either way. A name without a decoration must come back unchanged.
        EXPECT_EQ(bareRelease(c.label), c.name) << c.label;
    }
}

TEST(ReleaseOrder, LatestFirstThenLargerNumbersFirstEqualOnesInCatalogueOrder) {
    json versions = json::parse(R"([{"name":"V1.2.0"},{"name":"V1.10.0"},{"name":"LATEST"},{"name":"V1.2"},
                                    {"name":"V1.2.0.0"},{"name":"V2.0.0"}])");
    std::vector<std::string> order;
    for (const auto& v : orderedReleases(versions)) order.push_back(v["name"]);
    EXPECT_EQ(order, (std::vector<std::string>{"LATEST", "V2.0.0", "V1.10.0", "V1.2.0", "V1.2", "V1.2.0.0"}));
}

TEST(ChooseProduct, LeftOutLevelsWithOneUsableEntryAndNamesInTheirOwnLetterCase) {
    // Platform, chipset, board and system stay unset, and each is settled because just one entry
    // at its level is not locked.
    ProductChoices c;             // the system too: the other one is locked
    c.release = "V1.2.0 (BETA)";  // the label works as well as the bare name
    c.ram = "2gb";
    c.storage = "EMMC";
    // The assertion after this call must end the test on a refusal, because the lines below read
    // value().
    auto r = chooseProduct(catalogue(), c, Flow::Download, "/ws");
    ASSERT_TRUE(r) << r.error().text();
    const ProductInfo& p = r.value().product;
    EXPECT_EQ(p.Platform, "P");     // Q is locked
    EXPECT_EQ(p.ChipSetName, "C");  // C-locked is locked
    EXPECT_EQ(p.BoardName, "B");    // the only one
    EXPECT_EQ(p.DistroVersion, "V1.2.0");
    // RAM size and storage type are matched without regard to letter case and come out in small
    // letters, although the catalogue spells them 2GB and eMMC. Chipset names are stricter: the
    // refusal cases below turn down "c" for C.
    EXPECT_EQ(p.RAMSize, "2gb");
    EXPECT_EQ(p.StorageType, "emmc");
    EXPECT_EQ(p.StorageTypeList, (std::vector<std::string>{"emmc", "sd"}));
    EXPECT_EQ(p.DownloadURL, "http://h/a/img_emmc.tar.gz");
    EXPECT_EQ(p.ChecksumURL, "http://h/a.md5");
    EXPECT_EQ(p.ManifestXML, "b_x_v12_2g.xml");
    EXPECT_EQ(p.BranchName, "br");
    EXPECT_EQ(p.Workspace, "/ws");
    // The folder name joins the chosen names and the flow with underscores. The space in the
    // system's name is kept, so the path has to be quoted wherever a shell sees it.
    EXPECT_EQ(p.BuildFolder, "P_C_B_Yocto X_V1.2.0_2gb_emmc_download");
    EXPECT_TRUE(r.value().tokenRequired);
    EXPECT_TRUE(r.value().yocto);
}

TEST(ChooseProduct, EachFlowAsksForItsOwnLevels) {
    // A build takes the first storage type on its own and never downloads.
    ProductChoices build;
    build.system = "Yocto X";
    build.release = "LATEST";
    auto b = chooseProduct(catalogue(), build, Flow::Build, "/ws");
    ASSERT_TRUE(b) << b.error().text();
    // Unlike the download folder above, a build's folder has no storage part: it goes from 2gb
    // straight to the flow's name.
    EXPECT_EQ(b.value().product.BuildFolder, "P_C_B_Yocto X_LATEST_2gb_build");
    EXPECT_EQ(b.value().product.StorageType, "emmc");
    // LATEST does have an eMMC image address in the catalogue, so the empty value comes from the
    // flow and not from missing data.
    EXPECT_EQ(b.value().product.DownloadURL, "");
    // A direct flash serves every release: "all", the manifest's third part too,
    // the image folder as its base; the release and RAM size are never asked for.
    ProductChoices direct;
    direct.system = "Yocto X";
    // A name the catalogue lacks proves the point: if this flow looked at the release at all, the
    // choice would be refused.
    direct.release = "no such release";
    auto d = chooseProduct(catalogue(), direct, Flow::DirectFlash, "/img");
    ASSERT_TRUE(d) << d.error().text();
    EXPECT_EQ(d.value().product.DistroVersion, "all");
    EXPECT_EQ(d.value().product.RAMSize, "all");
    // Split at the underscores, b_x_v12_2g.xml has v12 as its third part, and putting "all" there
    // gives this name. The manifests of the other two releases differ only in that part, so they
    // lead to the same result.
    EXPECT_EQ(d.value().product.ManifestXML, "b_x_all_2g.xml");
    // The last argument of chooseProduct lands in FlashDir for this flow and leaves Workspace
    // empty, while a download puts it in Workspace.
    EXPECT_EQ(d.value().product.FlashDir, "/img");
    EXPECT_EQ(d.value().product.Workspace, "");
    EXPECT_EQ(d.value().product.BuildFolder, "P_C_B_Yocto X_all_all");
}

TEST(ChooseProduct, RefusalsNameTheLevelAndItsValidNames) {
    struct Case {
        ProductChoices choices;
        Flow flow;
        std::string error;
    };
    // Starts from one set of choices and lets each case alter a single level, so that a refusal
    // has one cause. Platform, chipset, board and RAM size stay unset unless a case sets them.
    auto with = [](auto set) {
        ProductChoices c;
        c.system = "Yocto X";
        c.release = "V1.2.0";
        c.storage = "sd";
        set(c);
        return c;
    };
    const std::vector<Case> cases = {
        {with([](auto& c) { c.platform = "Q"; }), Flow::Download,
         "platform \"Q\" is locked; valid platforms: P (locked: Q)"},
        {with([](auto& c) { c.chipset = "c"; }), Flow::Download,
         "no chipset named \"c\" in P; valid chipsets: C (locked: C-locked)"},
        {with([](auto& c) { c.release.reset(); }), Flow::Download,
         "choose a release with --release in P / C / B / Yocto X; valid releases: V1.10.0, V1.2.0"},
        {with([](auto& c) { c.system = "Other"; }), Flow::Build,
         "system \"Other\" is locked; valid systems: Yocto X (locked: Other)"},
        // Offered, but only to build: the refusal says so and what to do instead.
        {with([](auto& c) { c.release = "LATEST"; }), Flow::Download,
         "release \"LATEST\" in P / C / B / Yocto X is build only: build it with \"tarnwick-cli build\" instead, or "
         "download another; valid releases: V1.10.0, V1.2.0"},
        {with([](auto& c) { c.release = "LATEST (build only)"; }), Flow::Download,
         "release \"LATEST (build only)\" in P / C / B / Yocto X is build only: build it with \"tarnwick-cli build\" "
         "instead, or download another; valid releases: V1.10.0, V1.2.0"},
        {with([](auto& c) { c.release.reset(); }), Flow::Build,
         "choose a release with --release in P / C / B / Yocto X; valid releases: LATEST, V1.10.0, V1.2.0"},
        {with([](auto& c) { c.storage = "usb"; }), Flow::Download,
         "no storage type named \"usb\" in P / C / B / Yocto X / V1.2.0 / 2GB; valid storage types: eMMC, SD"},
        {with([](auto& c) { c.release = "V1.10.0"; }), Flow::Download,
         "the catalogue offers no image to download for P / C / B / Yocto X / V1.10.0 / 2GB / SD"},
    };
    // The whole message is compared, so wording, order of names and the path of levels are all
    // fixed here. That path uses the catalogue's spelling, 2GB, and not the small letters that end
    // up in the product.
    for (const auto& c : cases) {
        auto r = chooseProduct(catalogue(), c.choices, c.flow, "/ws");
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error().text(), c.error);
    }
    // A system whose one release is LATEST has nothing to download, and says why.
    json onlyLatest = catalogue();
    // Locked entries count in these positions: C is the second chipset because C-locked comes
    // first.
    auto& versions = onlyLatest["platform"][0]["chipset"][1]["product"][0]["osDistro"][0]["version"];
    // json::array makes a list around a copy of the LATEST entry before the assignment replaces
    // the list it was taken from.
    versions = json::array({versions[1]});
    // Guards the position used above: if the catalogue's releases were reordered, the test would
    // stop here and not fail later with a puzzling text.
    ASSERT_EQ(versions[0]["name"], "LATEST");
    // The single release is tried both left out and named. Left out, it is not picked on its own
    // as a sole entry elsewhere would be, because a download cannot use it.
    for (const auto& [release, error] : std::vector<std::pair<std::optional<std::string>, std::string>>{
             {std::nullopt,
              "no release to download in P / C / B / Yocto X: its only release, \"LATEST\", is build only: build it "
              "with \"tarnwick-cli build\" instead"},
             {"LATEST",
              "release \"LATEST\" in P / C / B / Yocto X is build only: build it with \"tarnwick-cli build\" instead; "
              "no other release is offered"}}) {
        auto only = chooseProduct(onlyLatest, with([&](auto& c) { c.release = release; }), Flow::Download, "/ws");
        ASSERT_FALSE(only) << error;
        EXPECT_EQ(only.error().text(), error);
    }
    // The shared choices ask for SD, which LATEST does not offer, so the storage type is cleared
    // and left to the build.
    auto build =
        chooseProduct(onlyLatest, with([](auto& c) { c.release = "LATEST", c.storage.reset(); }), Flow::Build, "/ws");
    EXPECT_TRUE(build) << build.error().text();
    json lockedAll = catalogue();
    // A lock on the root outranks the levels below it: the choices are otherwise left as the
    // helper sets them, yet the refusal names no level.
    lockedAll["lock"] = true;
    auto r = chooseProduct(lockedAll, with([](auto&) {}), Flow::Download, "/ws");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "the product catalogue is locked: nothing can be chosen now");
}

TEST(CatalogueTree, MarksLockedEntriesAndShowsReleasesInOrder) {
    auto tree = catalogueTree(catalogue());
    EXPECT_EQ(catalogueText(tree),
              "P\n"
              "  C-locked (locked)\n"
              "  C\n"
              "    B\n"
              "      Yocto X\n"
              "        LATEST (build only)\n"
              "          2GB: eMMC\n"
              "        V1.10.0 (BETA)\n"
              "          2GB: SD\n"
              "        V1.2.0 (BETA)\n"
              "          2GB: eMMC, SD\n"
              "      Other (locked)\n"
              "Q (locked)\n");
    // A download never offers LATEST: the tree says so beside each release.
    std::vector<std::pair<std::string, bool>> offered;
    // The second chipset is C here too, since the tree keeps locked entries. Collecting pairs in
    // sequence checks the order of the releases along with their flags.
    for (const auto& r : tree["platforms"][0]["chipsets"][1]["boards"][0]["systems"][0]["releases"])
        offered.emplace_back(r["name"].get<std::string>(), r["download"].get<bool>());
    // V1.10.0 counts as a download even though its image address is empty. The flag only sets
    // build-only releases apart; the missing image is refused later, by chooseProduct.
    EXPECT_EQ(offered,
              (std::vector<std::pair<std::string, bool>>{{"LATEST", false}, {"V1.10.0", true}, {"V1.2.0", true}}));
}

}  // namespace
}  // namespace tarnwick::cli
