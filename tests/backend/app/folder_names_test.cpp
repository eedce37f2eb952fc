// Image folder names that do not name one entry of their base, against every
// operation that makes the base joined with the name its place of work: each
// is refused with the same error before anything is fetched, made or run.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "app/build_fixture.h"
#include "bindings/operations.h"
#include "utilities/paths.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::writeFile;

TEST(FolderInside, JoinsOnlyOnePlainNameInsideItsBase) {
    EXPECT_EQ(folderInside("/ws", "buildFolder", "IMG_Yocto 4.0_2gb").value(), "/ws/IMG_Yocto 4.0_2gb");
    EXPECT_EQ(folderInside("/ws/", "buildFolder", "a..b").value(), "/ws/a..b");
    EXPECT_EQ(folderInside("/", "buildFolder", ".hidden").value(), "/.hidden");
    EXPECT_EQ(folderInside("rel/ws", "buildFolder", "x").value(), "rel/ws/x");
    EXPECT_EQ(folderInside("", "buildFolder", "x").value(), "x");
    EXPECT_EQ(folderInside("/ws", "buildFolder", std::string(255, 'n')).value(), "/ws/" + std::string(255, 'n'));

    struct Case {
        std::string name, shown;
    } cases[] = {
        {"", R"("")"},
        {".", R"(".")"},
        {"..", R"("..")"},
        {"/../../x", R"("/../../x")"},
        {"../x", R"("../x")"},
        {"a/b", R"("a/b")"},
        {"/abs", R"("/abs")"},
        {std::string("x\0y", 3), R"("x\u0000y")"},
        {"x\ny", R"("x\ny")"},
        {"x\ry", R"("x\ry")"},
        {std::string(256, 'n'), "\"" + std::string(200, 'n') + "\"... (256 bytes)"},
        {std::string(5000, 'n'), "\"" + std::string(200, 'n') + "\"... (5000 bytes)"},
    };
    for (const auto& c : cases) {
        auto r = folderInside("/ws", "buildFolder", c.name);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().text(), "invalid image folder name: buildFolder " + c.shown);
    }
}

// Every path under `root`, as it stands.
std::set<std::string> tree(const std::string& root) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) out.insert(e.path().string());
    return out;
}

struct FolderNames : testing::BuildFixture {
    // The base lies a few levels down, so that names climbing out of it still
    // land inside this test's own folder, where a stray write shows.
    testing::TempDir root;
    std::string base = root.file("l1/l2/l3/base");

    void SetUp() override {
        BuildFixture::SetUp();
        fs::create_directories(base);
        writeFile(root.file("l1/l2/keep.txt"), "mine");
    }
};

TEST_F(FolderNames, EveryOperationOnAFolderRefusesANameThatLeavesItsBase) {
    const std::vector<std::string> hostile = {"/../../x",
                                              "../x",
                                              "..",
                                              ".",
                                              "",
                                              "a/../../x",
                                              root.file("abs"),
                                              std::string("x\0y", 3),
                                              "x\ny",
                                              std::string(5000, 'a'),
                                              "../../../../../x",
                                              "x/"};
    // Each operation with the product's folder name in its place: the arguments
    // before and after the product, and whether the refusal is a rejection or
    // the error field of the result.
    struct Operation {
        const char* name;
        json before, after;
        const char* errorField = nullptr;
    };
    const std::vector<Operation> operations = {
        {"BuildImage", {"P", "L", "pw", "token"}, json::array()},
        {"BuildDetection", {"L"}, json::array(), "error"},
        {"SaveModularSetting", {R"({"a":{}})"}, json::array()},
        {"GetModularSetting", json::array(), json::array()},
        {"GetDefaultModularSetting", json::array(), json::array()},
        {"FlashImage", {"P", "L", "/img.wic", "pw"}, {"", "download+flash"}},
        {"FlashImage", {"P", "L", "/img.wic", "pw"}, {"/dev/sdz", "flash"}},
        {"FlashHostCapability", json::array(), {"flash"}, "error"},
        {"FlashHostCapability", json::array(), {"download+flash"}, "error"},
        {"FlashDetection", {"E"}, {"flash"}},
        {"DownloadImage", {"P", "L", "a.tar.gz", "a.check", true, "pw"}, json::array()},
        {"ExecuteOpenDockerCommand", {"L", "pw"}, {"background"}},
    };
    auto refusal = [](const Operation& op, const Result<json>& r) -> std::string {
        if (!op.errorField) return r ? "(accepted)" : r.error().text();
        if (!r) return "(rejected: " + r.error().text() + ")";
        json value = r.value().is_string() ? json::parse(r.value().get<std::string>()) : r.value();
        return value.value(op.errorField, std::string("(no error)"));
    };

    auto app = makeBuildApp();
    const auto before = tree(root.path());
    for (const auto& name : hostile) {
        ProductInfo p = product(base);
        p.FlashDir = base;
        p.BuildFolder = name;
        p.DownloadURL = demo.base() + "/blob/test/archive/1000.tar.gz";
        const json productJson = productInfoToJson(p);
        const auto check = folderInside(base, "buildFolder", name);
        ASSERT_FALSE(check) << "accepted: " << check.value();
        const std::string shown = check.error().text();
        ASSERT_TRUE(shown.starts_with("invalid image folder name: buildFolder \"")) << shown;
        for (const auto& op : operations) {
            json args = op.before;
            args.push_back(productJson);
            for (const auto& a : op.after) args.push_back(a);
            auto answer = bindings::dispatch(*app, op.name, args);
            EXPECT_EQ(refusal(op, answer), op.name == std::string("FlashHostCapability") ? "Error: " + shown : shown)
                << op.name << " with " << json(name).dump(-1, ' ', false, json::error_handler_t::replace).substr(0, 80);
        }
    }
    // Nothing made, fetched or run: the folders are as they were and no
    // request reached the services (no script, no usage event).
    EXPECT_EQ(tree(root.path()), before);
    EXPECT_EQ(testing::readFile(root.file("l1/l2/keep.txt")), "mine");
    EXPECT_TRUE(demo.requests().empty()) << demo.requests().front().dump();
}

}  // namespace
}  // namespace tarnwick
