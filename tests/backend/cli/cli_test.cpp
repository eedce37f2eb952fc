// The command line end to end: the built tarnwick-cli run as a child process
// against the loopback simulator, with its own store, a stub lsblk where a
// removable disk cannot exist, and real signals.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "app/image_records.h"
#include "app/images.h"
#include "demo_services.h"
#include "docker_engine.h"
#include "sqlite3/db.h"
#include "stub_disks.h"
#include "test_support.h"
#include "utilities/uuid.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace tarnwick::testing;
using nlohmann::json;
using Args = std::vector<std::string>;

constexpr const char* kPassword = "Pw-cli-7fQ2-secret";
constexpr const char* kToken = "tok-cli-9Zx1-secret";

// The simulator's Yocto product with two storage types (the board AS7-EVK is the
// chipset's only unlocked one, so it may be left out).
const std::vector<std::string> kYoctoSd = {"--platform",          "Aster",     "--chipset", "AS7",   "--system",
                                           "Yocto 4.0 Kirkstone", "--release", "V1.10.0",   "--ram", "2gb",
                                           "--storage",           "sd"};
const std::string kYoctoSdFolder = "Aster_AS7_AS7-EVK_Yocto 4.0 Kirkstone_V1.10.0_2gb_sd_download";
// The same product to build (the folder ends in "_build").
const std::vector<std::string> kYoctoBuild = {"--platform",          "Aster",     "--chipset", "AS7",   "--system",
                                              "Yocto 4.0 Kirkstone", "--release", "V1.10.0",   "--ram", "2GB"};
// A product whose host can write removable disks; its only storage type may be left out.
const std::vector<std::string> kUbuntu = {"--platform", "Birch",    "--board",
                                          "BR2-Mini",   "--system", "Ubuntu 22.04 Desktop"};

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Every process whose environment holds `marker`.
std::vector<int> processesMarked(const std::string& marker) {
    std::vector<int> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string env = readFile(e.path().string() + "/environ");
        if (contains(env, marker)) out.push_back(std::stoi(name));
    }
    return out;
}

struct Cli : ::testing::Test {
    DemoServices& demo = DemoServices::shared();
    TempDir userData, work;
    // Marks every process of this test's runs (children inherit it).
    const std::string marker = "TARNWICK_CLI_TEST_RUN=" + newUUIDv4();
    std::map<std::string, std::string> extraEnv;

    void SetUp() override { demo.reset(); }

    std::map<std::string, std::string> environment() const {
        std::map<std::string, std::string> env{
            {"BSP_USER_DATA", userData.path()},      {"BSP_DIR", TARNWICK_BUILD_DIR},
            {"TARNWICK_DEVOPS_URL", demo.base()},    {"TARNWICK_UPDATE_STORE_URL", demo.base() + "/update"},
            {"TARNWICK_ANALYTICS_URL", demo.base()}, {"TARNWICK_DEMO_PACE", "0"}};
        env[marker.substr(0, marker.find('='))] = marker.substr(marker.find('=') + 1);
        for (const auto& [k, v] : extraEnv) env[k] = v;
        return env;
    }
    // The command run with no controlling terminal, as on a build server.
    ProcessResult cli(const std::vector<std::string>& args, const std::string& stdinText = "") {
        return runProcess(std::vector<std::string>{"/usr/bin/setsid", "-w", TARNWICK_CLI_BINARY} + args, environment(),
                          work.path(), stdinText);
    }

    json record(const std::string& name) const {
        store::DB db(userData.file("tarnwick.db"), TARNWICK_BUILD_DIR);
        db.Initial();
        auto text = bspImage(db, name);
        if (!text) return nullptr;
        return json::parse(text.value(), nullptr, false);
    }

    static std::vector<json> jsonLines(const std::string& out) {
        std::vector<json> lines;
        for (const auto& l : splitLines(out)) {
            auto doc = json::parse(l, nullptr, false);
            EXPECT_TRUE(doc.is_object()) << "not a JSON object: " << l;
            lines.push_back(doc);
        }
        return lines;
    }

    // The secret is in no output, no file under the folders, and not in the store.
    void expectNowhere(const std::string& secret, const std::vector<ProcessResult>& runs,
                       const std::vector<std::string>& folders) {
        for (const auto& r : runs) {
            EXPECT_FALSE(contains(r.out, secret)) << "standard output";
            EXPECT_FALSE(contains(r.err, secret)) << "standard error";
        }
        for (const auto& folder : folders) {
            for (const auto& e : fs::recursive_directory_iterator(folder)) {
                if (!e.is_regular_file()) continue;
                EXPECT_FALSE(contains(readFile(e.path().string()), secret)) << e.path();
            }
        }
    }
};

TEST_F(Cli, ProductsListsTheCatalogueAsTheSelectionOffersIt) {
    auto text = cli({"products"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_TRUE(contains(text.out, "Dune (locked)\n"));
    EXPECT_TRUE(contains(text.out, "    AS7-SOM (locked)\n"));
    EXPECT_TRUE(contains(text.out, "        V1.10.0 (BETA)\n          2GB: eMMC, SD\n"));

    auto js = cli({"--json", "products"});
    ASSERT_EQ(js.exitCode, 0) << js.err;
    // Standard output holds the tree and nothing of the start-up's own lines.
    auto lines = jsonLines(js.out);
    ASSERT_EQ(lines.size(), 1u) << js.out;
    const json& tree = lines[0];
    EXPECT_EQ(tree["platforms"][0]["name"], "Dune");
    EXPECT_EQ(tree["platforms"][0]["locked"], true);
    const json& aster = tree["platforms"][1];
    ASSERT_EQ(aster["name"], "Aster");
    EXPECT_EQ(aster["chipsets"][0]["boards"][1]["name"], "AS7-SOM");
    EXPECT_EQ(aster["chipsets"][0]["boards"][1]["locked"], true);
    std::vector<std::string> releases;
    for (const auto& r : aster["chipsets"][0]["boards"][0]["systems"][0]["releases"]) releases.push_back(r["label"]);
    // "LATEST" first, then the larger numbers first (V1.10.0 above V1.2.3), not document order.
    EXPECT_EQ(releases, (std::vector<std::string>{"LATEST", "V1.10.0 (BETA)", "V1.2.3 (ALPHA)", "V1.0.0 (GA)"}));
}

// A download never offers "LATEST": the listing says so, in the text and in the JSON.
TEST_F(Cli, ProductsMarkTheLatestReleaseAsOneNoDownloadOffers) {
    auto text = cli({"products"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_TRUE(contains(text.out, "        LATEST (build only)\n")) << text.out;
    EXPECT_FALSE(contains(text.out, "V1.10.0 (BETA) (build only)")) << text.out;
    size_t marked = 0;
    for (const auto& l : splitLines(text.out)) marked += contains(l, "(build only)");
    auto js = cli({"--json", "products"});
    ASSERT_EQ(js.exitCode, 0) << js.err;
    const json tree = jsonLines(js.out).at(0);
    size_t latest = 0, releases = 0;
    for (const auto& p : tree["platforms"])
        for (const auto& c : p["chipsets"])
            for (const auto& b : c["boards"])
                for (const auto& sys : b["systems"])
                    for (const auto& r : sys["releases"]) {
                        ++releases;
                        ASSERT_TRUE(r.contains("download")) << r.dump();
                        EXPECT_EQ(r["download"], r["name"] != "LATEST") << r.dump();
                        latest += r["name"] == "LATEST";
                    }
    EXPECT_GT(latest, 0u);
    EXPECT_GT(releases, latest);
    EXPECT_EQ(marked, latest) << "one text mark per LATEST release";
    // What the listing says holds: a download of it is refused.
    auto refused =
        cli(Args{"download", "--workspace", work.path(), "--platform", "Aster", "--chipset", "AS7", "--system",
                 "Yocto 4.0 Kirkstone", "--release", "LATEST", "--ram", "2gb", "--storage", "sd"});
    EXPECT_EQ(refused.exitCode, 2) << refused.err;
    EXPECT_TRUE(contains(refused.err, "is build only: build it with \"tarnwick-cli build\" instead")) << refused.err;
}

// The table lines up whatever the names' lengths: every column starts where its
// heading does, and every name is shown whole (it is what `log NAME` takes).
TEST_F(Cli, JobsTableColumnsFitTheLongestNames) {
    ASSERT_EQ(cli({"jobs"}).exitCode, 0);  // the store made and migrated
    const std::vector<std::string> names = {
        "A_B_C_short_download",
        "Aster_AS7_AS7-EVK_Yocto 4.0 Kirkstone_V1.10.0_2gb_sd_download",
        "Birch_BR2_BR2-Mini_Ubuntu 22.04 Desktop "
        "Ünicode-long-long-long-long-long-long-long-long-long-name_V3.0.0_1gb_sd"
        "_download",
        std::string(150, 'x') + "_build",
    };
    {
        store::DB db(userData.file("tarnwick.db"), TARNWICK_BUILD_DIR);
        db.Initial();
        for (size_t i = 0; i < names.size(); ++i) {
            ProductInfo p;
            p.BuildFolder = names[i];
            p.Workspace = work.path();
            const bool build = names[i].ends_with("_build");
            ASSERT_TRUE(UpdateBspImageTable(db, build ? "build" : "download", 100, i == 1 ? 40 : 100,
                                            i == 1 ? "Processing" : "Success", "", p)
                            .ok());
            // The start's marker check makes the others "(incomplete)", which lengthens their names.
            if (i != 1) writeFile(work.file(names[i] + ".check"), names[i] + "\n");
        }
    }
    auto r = cli({"jobs"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto lines = splitLines(r.out);
    ASSERT_EQ(lines.size(), names.size() + 1) << r.out;
    // A line's cells (split at two or more blanks: names hold single ones) and
    // the character column each starts at.
    struct Cell {
        std::string text;
        size_t column;
    };
    auto cellsOf = [](const std::string& line) {
        std::vector<Cell> cells;
        size_t columns = 0, i = 0;
        while (i < line.size()) {
            size_t end = line.find("  ", i);
            if (end == std::string::npos) end = line.size();
            cells.push_back({line.substr(i, end - i), columns});
            for (size_t k = i; k < end; ++k) columns += (static_cast<unsigned char>(line[k]) & 0xC0) != 0x80;
            i = line.find_first_not_of(' ', end);
            if (i == std::string::npos) break;
            columns += i - end;
        }
        return cells;
    };
    const auto heading = cellsOf(lines[0]);
    ASSERT_EQ(heading.size(), 5u) << lines[0];
    EXPECT_EQ(heading[0].text, "NAME");
    EXPECT_EQ(heading[4].text, "UPDATED");
    std::vector<std::string> shown;
    for (size_t i = 1; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        const auto cells = cellsOf(lines[i]);
        ASSERT_EQ(cells.size(), heading.size());
        shown.push_back(cells[0].text);
        for (size_t c = 0; c < cells.size(); ++c) EXPECT_EQ(cells[c].column, heading[c].column) << heading[c].text;
    }
    // Every name whole, none cut.
    std::sort(shown.begin(), shown.end());
    std::vector<std::string> expected = names;
    expected[1] += " (incomplete)";
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(shown, expected);
}

TEST_F(Cli, DownloadRunsToCompletionWithTheMarkerAndTheRecordTheDashboardReads) {
    auto r =
        cli(Args{"download", "--workspace", work.path(), "--password-stdin"} + kYoctoSd, std::string(kPassword) + "\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string folder = work.file(kYoctoSdFolder);
    EXPECT_EQ(readFile(folder + ".check"), "as7-evk_V1.10.0_2gb_sd.tar.gz\n");
    EXPECT_TRUE(fs::exists(folder + "/as7-evk_V1.10.0_2gb_sd.tar.gz"));
    json rec = record(kYoctoSdFolder);
    ASSERT_TRUE(rec.is_object());
    EXPECT_EQ(rec["result"], "Success");
    EXPECT_EQ(rec["source"], "download");
    EXPECT_EQ(rec["progress"], 100);
    EXPECT_EQ(rec["workspace"], work.path());
    // Not a terminal: plain progress lines, ending at 100 %; the job log on standard error.
    EXPECT_TRUE(contains(r.out, "download 100%")) << r.out;
    EXPECT_FALSE(contains(r.out, "\r"));
    EXPECT_TRUE(contains(r.err, "[SUCCESS] Write check file success.")) << r.err;

    // The window's history, and the job's log.
    auto jobs = cli({"--json", "jobs"});
    ASSERT_EQ(jobs.exitCode, 0) << jobs.err;
    auto rows = jsonLines(jobs.out);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["unique_name"], kYoctoSdFolder);
    EXPECT_EQ(rows[0]["result"], "Success");
    auto log = cli({"log", kYoctoSdFolder});
    ASSERT_EQ(log.exitCode, 0) << log.err;
    EXPECT_EQ(log.out, readFile(folder + "/" + kYoctoSdFolder + ".log"));
    EXPECT_TRUE(contains(log.out, "[INFO] MD5 check passed"));

    // A complete image is not fetched again unless asked to.
    const size_t gets = demo.requests("\\.tar\\.gz$").size();
    auto done = cli(Args{"download", "--workspace", work.path()} + kYoctoSd);
    EXPECT_EQ(done.exitCode, 0) << done.err;
    EXPECT_TRUE(contains(done.err, kYoctoSdFolder + " is already complete")) << done.err;
    EXPECT_EQ(demo.requests("\\.tar\\.gz$").size(), gets);

    // Again with --json: one object per event, the page's records, and the end.
    auto js = cli(
        Args{"--json", "download", "--again", "--workspace", work.path(), "--password-env", "CLI_PW"} + kYoctoSd, "");
    ASSERT_EQ(js.exitCode, 2) << "the variable is not set";
    extraEnv["CLI_PW"] = kPassword;
    js = cli(Args{"--json", "download", "--again", "--workspace", work.path(), "--password-env", "CLI_PW"} + kYoctoSd);
    ASSERT_EQ(js.exitCode, 0) << js.err;
    auto events = jsonLines(js.out);
    ASSERT_GE(events.size(), 3u);
    bool sawPercent100 = false, sawLog = false;
    for (const auto& e : events) {
        if (e["type"] == "progress") {
            EXPECT_EQ(e["event"], "DOWNLOAD_STREAM_" + kYoctoSdFolder);
            sawPercent100 = sawPercent100 || e["record"]["percent"] == 100;
        }
        if (e["type"] == "log") sawLog = sawLog || contains(e["text"].get<std::string>(), "[INFO] MD5 check passed");
    }
    EXPECT_TRUE(sawPercent100);
    EXPECT_TRUE(sawLog);
    EXPECT_EQ(events.back(), (json{{"type", "end"}, {"result", "success"}, {"exit", 0}}));
    expectNowhere(kPassword, {r, js, log, jobs}, {work.path(), userData.path()});
}

TEST_F(Cli, OnATerminalOneProgressLineIsRedrawnInPlace) {
    // `script` runs the command on a terminal of its own (both its outputs on it).
    std::string command = "exec '" + std::string(TARNWICK_CLI_BINARY) + "' download --workspace '" + work.path() + "'";
    for (const auto& a : kYoctoSd) command += " '" + a + "'";
    auto r = runProcess({"/usr/bin/script", "-q", "-e", "-c", command, "/dev/null"}, environment(), work.path());
    ASSERT_EQ(r.exitCode, 0) << r.out;
    // Each new state of the line is drawn over the last one.
    EXPECT_TRUE(contains(r.out, "\r\x1b[Kdownload 100%")) << r.out;
    size_t redraws = 0;
    for (size_t at = r.out.find("\r\x1b[Kdownload "); at != std::string::npos;
         at = r.out.find("\r\x1b[Kdownload ", at + 1))
        ++redraws;
    EXPECT_GE(redraws, 3u) << r.out;
    EXPECT_TRUE(contains(r.out, "[SUCCESS] Write check file success.")) << r.out;
    EXPECT_TRUE(fs::exists(work.file(kYoctoSdFolder + ".check")));
}

TEST_F(Cli, ANameThatMatchesNothingIsAUsageErrorListingTheLevelsNames) {
    struct Case {
        std::vector<std::string> product;
        std::string said;
    };
    const std::vector<Case> cases = {
        {{"--platform", "Nope"},
         "no platform named \"Nope\" in the catalogue; valid platforms: Aster, Birch, Cobalt "
         "(locked: Dune)"},
        {{"--platform", "Dune"}, "platform \"Dune\" is locked; valid platforms: Aster, Birch, Cobalt (locked: Dune)"},
        {{"--platform", "aster"}, "no platform named \"aster\""},  // exact down to the system
        {{"--platform", "Aster", "--chipset", "AS9"}, "chipset \"AS9\" is locked; valid chipsets: AS7 (locked: AS9)"},
        {{"--platform", "Aster", "--chipset", "AS7"},
         "choose a system with --system in Aster / AS7 / AS7-EVK; valid "
         "systems: Yocto 4.0 Kirkstone, Debian 12"},
        // A download offers no "LATEST", and the refusal says why.
        {{"--platform", "Aster", "--chipset", "AS7", "--system", "Yocto 4.0 Kirkstone", "--release", "LATEST"},
         "release \"LATEST\" in Aster / AS7 / AS7-EVK / Yocto 4.0 Kirkstone is build only: build it with "
         "\"tarnwick-cli build\" instead, or download another; valid releases: V1.10.0, V1.2.3, V1.0.0"},
        {{"--platform", "Aster", "--chipset", "AS7", "--system", "Yocto 4.0 Kirkstone", "--release", "V1.10.0", "--ram",
          "16GB"},
         "valid RAM sizes: 2GB, 4GB"},
        {{"--platform", "Cobalt"}, "no system is available in Cobalt / CB1 / CB1-Gateway (all locked)"},
    };
    for (const auto& c : cases) {
        auto r = cli(Args{"download", "--workspace", work.path()} + c.product);
        EXPECT_EQ(r.exitCode, 2) << c.said;
        EXPECT_TRUE(contains(r.err, c.said)) << r.err;
    }
    // Nothing was started: no folder in the workspace, no record.
    EXPECT_TRUE(fs::is_empty(work.path()));
    auto jobs = cli({"--json", "jobs"});
    EXPECT_EQ(jobs.out, "");
}

// A stub lsblk and udevadm that names /dev/sdb, and a folder standing for /dev
// that the simulated flash script writes into.
struct CliFlash : Cli {
    StubDisks stubs;
    TempDir disks, image;
    void SetUp() override {
        Cli::SetUp();
        stubs.properties("/dev/sdb", {"ID_VENDOR=Kingston", "ID_MODEL=DataTraveler"});
        writeFile(disks.file("sdb"), "");
        writeFile(image.file("boot.img"), "the-image-bytes");
        extraEnv["TARNWICK_DEMO_DISKS"] = disks.path();
        extraEnv["TARNWICK_DEMO_RECORD"] = work.file("scripts.jsonl");
    }
    bool flashScriptRan() const { return contains(readFile(work.file("scripts.jsonl")), "\"script\":\"flash.sh\""); }
};

TEST_F(CliFlash, WritesTheImageToARemovableDiskWithYes) {
    stubs.list({"sdb disk 1 31890132172"});
    // Without --yes and without a terminal to ask on, nothing is written.
    auto asked =
        cli(Args{"flash", "--image", image.path(), "--disk", "/dev/sdb", "--password-stdin"} + kUbuntu, "pw\n");
    EXPECT_EQ(asked.exitCode, 2);
    EXPECT_TRUE(contains(asked.err, "give --yes to write /dev/sdb (Kingston DataTraveler, 29 GB)")) << asked.err;
    EXPECT_EQ(readFile(disks.file("sdb")), "");

    auto r = cli(Args{"flash", "--image", image.path(), "--disk", "/dev/sdb", "--yes", "--password-stdin"} + kUbuntu,
                 std::string(kPassword) + "\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(disks.file("sdb")), "the-image-bytes");
    EXPECT_TRUE(flashScriptRan());
    EXPECT_TRUE(contains(r.out, "flash 100%  completed")) << r.out;
    EXPECT_TRUE(contains(r.err, "[SUCCESS] Flash completed.")) << r.err;
    expectNowhere(kPassword, {asked, r}, {work.path(), userData.path(), image.path()});
}

// What the desktop mounted from the disk is named before anything is written,
// in the question on a terminal and in the refusal without one. The mounts are
// real ones, made in a mount namespace of the command's own.
TEST_F(CliFlash, TheQuestionAndTheRefusalNameTheDisksMountPoints) {
    TempDir media;
    const std::string boot = media.file("BOOT"), rootfs = media.file("rootfs");
    fs::create_directories(boot);
    fs::create_directories(rootfs);
    // The command in a mount namespace where /dev/sdb is mounted at both folders.
    auto inNamespace = [&](const std::string& command) {
        return Args{"/usr/bin/unshare",
                    "-m",
                    "--propagation",
                    "private",
                    "/bin/sh",
                    "-c",
                    "mount -t tmpfs /dev/sdb '" + boot + "' && mount -t tmpfs /dev/sdb '" + rootfs + "' || exit 97\n" +
                        command};
    };
    std::string flashCommand =
        "exec '" + std::string(TARNWICK_CLI_BINARY) + "' flash --image '" + image.path() + "' --disk /dev/sdb";
    for (const auto& a : kUbuntu) flashCommand += " '" + a + "'";
    auto probe = runProcess(inNamespace("exit 0"), environment(), work.path());
    if (probe.exitCode != 0) GTEST_SKIP() << "no mount namespace with mounts here: " << probe.err;
    stubs.list({"sdb disk 1 31890132172"});
    const std::string points = boot + ", " + rootfs;

    struct Case {
        const char* name;
        Args argv;
        std::string input;
        int exitCode;
        std::string said;  // in the output that holds it
    } cases[] = {
        {"no terminal", Args{"/usr/bin/setsid", "-w"} + inNamespace(flashCommand), "", 2,
         "give --yes to write /dev/sdb (Kingston DataTraveler, 29 GB); its partitions mounted at " + points +
             " will be unmounted"},
        // `script` gives the command a terminal of its own; the answer is typed on it.
        {"a terminal, answered no", inNamespace("exec /usr/bin/script -q -e -c \"" + flashCommand + "\" /dev/null"),
         "n\n", 1,
         "Write the image to /dev/sdb (Kingston DataTraveler, 29 GB)? Everything on it is lost. Its partitions "
         "mounted at " +
             points + " will be unmounted. [y/N] "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = runProcess(c.argv, environment(), work.path(), c.input);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        EXPECT_TRUE(contains(r.out + r.err, c.said)) << r.out << r.err;
        EXPECT_FALSE(flashScriptRan());
        EXPECT_EQ(readFile(disks.file("sdb")), "");
    }
}

TEST_F(CliFlash, ToTheBoardWaitsForItOnItsOwnPortThenWritesItsStorage) {
    extraEnv["TARNWICK_DEMO_BOARD"] = "connected";
    auto r = cli(Args{"flash", "--image", image.path(), "--to-board", "--password-stdin"} + kUbuntu, "pw\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "waiting for the board on its own port")) << r.err;
    const std::string scripts = readFile(work.file("scripts.jsonl"));
    const size_t detection = scripts.find("\"script\":\"flash_device_detection.sh\"");
    const size_t flash = scripts.find("\"script\":\"flash.sh\"");
    ASSERT_NE(detection, std::string::npos) << scripts;
    ASSERT_NE(flash, std::string::npos) << scripts;
    EXPECT_LT(detection, flash);
    // The target is the product's storage type (the level's one entry, left out), not a disk.
    EXPECT_TRUE(contains(scripts.substr(flash), "\"-s\",\"sd\"")) << scripts;
    EXPECT_EQ(readFile(disks.file("sdb")), "");
}

TEST_F(CliFlash, RefusesTheSystemsOwnDiskWhateverTheToolSaysOfIt) {
    // The disk the root file system is on, as this machine says.
    struct stat st {};
    ASSERT_EQ(::stat("/", &st), 0);
    std::error_code ec;
    fs::path real = fs::canonical(
        "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)), ec);
    if (ec) GTEST_SKIP() << "the root file system is on no block device here";
    const std::string root =
        fs::exists(real / "partition") ? real.parent_path().filename().string() : real.filename().string();
    stubs.list({root + " disk 1 274877906944", "sdb disk 1 31890132172"});
    auto r = cli(Args{"flash", "--image", image.path(), "--disk", "/dev/" + root, "--yes"} + kUbuntu);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, "refusing to write /dev/" + root + ": flash target /dev/" + root +
                                    " holds the running system (/, /boot, /home or swap); removable disks: /dev/sdb"))
        << r.err;
    EXPECT_FALSE(flashScriptRan());
    EXPECT_EQ(readFile(work.file("scripts.jsonl")), "") << "no script ran at all";
    EXPECT_EQ(readFile(disks.file("sdb")), "");
}

TEST_F(Cli, BuildChecksDockerAndTheHostThenBuildsWithTheSavedModules) {
    DockerEngine engine;
    if (!engine.unavailable().empty()) GTEST_SKIP() << "no Docker engine here: " << engine.unavailable();
    ASSERT_EQ(engine.start(), "");
    extraEnv["TARNWICK_DEMO_RECORD"] = work.file("scripts.jsonl");
    extraEnv["CLI_TOKEN"] = kToken;
    const std::string modules = work.file("modules.json");
    writeFile(modules, R"({"groups":[{"name":"net","modules":[{"name":"wifi","enable":true}]}]})");
    auto r = cli({"build", "--workspace", work.path(), "--password-stdin", "--token-env", "CLI_TOKEN", "--modules",
                  modules, "--platform", "Aster", "--chipset", "AS7", "--system", "Yocto 4.0 Kirkstone", "--release",
                  "V1.10.0", "--ram", "2GB"},
                 std::string(kPassword) + "\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string name = "Aster_AS7_AS7-EVK_Yocto 4.0 Kirkstone_V1.10.0_2gb_build";
    json rec = record(name);
    ASSERT_TRUE(rec.is_object());
    EXPECT_EQ(rec["result"], "Success");
    EXPECT_EQ(rec["source"], "build");
    EXPECT_EQ(rec["modular"], 1);
    EXPECT_TRUE(fs::exists(work.file(name + ".check")));
    // The selection was saved where the build script reads it, and passed to it.
    EXPECT_TRUE(contains(readFile(work.file(name + "/modular.json")), "\"wifi\""));
    const std::string scripts = readFile(work.file("scripts.jsonl"));
    EXPECT_TRUE(contains(scripts, "\"script\":\"bsp_build.sh\"")) << scripts;
    EXPECT_TRUE(contains(scripts, "modular.json"));
    EXPECT_TRUE(contains(scripts, "\"password\":\"set\""));
    EXPECT_TRUE(contains(r.err, "checking Docker") && contains(r.err, "checking the host")) << r.err;
    EXPECT_TRUE(contains(r.out, "build 100%  completed")) << r.out;
    expectNowhere(kPassword, {r}, {work.path(), userData.path()});
    expectNowhere(kToken, {r}, {work.path(), userData.path()});
}

// The command started in a process group of its own (as a shell starts a
// foreground job), its output in files; Ctrl-C is SIGINT to the group.
struct Running {
    TempDir io;
    pid_t pid = -1;
    std::string out() const { return readFile(io.file("out")); }
    std::string err() const { return readFile(io.file("err")); }
    void interrupt() const { ASSERT_EQ(::kill(-pid, SIGINT), 0); }
    // The exit status, or -1 when it was not a plain exit.
    int wait() const {
        int status = 0;
        EXPECT_TRUE(eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }));
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

void start(Running& run, const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
           const std::string& cwd, const std::string& stdinText) {
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        if (!env.count(kv.substr(0, kv.find('=')))) envStrings.push_back(kv);
    }
    for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
    std::vector<std::string> all = Args{TARNWICK_CLI_BINARY} + args;
    std::vector<char*> argv, envp;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    writeFile(run.io.file("in"), stdinText);
    const std::string in = run.io.file("in"), out = run.io.file("out"), err = run.io.file("err");
    run.pid = ::fork();
    if (run.pid == 0) {
        ::setpgid(0, 0);
        if (!std::freopen(in.c_str(), "r", stdin) || !std::freopen(out.c_str(), "w", stdout) ||
            !std::freopen(err.c_str(), "w", stderr) || ::chdir(cwd.c_str()) != 0)
            ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ASSERT_GT(run.pid, 0);
    ::setpgid(run.pid, run.pid);
}

TEST_F(Cli, CtrlCDuringADownloadCancelsTheJobAndEndsWith130) {
    // Slow enough that the transfer is still running when the signal comes.
    demo.fault({{"match", "\\.tar\\.gz$"}, {"method", "GET"}, {"rate", 4096}, {"times", 10}});
    Running run;
    start(run, Args{"download", "--workspace", work.path()} + kYoctoSd, environment(), work.path(), "");
    // Under way: bytes have arrived and the record says so.
    ASSERT_TRUE(eventually([&] {
        json rec = record(kYoctoSdFolder);
        return rec.is_object() && rec["result"] == "Processing" && rec["progress"].is_number() &&
               rec["progress"].get<int>() > 0;
    }));
    run.interrupt();
    EXPECT_EQ(run.wait(), 130);
    json rec = record(kYoctoSdFolder);
    ASSERT_TRUE(rec.is_object());
    EXPECT_EQ(rec["result"], "Failure");
    EXPECT_EQ(rec["job_id"], "");
    const std::string jobLog = readFile(work.file(kYoctoSdFolder + "/" + kYoctoSdFolder + ".log"));
    EXPECT_TRUE(contains(jobLog, "[INFO] Download cancelled by user")) << jobLog;
    EXPECT_FALSE(fs::exists(work.file(kYoctoSdFolder + ".check")));
    EXPECT_TRUE(contains(run.err(), "interrupted; the job was cancelled")) << run.err();
    EXPECT_TRUE(processesMarked(marker).empty());

    // Run again, it continues the partial archive from where it stopped.
    demo.reset();
    auto again = cli(Args{"download", "--workspace", work.path()} + kYoctoSd);
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(record(kYoctoSdFolder)["result"], "Success");
    auto gets = demo.requests("\\.tar\\.gz$");
    ASSERT_FALSE(gets.empty());
    bool continued = false;
    for (const auto& g : gets) continued = continued || (g["range"].is_string() && g["range"] != "bytes=0-");
    EXPECT_TRUE(continued) << json(gets).dump();
}

// Killed after the completion marker and before the record's last write: the
// marker says the image is complete, and after the next start the record says
// so too, as the command does when asked for the image again.
TEST_F(Cli, AKillBetweenTheMarkerAndTheLastRecordWriteLeavesTheImageComplete) {
    // The checksum document comes late, so the store is held before the marker is written.
    demo.fault({{"match", "\\.tar\\.gz\\.md5$"}, {"method", "GET"}, {"delay", 2.0}});
    Running run;
    start(run, Args{"download", "--workspace", work.path(), "--password-stdin"} + kYoctoSd, environment(), work.path(),
          std::string(kPassword) + "\n");
    const std::string folder = work.file(kYoctoSdFolder);
    const std::string jobLog = folder + "/" + kYoctoSdFolder + ".log";
    ASSERT_TRUE(eventually([&] { return contains(readFile(jobLog), "[INFO] Start checking MD5..."); })) << run.err();
    // A second writer holds the store: the job's last record write waits for it.
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(userData.file("tarnwick.db").c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_TRUE(eventually([&] { return fs::exists(folder + ".check"); })) << run.err();
    ::kill(-run.pid, SIGKILL);
    run.wait();
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_TRUE(eventually([&] { return processesMarked(marker).empty(); }));
    EXPECT_EQ(readFile(folder + ".check"), "as7-evk_V1.10.0_2gb_sd.tar.gz\n");
    ASSERT_EQ(record(kYoctoSdFolder)["result"], "Processing") << "the record was written before the kill";

    // The next start: the record follows the marker.
    auto jobs = cli({"--json", "jobs"});
    ASSERT_EQ(jobs.exitCode, 0) << jobs.err;
    json rec = record(kYoctoSdFolder);
    EXPECT_EQ(rec["result"], "Success");
    EXPECT_EQ(rec["progress"], 100);
    EXPECT_EQ(rec["job_id"], "");
    EXPECT_EQ(rec["enable"], 1);
    EXPECT_EQ(rec["interrupted"], 0);
    auto rows = jsonLines(jobs.out);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["result"], "Success");

    // The command agrees: complete, nothing fetched again, the record left as it is.
    const size_t gets = demo.requests("\\.tar\\.gz$").size();
    auto again = cli(Args{"download", "--workspace", work.path()} + kYoctoSd);
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_TRUE(contains(again.err, kYoctoSdFolder + " is already complete")) << again.err;
    EXPECT_EQ(demo.requests("\\.tar\\.gz$").size(), gets);
    EXPECT_EQ(record(kYoctoSdFolder)["result"], "Success");
}

TEST_F(Cli, CtrlCDuringABuildRunsTheCancelSequenceAndLeavesNothingRunning) {
    DockerEngine engine;
    if (!engine.unavailable().empty()) GTEST_SKIP() << "no Docker engine here: " << engine.unavailable();
    ASSERT_EQ(engine.start(), "");
    // The build script stops at 50 % until a signal ends it.
    extraEnv["TARNWICK_DEMO_FAIL"] = "bsp_build:hang";
    const std::string name = "Aster_AS7_AS7-EVK_Yocto 4.0 Kirkstone_V1.10.0_2gb_build";
    Running run;
    start(run, Args{"--json", "build", "--workspace", work.path(), "--password-stdin"} + kYoctoBuild, environment(),
          work.path(), std::string(kPassword) + "\n");
    ASSERT_TRUE(eventually([&] { return contains(run.out(), "BSP Build Progress: 50%"); })) << run.err();
    // The script is a child in a group of its own: the terminal's Ctrl-C reaches only the command.
    ASSERT_FALSE(processesMarked(marker).empty());
    run.interrupt();
    EXPECT_EQ(run.wait(), 130);
    json rec = record(name);
    ASSERT_TRUE(rec.is_object());
    EXPECT_EQ(rec["result"], "Failure");
    auto events = jsonLines(run.out());
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), (json{{"type", "end"}, {"result", "interrupted"}, {"exit", 130}}));
    bool cancelRecord = false;
    for (const auto& e : events)
        cancelRecord =
            cancelRecord || (e["type"] == "progress" && e["record"]["message"] == "Build image cancelled by user");
    EXPECT_TRUE(cancelRecord) << run.out();
    EXPECT_TRUE(processesMarked(marker).empty());
    expectNowhere(kPassword, {ProcessResult{0, run.out(), run.err()}}, {work.path(), userData.path()});
}

// The build's steps in a real container, and the program killed outright: the
// job's keeper ends the script's group, and with its client gone the container
// ends too instead of building on unattended.
TEST_F(Cli, AKilledProgramLeavesNoBuildContainerRunning) {
    DockerEngine engine;
    if (!engine.unavailable().empty()) GTEST_SKIP() << "no Docker engine here: " << engine.unavailable();
    ASSERT_EQ(engine.start(), "");
    const std::string image = engine.image();
    ASSERT_FALSE(image.empty()) << "no test image: " << engine.unavailable();
    const std::string container = "tarnwick-aster_as7_as7-evk_yocto-4.0-kirkstone_v1.10.0_2gb_build";
    DockerEngine::docker({"rm", "-f", container});
    struct RemoveContainer {
        std::string name;
        ~RemoveContainer() { DockerEngine::docker({"rm", "-f", name}); }
    } removeContainer{container};
    auto status = [&] {
        return DockerEngine::docker({"ps", "-a", "--filter", "name=^" + container + "$", "--format", "{{.Status}}"})
            .out;
    };
    extraEnv["TARNWICK_DEMO_FAIL"] = "bsp_build:hang";
    extraEnv["TARNWICK_DEMO_DOCKER_IMAGE"] = image;
    Running run;
    start(run, Args{"--json", "build", "--workspace", work.path(), "--password-stdin"} + kYoctoBuild, environment(),
          work.path(), std::string(kPassword) + "\n");
    ASSERT_TRUE(eventually([&] { return contains(run.out(), "BSP Build Progress: 50%"); })) << run.err();
    ASSERT_TRUE(status().starts_with("Up")) << status();
    ASSERT_EQ(::kill(run.pid, SIGKILL), 0);
    (void)run.wait();
    EXPECT_TRUE(eventually([&] { return status().empty(); })) << status();
    EXPECT_TRUE(eventually([&] { return processesMarked(marker).empty(); }));
    expectNowhere(kPassword, {ProcessResult{0, run.out(), run.err()}}, {work.path(), userData.path()});
}

TEST_F(Cli, SecretsNeverComeOnTheCommandLineAndAreNeverRepeated) {
    // An option that would take the password is not one: the word is not echoed back.
    auto r = cli(Args{"download", "--workspace", work.path(), "--password", kPassword} + kYoctoSd);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(contains(r.err, "unexpected arguments")) << r.err;
    EXPECT_FALSE(contains(r.err, kPassword));
    EXPECT_FALSE(contains(r.out, kPassword));
    // Every command answers --help, naming the ways a secret may come.
    for (const char* command : {"products", "download", "build", "flash", "jobs", "log"}) {
        auto help = cli({command, "--help"});
        EXPECT_EQ(help.exitCode, 0) << command;
        EXPECT_TRUE(contains(help.out, "Usage: tarnwick-cli " + std::string(command))) << help.out;
    }
    auto help = cli({"build", "--help"});
    EXPECT_TRUE(contains(help.out, "--password-stdin") && contains(help.out, "--token-env")) << help.out;
}

}  // namespace
}  // namespace tarnwick
