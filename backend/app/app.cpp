#include "app/app.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "app/host.h"
#include "sqlite3/db.h"
#include "utilities/app_log.h"
#include "utilities/paths.h"
#include "utilities/diagnostics.h"

namespace tarnwick {
namespace {

// Stands in for the window before it exists: events and dialogs go nowhere.
class DetachedShell final : public Shell {
public:
    void emit(std::string_view, std::string_view) override {}
    void on(std::string_view, EventHandler) override {}
    void logInfo(std::string_view m) override { diagnostics::error("INF | " + std::string(m)); }
    void logError(std::string_view m) override { diagnostics::error("ERR | " + std::string(m)); }
    Result<std::string> questionDialog(const QuestionDialogOptions&) override { return Error("no window"); }
    Result<std::string> directoryDialog(const DirectoryDialogOptions&) override { return Error("no window"); }
    Result<std::string> openFileDialog(const FileDialogOptions&) override { return Error("no window"); }
    Result<std::string> saveFileDialog(const FileDialogOptions&) override { return Error("no window"); }
    EnvironmentInfo environment() override { return {"production", "linux", "amd64"}; }
};

struct CloseText {
    const char* title;
    const char* message;
};

CloseText closeTextFor(const std::string& code) {
    if (code == "zh-CN") return {"關閉 ?", "你确定要关闭 Tarnwick 吗？"};
    if (code == "zh-TW") return {"關閉?", "你確定要關閉 Tarnwick 嗎？"};
    if (code == "ja-JP") return {"閉じますか ?", "Tarnwick を閉じますか？"};
    if (code == "ko-KR") return {"종료하시겠습니까 ?", "Tarnwick를 종료하시겠습니까？"};
    return {"Quit?", "Are you sure you want to quit?"};
}

// The close log lives in the process's working directory; failing to open it
// is fatal for the hooks.
void appendCloseLog(const char* what, const std::string& line) {
    std::string err = appendStampedLine("app.log", line);
    if (!err.empty()) {
        diagnostics::error(std::string("ERROR ") + what + err);
        std::fflush(nullptr);
        ::_exit(1);
    }
}

}  // namespace

AppOptions parseCommandLine(int argc, const char* const* argv) {
    AppOptions o;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--developer") == 0) o.env = "develop";
        else if (std::strcmp(argv[i], "--local") == 0) o.local = true;
    }
    return o;
}

App::App(AppOptions o)
    : ctx_(std::make_shared<DetachedShell>()),
      version_(std::move(o.version)),
      env_(std::move(o.env)),
      local_(o.local),
      programDir_(std::move(o.programDir)),
      endpoints_(std::move(o.endpoints)),
      db_(o.db),
      notificationTask_(o.notificationTask),
      notificationPeriod_(o.notificationPeriod),
      netLimits_(o.netLimits),
      snapshotGate_(makeSnapshotGate()) {}

App::~App() = default;

store::DB& App::db() const { return db_ ? *db_ : store::GetDBInstance(); }

std::shared_ptr<Shell> App::shell() const {
    std::lock_guard lock(ctxMu_);
    return ctx_;
}

void App::startup(std::shared_ptr<Shell> context) {
    {
        std::lock_guard lock(ctxMu_);
        ctx_ = context;
    }
    WriteAppLog("Tarnwick started.", true);
    context->on("sendTranslationSetting", [this](const std::vector<nlohmann::json>& data) { onTranslationSetting(data); });
    if (notificationTask_) runBackgroundTask();
    WriteAppLog("WebviewUserDataPath: " + joinPath(programDir_, "WebviewUserData"));
}

void App::onTranslationSetting(const std::vector<nlohmann::json>& data) {
    if (data.empty()) return;
    if (!data.front().is_string()) {
        diagnostics::error("Error: Received data is not a string");
        return;
    }
    std::string code = data.front().get<std::string>();
    {
        std::lock_guard lock(translationMu_);
        translationSetting_ = code;
    }
    diagnostics::error("Received translation setting: " + code);
}

std::string App::translationSetting() const {
    std::lock_guard lock(translationMu_);
    return translationSetting_;
}

bool App::beforeClose() {
    appendCloseLog("ClickCLOSE", "ClickCLOSE");
    CloseText text = closeTextFor(translationSetting());
    auto answer = shell()->questionDialog({text.title, text.message});
    if (!answer) {
        appendCloseLog("ClickCLOSE", "Error displaying dialog: " + answer.error().text());
        return false;
    }
    appendCloseLog("ClickCLOSE", "Dialog result: " + answer.value());
    return answer.value() != "Yes";
}

void App::shutdown() { appendCloseLog("Shutdown", "Shutdown"); }

std::string App::windowTitle() const { return env_ == "develop" ? "Tarnwick (develop)" : "Tarnwick"; }

std::string App::GetVersion() const { return version_; }

std::string App::Greet(const std::string& name) const { return "Hello " + name + ", It's show time!"; }

std::string App::branchFor(const std::string& branch) const {
    return env_ == "develop" ? branch + "_develop" : branch;
}

}  // namespace tarnwick
