#pragma once
// The command line's commands, each a short sequence of the same operations
// the window's pages call, on the one App of the process.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app.h"
#include "cli/cli_shell.h"
#include "cli/interrupt.h"
#include "cli/product_choice.h"

namespace tarnwick::cli {

// Exit statuses.
inline constexpr int kSuccess = 0;
inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;

struct GlobalOptions {
    bool json = false;
    bool local = false;
    bool developer = false;
    bool verbose = false;
};

// Where the secrets come from: never the command line itself.
struct SecretSources {
    bool passwordStdin = false;
    std::string passwordEnv;  // name of a variable
    std::string tokenEnv;     // name of a variable
};

struct DownloadRequest {
    std::string workspace;
    bool again = false;  // download anew though the image is complete; otherwise a partial one is continued
};
struct BuildRequest {
    std::string workspace;
    std::string modulesFile;
    std::string downloadsCache;
};
struct FlashRequest {
    std::string image;
    std::string disk;
    bool toBoard = false;
    bool yes = false;
};
struct LogRequest {
    std::string name;
    bool flash = false;
};

class Session {
public:
    Session(const GlobalOptions& global, Interrupts& interrupts);

    int products();
    int jobs();
    int log(const LogRequest& request);
    int download(const DownloadRequest& request, const ProductChoices& choices, const SecretSources& secrets);
    int build(const BuildRequest& request, const ProductChoices& choices, const SecretSources& secrets);
    int flash(const FlashRequest& request, const ProductChoices& choices, const SecretSources& secrets);

private:
    // The output, the App and its store; false when the start failed.
    bool start();
    // A failure said on standard error (and as the closing JSON object).
    int fail(int status, const std::string& text);
    int finish(bool success, const std::string& error = "");
    // Runs one cancellable step: a signal during it runs `cancel`.
    template <class F>
    auto step(std::function<void()> cancel, F&& body);
    Result<std::string> password(const SecretSources& secrets);
    Result<nlohmann::json> catalogue();
    Result<std::string> workspace(const std::string& dir);

    GlobalOptions global_;
    Interrupts& interrupts_;
    std::shared_ptr<CliShell> shell_;
    App* app_ = nullptr;
    int outFd_ = 1;
};

}  // namespace tarnwick::cli
