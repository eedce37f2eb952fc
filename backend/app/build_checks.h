#pragma once
// Checks before a build: whether Docker can be used through sudo, and whether
// the host meets the product's build requirements as the product's host
// capability script judges them.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/cancel.h"
#include "app/context.h"
#include "app/product.h"

namespace tarnwick {

class RepositoryService;

namespace scripts {

inline constexpr const char* kHostCapabilityDetection = "host_capability_detection.sh";

// `dir` is the folder that holds the script.
std::vector<std::string> hostCapabilityDetectionArgs(const std::string& dir, const std::string& imageFolder,
                                                     const std::string& manifest);

}  // namespace scripts

inline constexpr const char* kDockerInstalled = "docker installed";
inline constexpr const char* kDockerNotFound = "docker not found";
inline constexpr const char* kDockerCommandError = "command error";
// Followed by ": " and the engine's own line, e.g. "Cannot connect to the Docker daemon at ...".
inline constexpr const char* kDockerNotRunning = "docker not running";

struct BuildDetectionResult {
    int Result = 0;  // 0 fit, 1 warnings, 2 errors
    std::string Info;
    std::string Warning;
    std::string Error;
    // {"result":…,"info":…,"warning":…,"error":…}
    std::string toJSON() const;
};

// Adds one output piece to the result: to every field whose marker it holds;
// the result only ever goes up.
void classifyHostCheckLine(BuildDetectionResult& r, std::string_view piece);

struct DockerProbe {
    bool ok = false;
    std::string output;
    std::string error;  // the failed end or start, as text
};
// `sudo -S docker ps` with the password on standard input only; the command
// text is fixed. Any of `stopWhen` raised stops the probe's process group.
DockerProbe probeDocker(const std::string& password, std::vector<std::shared_ptr<JobContext>> stopWhen = {});
// The word a probe gives the page: kDockerInstalled, kDockerNotFound when the
// output says a command was not found, kDockerNotRunning with the client's line
// when the client is there and the engine does not answer, else
// kDockerCommandError.
std::string dockerProbeWord(const DockerProbe& probe);

class BuildCheckService {
public:
    BuildCheckService(const AppContext& ctx, CancelRegistry& cancel, const RepositoryService& repository)
        : ctx_(ctx), cancel_(cancel), repository_(repository) {}

    // ---- operations
    std::string BuildDetection(const std::string& logEvent, const ProductInfo& product) const;
    bool DockerDetection(const std::string& event, const std::string& password) const;
    bool SimpleDetectionDocker(const std::string& password) const;
    // One probe, answered as the word the detection sends: the dashboard's
    // Docker card tells a stopped engine from a missing one by it.
    std::string DockerEngineState(const std::string& password) const;

private:
    const AppContext& ctx_;
    CancelRegistry& cancel_;
    const RepositoryService& repository_;
};

}  // namespace tarnwick
