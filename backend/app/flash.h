#pragma once
// The flash job: the product's scripts into the image folder, the flash script
// as a child of the one job runner with the password in its environment only,
// progress and result read from its output with the result marker carried from
// line to line. One flash at a time: a new one cancels the running one and
// starts only once that one's child has ended. A removable-disk target is
// checked again and unmounted just before the script runs. No image record is
// kept.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/job_service.h"
#include "app/product.h"
#include "app/progress.h"
#include "log_stream/escalate.h"
#include "log_stream/signal.h"
#include "platform_signal_unix/removable_disks.h"
#include "utilities/result.h"

namespace tarnwick {

class RepositoryService;

namespace scripts {

inline constexpr const char* kFlash = "flash.sh";

struct FlashArgs {
    std::string imageFolder;
    std::string imagePath;
    std::string manifest;
    std::string ramSize;
    std::string target;  // storage type or disk device
    std::string operation;
};
// `dir` is the folder that holds the script.
std::vector<std::string> flashArgs(const std::string& dir, const FlashArgs& a);

}  // namespace scripts

// One output piece read as the flash's record: the progress number (or
// `lastPercent`), status "Flashing..." with the last marker; "[SUCCESS]" gives
// "Flash Completed", then "[ERROR]" gives "Flash Failed", so "[ERROR]" wins in
// one line.
FlashResult processFlashLog(std::string_view line, int lastPercent, int lastMarker);

class FlashService : public JobService {
public:
    using JobService::JobService;

    // ---- operations
    // True when the script ran and exited normally; whether the flash succeeded
    // is told by the progress event.
    Result<bool> FlashImage(const std::string& progressEvent, const std::string& logEvent, const std::string& imagePath,
                            const std::string& password, const ProductInfo& product, const std::string& target,
                            const std::string& operationType);

    // Test seams: the escalation's timetable; where the mount table and the
    // block-device tree are read for a removable-disk target.
    EscalationTimings escalation;
    DiskUseSources diskSources;
};

}  // namespace tarnwick
