/*
 * Keeps the machine awake while jobs run and tells the desktop how they ended. jobStarted counts a
 * job in and returns a Run; destroying that Run counts the job out and then sends the notice, so a
 * Run must not outlive the DesktopJobs it points to. A click on a notice comes back with its id,
 * which is looked up to find the page to show. awakeMu_ guards the job count and the inhibitor,
 * noticeMu_ the remembered notices, and neither is taken while the other is held.
 */
#include "app/desktop_jobs.h"

#include "app/context.h"
#include "app/images.h"
#include "utilities/app_log.h"

namespace tarnwick {
namespace {

// The latest notices lead to their pages, closed ones too: a notification
// daemon may show a closed notice again from its history, under its id.
constexpr size_t kRememberedNotices = 64;

struct EndWords {
    const char* completed;
    const char* failed;
    const char* cancelled;
};

struct LanguageWords {
    EndWords download, build, flash;
    const char* separator;  // between the summary's words and the product
    const char* show;
};

// The match is exact: "zh-TW" finds its table, a bare "zh" gets English. The tables are function
// statics, so the returned reference stays valid after the call.
const LanguageWords& wordsFor(const std::string& language) {
    static const LanguageWords en{{"Download completed", "Download failed", "Download cancelled"},
                                  {"Build completed", "Build failed", "Build cancelled"},
                                  {"Flash completed", "Flash failed", "Flash cancelled"},
                                  ": ",
                                  "Show"};
    static const LanguageWords zhCN{{"下载完成", "下载失败", "下载已取消"},
                                    {"构建完成", "构建失败", "构建已取消"},
                                    {"烧录完成", "烧录失败", "烧录已取消"},
                                    "：",
                                    "查看"};
    static const LanguageWords zhTW{{"下載完成", "下載失敗", "下載已取消"},
                                    {"建置完成", "建置失敗", "建置已取消"},
                                    {"燒錄完成", "燒錄失敗", "燒錄已取消"},
                                    "：",
                                    "檢視"};
    static const LanguageWords jaJP{{"ダウンロード完了", "ダウンロード失敗", "ダウンロードをキャンセルしました"},
                                    {"ビルド完了", "ビルド失敗", "ビルドをキャンセルしました"},
                                    {"書き込み完了", "書き込み失敗", "書き込みをキャンセルしました"},
                                    "：",
                                    "表示"};
    static const LanguageWords koKR{{"다운로드 완료", "다운로드 실패", "다운로드 취소됨"},
                                    {"빌드 완료", "빌드 실패", "빌드 취소됨"},
                                    {"플래시 완료", "플래시 실패", "플래시 취소됨"},
                                    ": ",
                                    "보기"};
    if (language == "zh-CN") return zhCN;
    if (language == "zh-TW") return zhTW;
    if (language == "ja-JP") return jaJP;
    if (language == "ko-KR") return koKR;
    return en;
}

const char* endWord(const EndWords& words, JobEnd end) {
    switch (end) {
        case JobEnd::Completed: return words.completed;
        case JobEnd::Cancelled: return words.cancelled;
        // Failed leaves the switch instead of using a default, so a value outside the enum also
        // reads as a failure.
        case JobEnd::Failed: break;
    }
    return words.failed;
}

}  // namespace

std::string jobPageRoute(JobKind kind) {
    switch (kind) {
        case JobKind::Download: return "/download";
        case JobKind::Build: return "/build";
        case JobKind::Flash: return "/flash";
        // The empty route also means no notice: notifyEnd stops on it.
        case JobKind::SourceDownload: break;
    }
    return "";
}

std::string productLabel(const ProductInfo& product) {
    std::string label;
    for (const std::string* part : {&product.BoardName, &product.SystemVersion, &product.DistroVersion}) {
        // Empty parts are skipped together with their space: "A", "", "C" gives "A C", and three
        // empty parts give "".
        if (part->empty()) continue;
        if (!label.empty()) label += ' ';
        label += *part;
    }
    return label;
}

JobNoticeText jobEndNotice(JobKind kind, JobEnd end, const std::string& label, const std::string& language) {
    const LanguageWords& words = wordsFor(language);
    // SourceDownload would take the download words here, but notifyEnd returns before asking for
    // its text.
    const EndWords& kindWords = kind == JobKind::Build   ? words.build
                                : kind == JobKind::Flash ? words.flash
                                                         : words.download;
    std::string summary = endWord(kindWords, end);
    // A failed build labelled "X 1" reads "Build failed: X 1" in English; with an empty label the
    // separator goes too, leaving "Build failed".
    if (!label.empty()) summary += words.separator + label;
    return {std::move(summary), words.show};
}

std::string inhibitReason(JobKind kind, const std::string& label) {
    // Stands only for a value outside the enum, since the four kinds each set their own words. The
    // reason stays English whatever the page's language.
    const char* what = "Download";
    switch (kind) {
        case JobKind::Download: what = "Image download"; break;
        case JobKind::Build: what = "Build"; break;
        case JobKind::Flash: what = "Flash"; break;
        case JobKind::SourceDownload: what = "Source download"; break;
    }
    return std::string(what) + " running: " + label;
}

// The notifier's callback captures this, so the object must stay at its address; the deleted copy
// operations see to that.
DesktopJobs::DesktopJobs(const AppContext& ctx, std::function<std::string()> language)
    : ctx_(ctx),
      language_(std::move(language)),
      notifier_(
          ctx.desktopBus().sessionBusAddress, [this](std::uint32_t id) { onActivated(id); }, nullptr) {}

DesktopJobs::Run::Run(Run&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      kind_(other.kind_),
      label_(std::move(other.label_)),
      end_(other.end_) {}

DesktopJobs::Run::~Run() {
    if (!owner_) return;
    // Released first, so the machine is not kept awake for the time the notice takes.
    owner_->release();
    owner_->notifyEnd(kind_, end_, label_);
}

DesktopJobs::Run DesktopJobs::jobStarted(JobKind kind, std::string label) {
    // hold reads the label before the next line moves it into the Run.
    hold(kind, label);
    return Run(this, kind, std::move(label));
}

bool DesktopJobs::keepingAwake() const {
    // May wait as long as a hold that is still asking logind.
    std::lock_guard lock(awakeMu_);
    return inhibitor_.held();
}

// The first job takes the inhibitor; the others share it. Taking it waits for
// logind's answer under the lock, so a job that starts meanwhile finds it held.
void DesktopJobs::hold(JobKind kind, const std::string& label) {
    std::lock_guard lock(awakeMu_);
    // The job counts even when the inhibitor cannot be had. Later jobs then do not ask again; the
    // next attempt comes with the first job after the count has returned to 0.
    if (running_++ > 0) return;
    desktop::InhibitRequest request;
    request.why = inhibitReason(kind, label);
    auto taken = desktop::takeSleepInhibitor(ctx_.desktopBus().systemBusAddress, request, ctx_.desktopBus().timeout);
    if (taken) {
        inhibitor_ = std::move(taken).value();
        unavailableLogged_ = false;
        return;
    }
    // One log line for a row of failures; the next success clears the flag, so a later failure is
    // logged again.
    if (unavailableLogged_) return;
    unavailableLogged_ = true;
    WriteAppLog("Sleep inhibitor unavailable, jobs run without it: " + taken.error().text());
}

void DesktopJobs::release() {
    std::lock_guard lock(awakeMu_);
    // With two jobs running, the first to end takes the count from 2 to 1 and the inhibitor stays;
    // the second takes it to 0 and drops it.
    if (--running_ == 0) inhibitor_.reset();
}

void DesktopJobs::notifyEnd(JobKind kind, JobEnd end, const std::string& label) noexcept {
    const std::string route = jobPageRoute(kind);
    if (route.empty()) return;
    // This runs inside Run's destructor, so an exception is logged here instead of escaping and
    // ending the program.
    try {
        if (ctx_.shell()->windowFocus() != WindowFocus::Inactive) return;
        JobNoticeText text = jobEndNotice(kind, end, label, language_());
        // Held from sending the notice until its route is stored. A click that arrives in between
        // waits in onActivated and then finds the id.
        std::lock_guard lock(noticeMu_);
        auto id = notifier_.notify({text.summary, "", text.actionLabel}, ctx_.desktopBus().timeout);
        if (!id) {
            if (!noticeFailureLogged_) WriteAppLog("Desktop notice not shown: " + id.error().text());
            noticeFailureLogged_ = true;
            return;
        }
        noticeFailureLogged_ = false;
        // The map is ordered by id, so the entry with the smallest id goes. Making room before the
        // insert keeps the map at 64 entries or fewer.
        if (noticeRoutes_.size() >= kRememberedNotices) noticeRoutes_.erase(noticeRoutes_.begin());
        noticeRoutes_[id.value()] = route;
    } catch (const std::exception& e) {
        WriteAppLog(std::string("Desktop notice not shown: ") + e.what());
    }
}

void DesktopJobs::onActivated(std::uint32_t id) {
    std::string route;
    {
        // The route is copied out under the lock and the window is called after it is let go, so a
        // slow window does not hold up notices of other jobs.
        std::lock_guard lock(noticeMu_);
        auto it = noticeRoutes_.find(id);
        if (it == noticeRoutes_.end()) return;
        route = it->second;
    }
    auto shell = ctx_.shell();
    shell->presentWindow();
    shell->emit(kShowJobPageEvent, route);
}

}  // namespace tarnwick
