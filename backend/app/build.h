#pragma once
// The build job: the product's scripts into the image folder, the build script
// as a child of the one job runner, progress and result read from its output,
// the image record following the job, the completion marker and the built
// image's path on success.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/job_service.h"
#include "app/product.h"
#include "app/progress.h"
#include "log_stream/job_runner.h"
#include "utilities/result.h"

namespace tarnwick {

class RepositoryService;

namespace scripts {

inline constexpr const char* kBuild = "bsp_build.sh";

struct BuildArgs {
    std::string manifest;
    std::string ramSize;
    std::string modularFile;   // "" when the product is not modular
    std::string token;         // "" for none
    std::string downloadsDir;  // "" for none
};
// `dir` is the folder that holds the script.
std::vector<std::string> buildArgs(const std::string& dir, const BuildArgs& a);

}  // namespace scripts

// One output piece read as the build's record: the progress number (or
// `lastPercent`), and the result markers, "[SUCCESS]" before "[ERROR]".
BuildResult processBuildLog(std::string_view line, int lastPercent);

// When the line names the final image, writes the image path file and answers
// "success", or "error" with the reason; otherwise "".
struct SaveConfigOutcome {
    std::string word;
    std::string error;
};
SaveConfigOutcome processBuildLogAndSaveConfig(std::string_view line, const std::string& imagePathFile);

class BuildService : public JobService {
public:
    using JobService::JobService;

    // ---- operations
    // True when the script ran and exited normally; whether the build succeeded
    // is told by the progress event and the image record.
    Result<bool> BuildImage(const std::string& progressEvent, const std::string& logEvent, const std::string& password,
                            const std::string& token, const ProductInfo& product);

    // Test seams: the escalation's timetable and the stream's flush interval.
    EscalationTimings escalation;
};

}  // namespace tarnwick
