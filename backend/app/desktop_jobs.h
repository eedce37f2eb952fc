#pragma once
// What the desktop session learns of the long jobs. While any download, build,
// flash or source download runs, the machine is kept from sleeping (one logind
// inhibitor for all of them, taken by the first and released by the last);
// when a download, build or flash ends while the window is not the active one,
// a desktop notice says how, in the page's language, and clicking it brings the
// window up on that job's page.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "desktop/notifier.h"
#include "desktop/sleep_inhibitor.h"

namespace tarnwick {

class AppContext;
struct ProductInfo;

enum class JobKind { Download, Build, Flash, SourceDownload };
enum class JobEnd { Completed, Failed, Cancelled };

// The page event that asks the page to show a job's page; its text is the route.
inline constexpr const char* kShowJobPageEvent = "showJobPage";

// The page's route of a job's kind ("" for a job without a page of its own).
std::string jobPageRoute(JobKind kind);
// How a job names its product in a notice and an inhibitor: board, system and
// distribution version.
std::string productLabel(const ProductInfo& product);

struct JobNoticeText {
    std::string summary;
    std::string actionLabel;
};
// The notice of a job's end in the page's language (one of the five the page
// offers; any other is English).
JobNoticeText jobEndNotice(JobKind kind, JobEnd end, const std::string& label, const std::string& language);
// The inhibitor's reason for a job.
std::string inhibitReason(JobKind kind, const std::string& label);

class DesktopJobs {
public:
    // `language` answers the page's language at the time a job ends.
    DesktopJobs(const AppContext& ctx, std::function<std::string()> language);
    DesktopJobs(const DesktopJobs&) = delete;
    DesktopJobs& operator=(const DesktopJobs&) = delete;

    // One running job. Held for the job's whole run: when it goes, on whatever
    // way out, its share of the inhibitor goes with it, and the notice of its
    // end is sent (a run that was never told otherwise ended in failure).
    class [[nodiscard]] Run {
    public:
        Run(Run&& other) noexcept;
        Run& operator=(Run&&) = delete;
        Run(const Run&) = delete;
        ~Run();
        void ended(JobEnd end) { end_ = end; }

    private:
        friend class DesktopJobs;
        Run(DesktopJobs* owner, JobKind kind, std::string label)
            : owner_(owner), kind_(kind), label_(std::move(label)) {}
        DesktopJobs* owner_;
        JobKind kind_;
        std::string label_;
        JobEnd end_ = JobEnd::Failed;
    };

    Run jobStarted(JobKind kind, std::string label);

    // Whether the inhibitor is held now (for the tests and the log).
    bool keepingAwake() const;

private:
    void hold(JobKind kind, const std::string& label);
    void release();
    void notifyEnd(JobKind kind, JobEnd end, const std::string& label) noexcept;
    void onActivated(std::uint32_t id);

    const AppContext& ctx_;
    const std::function<std::string()> language_;

    mutable std::mutex awakeMu_;
    int running_ = 0;
    desktop::InhibitorLock inhibitor_;
    bool unavailableLogged_ = false;

    std::mutex noticeMu_;
    std::map<std::uint32_t, std::string> noticeRoutes_;  // notice id -> the page to show
    bool noticeFailureLogged_ = false;
    desktop::Notifier notifier_;  // last: its thread stops before the fields above go
};

}  // namespace tarnwick
