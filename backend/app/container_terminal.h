#pragma once
// The build container from the build page: entering it in a terminal of the
// host (with an optional delete first), or deleting it in the background with
// the container script's output in the container log; and the log assistant's
// prompt file with a terminal that starts the assistant.
#include <string>
#include <vector>

#include "app/context.h"
#include "app/product.h"
#include "utilities/result.h"

namespace tarnwick {

class RepositoryService;

namespace scripts {

inline constexpr const char* kDockerContainer = "bsp_docker_container.sh";

// `dir` is the folder that holds the script; an empty `downloadsDir` is left out.
std::vector<std::string> dockerContainerArgs(const std::string& dir, const std::string& mode,
                                             const std::string& imageFolder, const std::string& downloadsDir);

}  // namespace scripts

// A word quoted for the shell: it stays one word whatever it holds.
std::string shellQuote(const std::string& word);

// Starts the first terminal emulator found on PATH (gnome-terminal, konsole,
// xfce4-terminal, lxterminal, xterm, x-terminal-emulator) running `command` in
// bash, detached from us, with `environment` as its whole environment. The
// window stays open after the command until Enter is pressed.
Status launchTerminalWithCommand(const std::string& command, const std::string& workDir,
                                 const std::vector<std::string>& environment);

// Writes the assistant's prompt file (0644 less the mask); false on failure.
bool writeGeminiMarkdown(const std::string& path);
// The prompt file's fixed text.
extern const char* const kGeminiMarkdown;

class ContainerTerminalService {
public:
    ContainerTerminalService(const AppContext& ctx, const RepositoryService& repository)
        : ctx_(ctx), repository_(repository) {}

    // ---- operations
    Result<bool> ExecuteOpenDockerCommand(const std::string& logEvent, const std::string& password,
                                          const ProductInfo& product, const std::string& mode) const;
    Status OpenTerminal(const std::string& dir) const;
    bool SimpleDetectionGeminiCLI(const std::string& ignored) const;

private:
    const AppContext& ctx_;
    const RepositoryService& repository_;
};

}  // namespace tarnwick
