/*
 * Answers what can be flashed and whether a target is there. The capability query runs one script
 * and reads two answers from its output; the two detections are loops that send an event on each
 * completed pass and pause for pollInterval. Each loop registers in its own cancel slot and runs
 * until its context is raised, or until it has its result or an error. The board detection judges
 * a script's output, the removable one lists the disks directly.
 */
#include "app/flash_targets.h"

#include "app/catalogue.h"
#include "app/repository.h"
#include "app/script_job.h"
#include "app/script_sync.h"
#include "app/scripts.h"
#include "log_stream/child.h"
#include "log_stream/job_runner.h"
#include "platform_signal_unix/removable_disks.h"
#include "utilities/app_log.h"
#include "utilities/paths.h"

namespace tarnwick {

std::vector<std::string> scripts::flashDeviceDetectionArgs(const std::string& dir, const std::string& imageFolder,
                                                           const std::string& manifest, const std::string& ramSize,
                                                           const std::string& storageType) {
    return scriptArgs(dir, kFlashDeviceDetection,
                      {{"-t", imageFolder}, {"-m", manifest}, {"-r", ramSize}, {"-s", storageType}});
}

std::vector<std::string> scripts::flashHostStorageCapabilityArgs(const std::string& dir, const std::string& manifest) {
    return scriptArgs(dir, kFlashHostStorageCapability, {{"-m", manifest}});
}

void to_json(nlohmann::json& j, const FlashCapabilityResult& r) {
    j = nlohmann::json{{"error", r.Error}, {"sd", r.SD}, {"usb", r.USB}};
}

FlashCapabilityResult FlashTargetService::FlashHostCapability(const ProductInfo& product,
                                                              const std::string& operationType) const {
    FlashCapabilityResult result;
    auto folderPath = flashFolderPath(product, operationType);
    if (!folderPath) {
        // Failures travel in the result's Error text, not as an error return, and the SD and USB
        // answers keep their initial values.
        result.Error = "Error: " + folderPath.error().text();
        return result;
    }
    const std::string& folder = folderPath.value();
    const std::string script = scripts::kFlashHostStorageCapability;
    // The script is brought into the folder before it is run from there, so a failed fetch ends
    // the query with nothing run.
    if (Status s = fetchRootScript(ctx_, repository_, kAppRepository, ctx_.branchFor(kAppBranch), folder, script); !s) {
        result.Error = "Error: " + s.error().text();
        return result;
    }
    const std::string output = runDetectionScript(scripts::flashHostStorageCapabilityArgs(folder, product.ManifestXML),
                                                  folder, cancel_.windowClosed());
    ctx_.shell()->logInfo("腳本執行完成，輸出: \n" + output);
    // Both answers are read from the same output, so one run of the script serves the two.
    result.SD = scripts::hostCanWriteSD(output);
    result.USB = scripts::hostCanWriteUSB(output);
    return result;
}

Result<bool> FlashTargetService::FlashDetection(const std::string& event, const ProductInfo& product,
                                                const std::string& operationType) const {
    // Refused before the slot is taken: a refused call stops no running detection.
    auto folderPath = flashFolderPath(product, operationType);
    if (!folderPath) return folderPath.error();
    const std::string& folder = folderPath.value();
    // The registration ends the context and empties the slot (if it is still
    // this run's) on every way out; the window's closing ends the detection.
    const auto run = cancel_.registerSlotRun(CancelSlot::FlashDetection, {.endWithWindow = true});
    const auto& context = run.context;

    // Only the shell and the folder are filled in; the log path and the event names keep their
    // defaults.
    ScriptJobPlace place;
    place.shell = ctx_.shell();
    place.folder = folder;
    if (Status s = syncJobScripts(repository_, ScriptSyncCaller::FlashDetection, product, place); !s) return s.error();

    // Built once, as the product does not change while the loop runs. The scripts' folder is also
    // passed as the image folder, hence the same value twice.
    const auto args =
        scripts::flashDeviceDetectionArgs(folder, folder, product.ManifestXML, product.RAMSize, product.StorageType);
    while (!context->raised()) {
        const std::string output = runDetectionScript(args, folder, cancel_.windowClosed());
        // A pass cut short by the window's closing has no word to send.
        if (cancel_.windowClosed()->raised()) break;
        const auto shell = ctx_.shell();
        shell->logInfo("腳本執行完成，輸出: \n" + output);
        if (scripts::hasSuccessMarker(output)) {
            shell->emit(event, kBoardConnected);
            // The first pass that finds the board ends the detection. The return value is also
            // true when the loop was ended from outside, so only the event tells that a board is
            // connected.
            return true;
        }
        shell->emit(event, kBoardDisconnected);
        // Waits on the run's context, the same signal the loop tests, and not in a plain sleep, so
        // the end of the run can cut the pause short.
        context->waitFor(pollInterval);
    }
    return true;
}

bool FlashTargetService::RemovableDeviceDetection(const std::string& event) const {
    const auto run = cancel_.registerSlotRun(CancelSlot::RemovableDeviceDetection, {.endWithWindow = true});
    const auto& context = run.context;
    while (!context->raised()) {
        RemovableDisks found = platformGetRemovableDisks(diskSources);
        const auto shell = ctx_.shell();
        // A failed listing ends the loop with false and sends no event, so the page is not handed
        // an empty list in place of an error.
        if (found.error) {
            shell->logError("getRemovableDisks: " + found.error->text());
            return false;
        }
        // Sent on each successful pass, even when the disks are the same as before.
        shell->emit(event, removableDisksPayload(found.disks));
        context->waitFor(pollInterval);
    }
    return true;
}

}  // namespace tarnwick
