// The start both programs share (the window's and the command line's); apart
// from runProgram so the command line links no window.
#include <filesystem>
#include <string>

#include "app/startup_repair.h"
#include "log_stream/group_keeper.h"
#include "main/startup.h"
#include "sqlite3/db.h"
#include "sqlite3/migrate.h"
#include "utilities/app_log.h"
#include "utilities/paths.h"

namespace tarnwick {
namespace {

// Absolute form of the directory part of argv[0], lexically cleaned, links not resolved.
std::string programDirectory(const char* argv0) {
    namespace fs = std::filesystem;
    fs::path p(argv0 ? argv0 : "");
    fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
    std::error_code ec;
    fs::path abs = fs::absolute(dir, ec);
    std::string out = (ec ? dir : abs).lexically_normal().string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

}  // namespace

App* startApp(const char* argv0, AppOptions options, StartupRepair repair) {
    WriteAppLog("Tarnwick starting...");
    std::string programDir = programDirectory(argv0);
    WriteAppLog("Executable Path: " + programDir);

    options.programDir = programDir;
    options.endpoints = net::Endpoints::fromEnvironment();
    // Lives until the process ends: worker threads may still use it after the window closes.
    static App app(options);
    WriteAppLog("Version: " + app.context().version());

    WriteAppLog("BSP_DIR: " + envOr("BSP_DIR"), true);
    WriteAppLog("BSP_USER_DATA: " + envOr("BSP_USER_DATA"), true);
    WriteAppLog("Current Environment: " + app.context().env(), true);
    WriteAppLog(std::string("Local Execution: ") + (app.context().local() ? "true" : "false"), true);

    store::DB& db = store::GetDBInstance();
    WriteAppLog("Database migration starting...", true);
    if (Status s = store::runMigrations(db); !s) {
        WriteAppLog("Migration failed: " + s.error().text(), true);
        return nullptr;
    }
    WriteAppLog("Database migration completed successfully!", true);

    app.startupRepair().assign([&db] {
        repairInterruptedJobs(db);
        recheckCompletionMarkers(db);
        // The processes of the jobs an ended run left: what became of them, and
        // what is still running stopped before a new job can use their folders.
        for (const auto& line : repairLeftoverJobGroups(jobGroupFolder())) WriteAppLog(line, true);
        // The catalogue's copies are replaced there as well.
        removeTemporariesOfEndedRuns(userDataDir());
    });
    if (repair == StartupRepair::Now) app.startupRepair().finish();
    return &app;
}

}  // namespace tarnwick
