#include "app/context.h"

#include <cstring>

#include "sqlite3/db.h"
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

}  // namespace

// Scanning starts at 1 to skip the program's name. Unknown words are ignored and the other options
// keep their defaults.
AppOptions parseCommandLine(int argc, const char* const* argv) {
    AppOptions o;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--developer") == 0) o.env = "develop";
        else if (std::strcmp(argv[i], "--local") == 0) o.local = true;
    }
    return o;
}

AppContext::AppContext(AppOptions options) : options_(std::move(options)), shell_(std::make_shared<DetachedShell>()) {}

// Returns a shared pointer copied under the lock, so a caller's shell stays alive even if another
// is attached meanwhile.
std::shared_ptr<Shell> AppContext::shell() const {
    std::lock_guard lock(shellMu_);
    return shell_;
}

void AppContext::attachShell(std::shared_ptr<Shell> shell) {
    std::lock_guard lock(shellMu_);
    shell_ = std::move(shell);
}

store::DB& AppContext::db() const { return options_.db ? *options_.db : store::GetDBInstance(); }

// In the develop environment "main" becomes "main_develop"; otherwise the name is returned
// unchanged.
std::string AppContext::branchFor(const std::string& branch) const {
    return options_.env == "develop" ? branch + "_develop" : branch;
}

}  // namespace tarnwick
