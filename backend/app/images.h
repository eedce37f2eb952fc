#pragma once
// Image and download records.
#include "sqlite3/db.h"

namespace tarnwick {

// Start-up repair, first half: records left "Processing" by an earlier run
// become "Failure" with no job id.
void repairInterruptedJobs(const store::DB& db);
// Start-up repair, second half: each record's `enable` follows its completion marker.
void recheckCompletionMarkers(const store::DB& db);

}  // namespace tarnwick
