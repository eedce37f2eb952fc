#pragma once
#include "app/app.h"

namespace tarnwick {
// The start both programs share: the first application-log lines, the one App
// (it lives until the process ends; `argv0` gives its program folder, the
// environment its endpoints), the migrations and the start-up repair. Null when
// the migrations failed (logged).
App* startApp(const char* argv0, AppOptions options);
// The whole program: options, log, migrations, repair, window. Returns the exit status.
int runProgram(int argc, char** argv);
}  // namespace tarnwick
