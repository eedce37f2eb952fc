#pragma once
// The start-up repair of the image records: run by the command line before its
// command, by the window on a background task once its page has painted.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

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

// The start-up repair as one piece of work done once, wherever it is first asked
// for: on a background task (the window starts it at the page's first message, off
// the way to the page's first paint), or on the thread that needs it done. Every
// page call and so every job waits for it (bindings::dispatch), so no job starts
// and no call reads the records before they are repaired, as when the repair ran
// before the window. With no work given there is nothing to wait for.
class StartupRepairTask {
public:
    StartupRepairTask() = default;
    StartupRepairTask(const StartupRepairTask&) = delete;
    StartupRepairTask& operator=(const StartupRepairTask&) = delete;
    ~StartupRepairTask();

    // The work to do once; before anything asks for it.
    void assign(std::function<void()> work);
    // Starts the work on a background task unless it was started already.
    void startInBackground();
    // Returns once the work has been done: does it on this thread if nothing
    // started it yet, else waits for the run under way.
    void finish();
    // Waits, without starting it, until the work is done; false when `stop`
    // was asked for first.
    bool waitUntilDone(std::stop_token stop);
    bool done() const;

private:
    enum class State { Idle, Pending, Running, Done };
    // Pending to Running under the lock; true when the caller is to run the work.
    bool claim();
    void runClaimed();
    void complete();

    mutable std::mutex mu_;
    std::condition_variable_any changed_;
    State state_ = State::Idle;
    std::function<void()> work_;
    std::jthread background_;  // last: joined before the rest goes
};

}  // namespace tarnwick
