#pragma once
// What every job's service holds: the context, the cancel registry the job
// registers in, the repository its scripts and documents come from, and the
// analytics its usage event goes to, and the desktop session. The job services (build, flash,
// downloads) take it as their base and its constructor as theirs.
#include "app/analytics.h"
#include "app/cancel.h"
#include "app/context.h"
#include "app/desktop_jobs.h"
#include "app/repository.h"

namespace tarnwick {

class JobService {
public:
    JobService(const AppContext& ctx, CancelRegistry& cancel, const RepositoryService& repository,
               const AnalyticsService& analytics, DesktopJobs& desktop)
        : ctx_(ctx), cancel_(cancel), repository_(repository), analytics_(analytics), desktop_(desktop) {}
    JobService(const JobService&) = delete;
    JobService& operator=(const JobService&) = delete;

protected:
    ~JobService() = default;

    const AppContext& ctx_;
    CancelRegistry& cancel_;
    const RepositoryService& repository_;
    const AnalyticsService& analytics_;
    DesktopJobs& desktop_;  // keeps the machine awake while the job runs, tells the desktop of its end
};

}  // namespace tarnwick
