#pragma once
// Before a flash: can this host write the image to removable media itself, and
// if not, is the board connected over its own port; the removable disks on
// offer while the disk dialog is open.
#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/cancel.h"
#include "app/context.h"
#include "app/product.h"
#include "platform_signal_unix/removable_disks.h"
#include "utilities/result.h"

namespace tarnwick {

class RepositoryService;

namespace scripts {

inline constexpr const char* kFlashDeviceDetection = "flash_device_detection.sh";
inline constexpr const char* kFlashHostStorageCapability = "flash_host_storage_capability.sh";

// `dir` is the folder that holds the script.
std::vector<std::string> flashDeviceDetectionArgs(const std::string& dir, const std::string& imageFolder,
                                                  const std::string& manifest, const std::string& ramSize,
                                                  const std::string& storageType);
std::vector<std::string> flashHostStorageCapabilityArgs(const std::string& dir, const std::string& manifest);

}  // namespace scripts

inline constexpr const char* kBoardConnected = "connected";
inline constexpr const char* kBoardDisconnected = "disconnect";

struct FlashCapabilityResult {
    std::string Error;  // "" or "Error: " and the script fetch's error
    bool SD = false;
    bool USB = false;

    bool operator==(const FlashCapabilityResult&) const = default;
};
// {"error":…,"sd":…,"usb":…}
void to_json(nlohmann::json& j, const FlashCapabilityResult& r);

class FlashTargetService {
public:
    FlashTargetService(const AppContext& ctx, CancelRegistry& cancel, const RepositoryService& repository)
        : ctx_(ctx), cancel_(cancel), repository_(repository) {}

    // ---- operations
    FlashCapabilityResult FlashHostCapability(const ProductInfo& product, const std::string& operationType) const;
    // Polls the product's detection script until it reports the board ("connected"
    // on the event, true) or the detection is cancelled (true); every pass that
    // finds nothing sends "disconnect". A script synchronisation stop is the error.
    Result<bool> FlashDetection(const std::string& event, const ProductInfo& product,
                                const std::string& operationType) const;
    // Sends the removable disks on the event on every pass until cancelled (true)
    // or the block-device tool fails (false).
    bool RemovableDeviceDetection(const std::string& event) const;

    // Test seams: the pause between two passes of either detection; where the
    // mount table and the block-device tree are read.
    std::chrono::milliseconds pollInterval{3000};
    DiskUseSources diskSources;

private:
    const AppContext& ctx_;
    CancelRegistry& cancel_;
    const RepositoryService& repository_;
};

}  // namespace tarnwick
