#pragma once
// The build area's tests: an App on the simulator with a migrated store of its
// own, the modular Yocto product of the simulator, job-log readers, and the
// one check that a secret appears nowhere a test run wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/remote_fixture.h"
#include "sqlite3/db.h"
#include "sqlite3/migrate.h"
#include "utilities/paths.h"

namespace tarnwick::testing {

struct BuildFixture : RemoteFixture {
    TempDir work;
    std::unique_ptr<store::DB> db;

    void SetUp() override {
        RemoteFixture::SetUp();
        db = std::make_unique<store::DB>(userData.file("tarnwick.db"), TARNWICK_BUILD_DIR);
        db->Initial();
        Status s = store::runMigrations(*db);
        ASSERT_TRUE(s) << s.error().text();
    }

    std::unique_ptr<App> makeBuildApp(bool local = false, bool down = false) {
        Options o;
        o.local = local;
        o.down = down;
        o.db = db.get();
        return makeApp(o);
    }

    // The simulator's modular Yocto product.
    ProductInfo product(const std::string& workspace = "") {
        ProductInfo p;
        p.Platform = "Aster";
        p.ChipSetName = "AS7";
        p.BoardName = "AS7-EVK";
        p.SystemVersion = "Yocto 4.0 Kirkstone";
        p.DistroVersion = "V1.0.0";
        p.RAMSize = "2GB";
        p.StorageType = "eMMC";
        p.ManifestXML = "as7_evk_kirkstone_2g.xml";
        p.BranchName = "aster_as7_yocto";
        p.Workspace = workspace.empty() ? work.path() : workspace;
        p.BuildFolder = "AS7-EVK_Yocto_V1.0.0_2GB_eMMC";
        return p;
    }
    static std::string folderOf(const ProductInfo& p) { return joinPath(p.Workspace, p.BuildFolder); }

    // Job log lines without their "[YYYY-MM-DD hh:mm:ss] " stamps.
    static std::vector<std::string> logLines(const std::string& path) {
        std::vector<std::string> out;
        for (const auto& l : splitLines(readFile(path))) out.push_back(l.size() >= 22 ? l.substr(22) : l);
        return out;
    }
    static bool hasLine(const std::vector<std::string>& lines, const std::string& needle) {
        for (const auto& l : lines)
            if (contains(l, needle)) return true;
        return false;
    }

    // A script the user's cancel stopped (the demo script ends with status 130
    // on SIGINT): its end is an information line, in the job log and in the
    // shell's logs, and nothing calls it an error.
    void expectCancelledEndReadsAsInfo(const std::vector<std::string>& lines) {
        EXPECT_TRUE(hasLine(lines, "[INFO] Script ended after the cancel: exit status 130"));
        EXPECT_FALSE(hasLine(lines, "Error during command execution"));
        for (const auto& l : shell->errorLines()) EXPECT_FALSE(contains(l, "exit status 130")) << "error log: " << l;
        bool told = false;
        for (const auto& l : shell->infoLines()) told |= l == "Script ended after the cancel: exit status 130";
        EXPECT_TRUE(told) << "info log";
    }

    // The secret appears in no file under the folders, no event, no shell log
    // line, not in the app log and not in our own environment.
    void expectSecretNowhere(const std::string& secret, const std::vector<std::string>& folders) {
        ASSERT_FALSE(secret.empty());
        for (const auto& folder : folders) {
            if (!std::filesystem::exists(folder)) continue;
            for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
                if (!e.is_regular_file()) continue;
                EXPECT_FALSE(contains(readFile(e.path().string()), secret)) << "in " << e.path();
            }
        }
        for (const auto& ev : shell->events()) EXPECT_FALSE(contains(ev.text, secret)) << "event " << ev.name;
        for (const auto& l : shell->infoLines()) EXPECT_FALSE(contains(l, secret)) << "info log";
        for (const auto& l : shell->errorLines()) EXPECT_FALSE(contains(l, secret)) << "error log";
        EXPECT_FALSE(contains(readFile("/proc/self/environ"), secret)) << "our environment";
    }
};

}  // namespace tarnwick::testing
