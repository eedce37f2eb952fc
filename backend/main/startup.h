#pragma once
#include "app/app.h"

namespace tarnwick {
// When the start-up repair runs: before startApp returns (the command line,
// whose command reads the records at once), or later, given to the App's
// StartupRepairTask (the window starts it at the page's first message; every page
// call waits for it).
enum class StartupRepair { Now, Deferred };
// The start both programs share: the first application-log lines, the one App
// (it lives until the process ends; `argv0` gives its program folder, the
// environment its endpoints), the migrations and the start-up repair. Null when
// the migrations failed (logged).
App* startApp(const char* argv0, AppOptions options, StartupRepair repair = StartupRepair::Now);
// The whole program: options, log, migrations, repair, window. Returns the exit status.
int runProgram(int argc, char** argv);
}  // namespace tarnwick
