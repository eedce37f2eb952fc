#include "app/startup_repair.h"

#include <sys/stat.h>

#include "utilities/app_log.h"
#include "utilities/diagnostics.h"
#include "utilities/json.h"
#include "utilities/paths.h"

namespace tarnwick {

void repairInterruptedJobs(const store::DB& db) {
    WriteAppLog("Update image processing status starting...", true);
    // Marked first: should the program die between the two, the record is still
    // "Processing" and the next start marks it again.
    if (Status s =
            db.UpdateTable(db.table.BSP_IMAGE, "result", db.result.PROCESSING, "interrupted", Value(std::int64_t{1}));
        !s)
        WriteAppLog("Update image processing status error: " + s.error().text() + "\n", true);
    if (Status s = db.UpdateImageResults(db.table.BSP_IMAGE, db.result.FAILURE); !s)
        WriteAppLog("Update image processing status error: " + s.error().text() + "\n", true);
    else WriteAppLog("Update image processing status success.", true);
}

void recheckCompletionMarkers(const store::DB& db) {
    WriteAppLog("Checking files exist in the path...", true);
    auto rows = db.QueryAll(db.table.BSP_IMAGE);
    if (!rows) {
        WriteAppLog("Checking files exist in the path error: " + rows.error().text() + "\n", true);
        return;
    }
    for (auto& row : rows.value()) {
        auto text = [&](const char* column) {
            auto it = row.find(column);
            return it == row.end() ? std::string("<nil>") : printValue(it->second);
        };
        std::string workspace = text("workspace"), folder = text("build_folder"), name = text("unique_name"),
                    result = text("result");
        std::string marker = joinPath(workspace, folder + ".check");
        struct stat st {};
        bool exists = ::stat(marker.c_str(), &st) == 0;
        diagnostics::debug("filePath: " + marker + ", exists: " + (exists ? "true" : "false") + ", result: " + result +
                           ", val: " + (exists ? "1" : "0"));
        if (Status s =
                db.UpdateTable(db.table.BSP_IMAGE, "unique_name", name, "enable", Value(std::int64_t{exists ? 1 : 0}));
            !s)
            WriteAppLog("Update image enable error: " + s.error().text() + " unique_name: " + name + "\n", true);
        else WriteAppLog("Update image enable success. unique_name: " + name, true);
    }
}

}  // namespace tarnwick
