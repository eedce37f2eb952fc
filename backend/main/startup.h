#pragma once

namespace tarnwick {
// The whole program: options, log, migrations, repair, window. Returns the exit status.
int runProgram(int argc, char** argv);
}  // namespace tarnwick
