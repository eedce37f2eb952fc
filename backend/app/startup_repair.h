#pragma once
// The start-up repair of the image records, run by the entry before the window
// (or the command line) starts.
#include <string>

#include "sqlite3/db.h"

namespace tarnwick {

// First half: records left "Processing" by an earlier run become "Failure" with
// no job id, marked `interrupted` (until a job writes the record again); one
// whose completion marker is there (its job was killed between the marker and
// its last record write) becomes "Success" at 100 % instead.
void repairInterruptedJobs(const store::DB& db);
// Second half: each record's `enable` follows its completion marker; the
// temporaries an ended run's file replacements left in the records' workspaces
// and image folders are removed.
void recheckCompletionMarkers(const store::DB& db);

// The temporaries of ended runs' file replacements in `folder`, removed, each
// named in the program's log.
void removeTemporariesOfEndedRuns(const std::string& folder);

}  // namespace tarnwick
