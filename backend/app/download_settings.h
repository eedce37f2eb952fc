#pragma once
// Timings and the unpacking step of the download jobs. The defaults are the program's; tests shorten
// them where waiting for the real ones would only make a run slow.
#include <chrono>
#include <memory>

#include "app/unpacker.h"
#include "log_stream/escalate.h"

namespace tarnwick {

struct DownloadSettings {
    // The pause after failed blob attempt n is n times this.
    std::chrono::milliseconds retryPauseUnit{1000};
    // The image download's record follows its progress at most this often.
    std::chrono::milliseconds recordInterval{500};
    // Source-downloads progress events at most this often.
    std::chrono::milliseconds sourceProgressInterval{2000};
    EscalationTimings sourceEscalation;
    // The image download's unpacking step.
    std::shared_ptr<const Unpacker> unpacker = std::make_shared<SudoTarUnpacker>();
};

}  // namespace tarnwick
