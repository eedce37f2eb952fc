/*
 * Answers the window's start, close and shutdown hooks and keeps the page's language. Startup
 * attaches the shell and subscribes to the language event; the code stored from it later picks the
 * wording of the close question. Page events and readers may be on different threads, so that code
 * is guarded by a mutex. The close and shutdown hooks write their log line before doing anything
 * else.
 */
#include "app/app.h"

#include <cstdio>
#include <unistd.h>

#include "utilities/app_log.h"
#include "utilities/diagnostics.h"
#include "utilities/paths.h"

namespace tarnwick {
namespace {

struct CloseText {
    const char* title;
    const char* message;
};

// Falls back to English for a code not listed, which also covers a close before the page has sent
// its language.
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
        // _exit skips the normal stdio cleanup, so buffered output, the error above included, is
        // flushed first.
        std::fflush(nullptr);
        ::_exit(1);
    }
}

}  // namespace

App::App(AppOptions options) : ctx_(std::move(options)) {}

App::~App() = default;

void App::startup(std::shared_ptr<Shell> shell) {
    // Comes first because later hooks, such as beforeClose, reach the window through ctx_.shell().
    ctx_.attachShell(shell);
    WriteAppLog("Tarnwick started.", true);
    shell->on("sendTranslationSetting",
              [this](const std::vector<nlohmann::json>& data) { onTranslationSetting(data); });
    if (ctx_.notificationTask()) notifications_.runBackgroundTask(startupRepair_);
    WriteAppLog("WebviewUserDataPath: " + joinPath(ctx_.programDir(), "WebviewUserData"));
}

void App::onTranslationSetting(const std::vector<nlohmann::json>& data) {
    if (data.empty()) return;
    if (!data.front().is_string()) {
        diagnostics::error("Error: Received data is not a string");
        return;
    }
    std::string code = data.front().get<std::string>();
    {
        // Held just for the assignment; the logging below works on the local copy.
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
    auto answer = ctx_.shell()->questionDialog({text.title, text.message});
    // Without an answer the close goes ahead, so a broken dialog cannot trap the user in the
    // window.
    if (!answer) {
        appendCloseLog("ClickCLOSE", "Error displaying dialog: " + answer.error().text());
        return false;
    }
    appendCloseLog("ClickCLOSE", "Dialog result: " + answer.value());
    return answer.value() != "Yes";
}

void App::shutdown() {
    appendCloseLog("Shutdown", "Shutdown");
    cancel_.windowHasClosed();
}

std::string App::windowTitle() const { return ctx_.env() == "develop" ? "Tarnwick (develop)" : "Tarnwick"; }

std::string App::GetVersion() const { return ctx_.version(); }

std::string App::Greet(const std::string& name) const { return "Hello " + name + ", It's show time!"; }

}  // namespace tarnwick
