/*
 * Steps up from SIGTERM to SIGKILL to closing the output pipes, pausing before each step and
 * returning as soon as the done signal is raised.
 */
#include "log_stream/escalate.h"

#include <csignal>

namespace tarnwick {

void escalateCancel(ChildProcess& child, const Signal& done, const LineSink& sink,
                    const std::vector<std::shared_ptr<OutputPipe>>& pipes, const EscalationTimings& t) {
    if (done.waitFor(t.beforeTerm)) return;
    // A failed signal is only reported and the steps go on; with the default timings the pipes are
    // closed about 18 seconds after the call (10 + 5 + 3).
    if (Status s = child.signalGroup(SIGTERM); s)
        sink("[INFO] Process still running, send SIGTERM command successfully");
    else sink("[WARN] Send SIGTERM command failed: " + s.error().text());

    if (done.waitFor(t.beforeKill)) return;
    if (Status s = child.signalGroup(SIGKILL); s)
        sink("[INFO] Process still running, send SIGKILL command successfully");
    else sink("[WARN] Send SIGKILL command failed: " + s.error().text());

    if (done.waitFor(t.beforeClose)) return;
    sink("[WARN] Output pipes still held by other processes, force close");
    for (const auto& p : pipes)
        if (p) p->forceClose();
}

}  // namespace tarnwick
