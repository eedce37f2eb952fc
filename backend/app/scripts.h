#pragma once
// The provisioning scripts' contract: their names, the arguments each one gets
// (the script's path first, each flag followed by its value as a separate
// argument) and the readers of the markers they print.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::scripts {

inline constexpr const char* kShell = "/bin/bash";

inline constexpr const char* kHostCapabilityDetection = "host_capability_detection.sh";
inline constexpr const char* kBuild = "bsp_build.sh";
inline constexpr const char* kFlashDeviceDetection = "flash_device_detection.sh";
inline constexpr const char* kFlashHostStorageCapability = "flash_host_storage_capability.sh";
inline constexpr const char* kFlash = "flash.sh";
inline constexpr const char* kDockerContainer = "bsp_docker_container.sh";
inline constexpr const char* kModularKernelDefault = "modular_kernel_default_json.sh";
inline constexpr const char* kYoctoDownloadsUrl = "yocto_downloads_url.sh";

// What the token is shown as in logged command lines.
inline constexpr const char* kTokenMask = "xxxxxxxxxxxxxxxxxxxx";

// ---- argument lists; `dir` is the folder that holds the script

std::vector<std::string> hostCapabilityDetectionArgs(const std::string& dir, const std::string& imageFolder,
                                                     const std::string& manifest);

struct BuildArgs {
    std::string manifest;
    std::string ramSize;
    std::string modularFile;   // "" when the product is not modular
    std::string token;         // "" for none
    std::string downloadsDir;  // "" for none
};
std::vector<std::string> buildArgs(const std::string& dir, const BuildArgs& a);

std::vector<std::string> flashDeviceDetectionArgs(const std::string& dir, const std::string& imageFolder,
                                                  const std::string& manifest, const std::string& ramSize,
                                                  const std::string& storageType);

std::vector<std::string> flashHostStorageCapabilityArgs(const std::string& dir, const std::string& manifest);

struct FlashArgs {
    std::string imageFolder;
    std::string imagePath;
    std::string manifest;
    std::string ramSize;
    std::string target;  // storage type or disk device
    std::string operation;
};
std::vector<std::string> flashArgs(const std::string& dir, const FlashArgs& a);

std::vector<std::string> dockerContainerArgs(const std::string& dir, const std::string& mode,
                                             const std::string& imageFolder, const std::string& downloadsDir);

std::vector<std::string> modularKernelDefaultArgs(const std::string& dir, const std::string& manifest);

std::vector<std::string> yoctoDownloadsUrlArgs(const std::string& dir, const std::string& manifest);

// "/bin/bash" and the arguments joined with blanks, each occurrence of a
// non-empty `secret` replaced by kTokenMask.
std::string commandLine(const std::vector<std::string>& args, std::string_view secret = {});

// ---- markers

// The number of "BSP Build Progress: N%" (first match in the line).
std::optional<int> buildProgress(std::string_view line);
// The number of "Flash Progress: N%" (first match in the line).
std::optional<int> flashProgress(std::string_view line);
bool hasSuccessMarker(std::string_view line);  // "[SUCCESS]"
bool hasErrorMarker(std::string_view line);    // "[ERROR]"
// The rest of the line after "Final image generated at:" and any blanks.
std::optional<std::string> finalImagePath(std::string_view line);
// The host capability script's answers.
bool hostCanWriteSD(std::string_view output);   // "[SUCCESS][HOST SD]"
bool hostCanWriteUSB(std::string_view output);  // "[SUCCESS][HOST USB]"
// The folder named by a line that begins "[PATH] The kernel-default.json file
// at: ", white space around it removed.
std::optional<std::string> kernelDefaultJsonPath(std::string_view line);

}  // namespace tarnwick::scripts
