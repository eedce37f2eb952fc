#pragma once
// The escalation after a cancel's SIGINT: a child that has not ended gets
// SIGTERM, then SIGKILL, and finally its output pipes are closed under the
// readers (a process outside the group, such as a container started by the
// script, may still hold their write ends).
#include <chrono>
#include <memory>
#include <vector>

#include "log_stream/child.h"
#include "log_stream/log_stream.h"
#include "log_stream/output.h"
#include "log_stream/signal.h"

namespace tarnwick {

struct EscalationTimings {
    std::chrono::milliseconds beforeTerm{10000};
    std::chrono::milliseconds beforeKill{5000};
    std::chrono::milliseconds beforeClose{3000};
};

// Waits for `done` (raised when the job operation returns) between the steps;
// stops as soon as it is raised. Lines go to `sink`.
void escalateCancel(ChildProcess& child, const Signal& done, const LineSink& sink,
                    const std::vector<std::shared_ptr<OutputPipe>>& pipes, const EscalationTimings& timings = {});

}  // namespace tarnwick
