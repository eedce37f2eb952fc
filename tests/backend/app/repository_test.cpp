#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "remote_fixture.h"
#include "utilities/files.h"

namespace tarnwick {
namespace {

using namespace tarnwick::testing;
namespace fs = std::filesystem;

using Repository = RemoteFixture;

TEST_F(Repository, AddressesEncodeEveryInsertedValue) {
    auto app = makeApp();
    const std::string items = demo.base() + "/QOR-Linux/QOR_Linux_Tarnwick/_apis/git/repositories/";
    EXPECT_EQ(app->repository().azureFileUrl("Aster", "/flash.sh", "aster_as7_yocto"),
              items + "Aster/items?path=/flash.sh&version=aster_as7_yocto&api-version=7.1-preview.1");
    // A slash is escaped in the repository name, which is one path segment, but kept in the file
    // path. In the branch, an unescaped & would start a new parameter and # would end the query,
    // so fix&x=1 y#z has to become fix%26x%3D1%20y%23z.
    EXPECT_EQ(app->repository().azureFileUrl("A/B", "/dir/a&b c.sh", "fix&x=1 y#z"),
              items + "A%2FB/items?path=/dir/a%26b%20c.sh&version=fix%26x%3D1%20y%23z&api-version=7.1-preview.1");
    EXPECT_EQ(app->repository().azureTreeUrl("Birch", "feature/x&y"),
              items +
                  "Birch/items?scopePath=/&recursionLevel=Full&versionDescriptor.version=feature/x%26y"
                  "&api-version=7.1-preview.1");
}

TEST_F(Repository, BranchWithAmpersandAndBlankReachesTheServiceIntact) {
    const std::string branch = "feat&debug=1 x";
    serveFile("Aster", branch, "/odd name&.sh", "echo odd\n");
    auto app = makeApp();
    TempDir dir;
    Status s = app->repository().DownloadAzureFile("Aster", "/odd name&.sh", branch, dir.path(), "odd.sh");
    ASSERT_TRUE(s.ok()) << s.error().text();
    EXPECT_EQ(readFile(dir.file("odd.sh")), "echo odd\n");
    auto requests = demo.requests("items");
    ASSERT_EQ(requests.size(), 1u);
    // The simulator reports parameters after decoding, so equality with the raw branch shows that
    // it was encoded exactly once: &debug=1 did not become a parameter of its own.
    EXPECT_EQ(requests[0]["params"]["version"], branch);
    EXPECT_EQ(requests[0]["params"]["path"], "/odd name&.sh");
}

TEST_F(Repository, FetchAzureFileChoosesTheApplicationBranch) {
    for (bool develop : {false, true}) {
        // The shell and the simulator outlive the App of the first pass. Clearing the recorded
        // requests lets the count of one hold in both passes, and back() picks the newest info
        // line.
        demo.reset();
        auto app = makeApp({.develop = develop});
        auto text = app->repository().FetchAzureFile("QOR_Linux_Tarnwick", "/gui_setting.json");
        ASSERT_TRUE(text.ok()) << text.error().text();
        auto requests = demo.requests("items");
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0]["params"]["version"], develop ? "main_develop" : "main");
        EXPECT_EQ(shell->infoLines().back(),
                  "fetching file: " + app->repository().azureFileUrl("QOR_Linux_Tarnwick", "/gui_setting.json",
                                                                     develop ? "main_develop" : "main"));
    }
}

TEST_F(Repository, WholeTreeListing) {
    auto app = makeApp();
    auto listing = app->repository().FetchAzureRepoFileList("Aster", "aster_as7_yocto");
    ASSERT_TRUE(listing.ok()) << listing.error().text();
    auto doc = nlohmann::json::parse(listing.value());
    ASSERT_TRUE(doc["value"].is_array());
    bool sawFlash = false;
    for (const auto& item : doc["value"]) sawFlash |= item["path"] == "/flash.sh";
    EXPECT_TRUE(sawFlash);
    EXPECT_EQ(shell->infoLines().back(),
              "fetching file: " + app->repository().azureTreeUrl("Aster", "aster_as7_yocto"));

    // For a listing the error holds the bare status, without the response body that
    // DownloadAzureFile adds.
    auto missing = app->repository().FetchAzureRepoFileList("Aster", "no_such_branch");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text(), "bad status code: 404");
}

TEST_F(Repository, DownloadWritesTheFileAndItsFolders) {
    // A script runs later with the sudo password: nobody else may change it, whatever the mask.
    UmaskOverride noMask(0);
    auto app = makeApp();
    TempDir ws;
    std::string dir = ws.file("image/scripts");
    ::testing::internal::CaptureStdout();
    Status s = app->repository().DownloadAzureFile("Aster", "/flash.sh", "aster_as7_yocto", dir, "flash.sh");
    std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(s.ok()) << s.error().text();
    std::string url = app->repository().azureFileUrl("Aster", "/flash.sh", "aster_as7_yocto");
    EXPECT_EQ(out, "=========================\n" + url + "\n=========================\n");
    EXPECT_EQ(readFile(dir + "/flash.sh"), served("Aster", "aster_as7_yocto", "/flash.sh"));
    // With the mask at zero the bits are exactly those the code asked for, so 0755 proves that
    // group and others lack write access by the code's own choice.
    EXPECT_EQ(permissionBits(dir + "/flash.sh"), 0755u);

    // A second download replaces the earlier file.
    serveFile("Aster", "aster_as7_yocto", "/flash.sh", "new");
    ASSERT_TRUE(app->repository().DownloadAzureFile("Aster", "/flash.sh", "aster_as7_yocto", dir, "flash.sh").ok());
    EXPECT_EQ(readFile(dir + "/flash.sh"), "new");
}

TEST_F(Repository, EmptyProductBranchInDevelopAsksForUnderscoreDevelop) {
    auto app = makeApp({.develop = true});
    TempDir ws;
    std::string dir = ws.file("never-created");
    // branchFor appends the suffix even to an empty product branch, giving _develop, a branch the
    // simulator answers with 404.
    Status s = app->repository().DownloadAzureFile("Aster", "/flash.sh", app->context().branchFor(""), dir, "flash.sh");
    ASSERT_FALSE(s.ok());
    auto requests = demo.requests("items");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["params"]["version"], "_develop");
    EXPECT_EQ(s.error().text().rfind("request failed. status: 404, body: {", 0), 0u) << s.error().text();
    auto body = nlohmann::json::parse(s.error().text().substr(s.error().text().find("body: ") + 6));
    EXPECT_TRUE(body["message"].is_string());
    // The folder is made after a good response, so a refused request leaves no trace on disk.
    EXPECT_FALSE(fs::exists(dir));
}

TEST_F(Repository, DownloadErrors) {
    auto down = makeApp({.down = true});
    TempDir ws;
    Status s = down->repository().DownloadAzureFile("Aster", "/flash.sh", "aster_as7_yocto", ws.file("x"), "flash.sh");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text().rfind("failed to perform HTTP request: ", 0), 0u) << s.error().text();
    EXPECT_FALSE(fs::exists(ws.file("x")));

    auto app = makeApp();
    // The connection breaks part way through the answer, once. The failure then falls in reading
    // the body, not in the request, and the folder is still not created because the body is read
    // in full first.
    demo.fault({{"match", "flash.sh"}, {"drop_after", 5}, {"times", 1}});
    s = app->repository().DownloadAzureFile("Aster", "/flash.sh", "aster_as7_yocto", ws.file("y"), "flash.sh");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text().rfind("failed to read response body: ", 0), 0u) << s.error().text();
    EXPECT_FALSE(fs::exists(ws.file("y")));

    // A plain file in place of a parent folder makes the create step fail.
    writeFile(ws.file("file"), "");
    s = app->repository().DownloadAzureFile("Aster", "/flash.sh", "aster_as7_yocto", ws.file("file/sub"), "flash.sh");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text().rfind("failed to create directory: ", 0), 0u) << s.error().text();
    // A directory that already has the target's name lets the folder step pass and makes the write
    // itself fail.
    fs::create_directory(ws.file("taken"));
    fs::create_directory(ws.file("taken/flash.sh"));
    s = app->repository().DownloadAzureFile("Aster", "/flash.sh", "aster_as7_yocto", ws.file("taken"), "flash.sh");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text().rfind("failed to write file: ", 0), 0u) << s.error().text();
}

// A script that came shorter or longer than its answer announced is not the
// script: it fails the download and the one there stays whole.
TEST_F(Repository, AScriptNotAsLongAsAnnouncedLeavesTheEarlierOne) {
    auto app = makeApp();
    TempDir ws;
    const std::string whole = served("Aster", "aster_as7_yocto", "/flash.sh");
    const auto size = static_cast<std::int64_t>(whole.size());
    for (const std::int64_t announced : {size / 2, size + 10}) {
        SCOPED_TRACE("announced " + std::to_string(announced) + " of " + std::to_string(size));
        ::testing::internal::CaptureStdout();
        ASSERT_TRUE(
            app->repository().DownloadAzureFile("Aster", "/flash.sh", "aster_as7_yocto", ws.path(), "flash.sh"));
        demo.fault({{"match", "flash.sh"}, {"length", announced}, {"times", 1}});
        Status s = app->repository().DownloadAzureFile("Aster", "/flash.sh", "aster_as7_yocto", ws.path(), "flash.sh");
        ::testing::internal::GetCapturedStdout();
        ASSERT_FALSE(s.ok());
        EXPECT_TRUE(s.error().text().starts_with("failed to read response body: ")) << s.error().text();
        EXPECT_TRUE(s.error().text().ends_with("where the answer announced " + std::to_string(announced)))
            << s.error().text();
        EXPECT_EQ(readFile(ws.file("flash.sh")), whole);
    }
}

// Every repository request ends when the service accepts and then says nothing.
TEST_F(Repository, StalledServiceEndsEveryRequest) {
    // With hang the failure comes before a usable response, with stall_after while the body is
    // read. DownloadAzureFile words the two differently, which the conditional prefix below
    // checks.
    for (const nlohmann::json& fault : {nlohmann::json{{"hang", true}}, nlohmann::json{{"stall_after", 2}}}) {
        demo.reset();
        auto f = fault;
        f["match"] = "items";
        demo.fault(f);
        // Under the default limits these waits would last a minute apiece; the short ones end a
        // request after about two seconds of silence.
        auto app = makeApp({.limits = quickStallLimits()});
        TempDir ws;

        auto file = app->repository().FetchAzureFile("QOR_Linux_Tarnwick", "/gui_setting.json");
        ASSERT_FALSE(file.ok());
        EXPECT_TRUE(contains(file.error().text(), "Operation too slow")) << file.error().text();
        auto tree = app->repository().FetchAzureRepoFileList("Aster", "aster_as7_yocto");
        ASSERT_FALSE(tree.ok());
        EXPECT_TRUE(contains(tree.error().text(), "Operation too slow")) << tree.error().text();
        ::testing::internal::CaptureStdout();
        Status s = app->repository().DownloadAzureFile("Aster", "/flash.sh", "aster_as7_yocto", ws.path(), "flash.sh");
        ::testing::internal::GetCapturedStdout();
        ASSERT_FALSE(s.ok());
        EXPECT_TRUE(s.error().text().starts_with(fault.contains("hang") ? "failed to perform HTTP request: "
                                                                        : "failed to read response body: "))
            << s.error().text();
        EXPECT_TRUE(contains(s.error().text(), "Operation too slow")) << s.error().text();
        EXPECT_FALSE(fs::exists(ws.file("flash.sh")));
        // The lookup gives a plain bool, so a stalled service reads the same as a file that is not
        // there.
        EXPECT_FALSE(app->repository().QueryModularKernelDefaultJson("Aster", "aster_as7_yocto"));
    }
}

TEST_F(Repository, QueryAzureFileAndModuleDefaults) {
    auto app = makeApp();
    EXPECT_TRUE(app->repository().QueryAzureFile("Aster", "/flash.sh", "aster_as7_yocto"));
    EXPECT_FALSE(app->repository().QueryAzureFile("Aster", "/nothing.sh", "aster_as7_yocto"));
    EXPECT_TRUE(app->repository().QueryModularKernelDefaultJson("Aster", "aster_as7_yocto"));
    EXPECT_FALSE(app->repository().QueryModularKernelDefaultJson("Aster", "aster_as7_debian12"));
    EXPECT_FALSE(app->repository().QueryModularKernelDefaultJson("Birch", "birch_br2_ubuntu"));
    auto lookups = demo.requests("modular_kernel_default_json");
    // The filter matches the script's name, so the two QueryAzureFile calls above are left out:
    // three lookups, three requests.
    ASSERT_EQ(lookups.size(), 3u);
    EXPECT_EQ(lookups[0]["params"]["path"], "/modular_kernel_default_json.sh");

    // In develop the branch looked at carries the suffix.
    auto develop = makeApp({.develop = true});
    // Birch has the script on birch_br2_ubuntu_develop but not on birch_br2_ubuntu, so the same
    // arguments that gave false above give true here.
    EXPECT_TRUE(develop->repository().QueryModularKernelDefaultJson("Birch", "birch_br2_ubuntu"));
    EXPECT_EQ(demo.requests("modular_kernel_default_json").back()["params"]["version"], "birch_br2_ubuntu_develop");

    auto down = makeApp({.down = true});
    EXPECT_FALSE(down->repository().QueryAzureFile("Aster", "/flash.sh", "aster_as7_yocto"));
    EXPECT_FALSE(down->repository().QueryModularKernelDefaultJson("Aster", "aster_as7_yocto"));
}

}  // namespace
}  // namespace tarnwick
