#pragma once
// Kernel-module selection of a customised build: the defaults the product's
// defaults script produces, and the user's selection saved as "modular.json"
// in the image folder, where the build picks it up. The selection is kept as
// an order-keeping document and never interpreted.
#include <string>
#include <string_view>
#include <vector>

#include "app/context.h"
#include "app/product.h"
#include "utilities/result.h"

namespace tarnwick {

class CancelRegistry;
class RepositoryService;

namespace scripts {

inline constexpr const char* kModularKernelDefault = "modular_kernel_default_json.sh";

// `dir` is the folder that holds the script.
std::vector<std::string> modularKernelDefaultArgs(const std::string& dir, const std::string& manifest);

}  // namespace scripts

inline constexpr const char* kModularFileName = "modular.json";

// The folder named by the last "[PATH] The kernel-default.json file at: " line
// of the defaults script's output ("\r\n" read as "\n"); "Prefix not found" without one.
Result<std::string> kernelDefaultFolder(std::string_view output);

// The selection text re-written with its key order kept at every level, two
// blanks per level, no final line end, and <, >, & as \u003c, \u003e, \u0026.
Result<std::string> formatModularSelection(std::string_view selection);

class ModuleService {
public:
    ModuleService(const AppContext& ctx, CancelRegistry& cancel, const RepositoryService& repository)
        : ctx_(ctx), cancel_(cancel), repository_(repository) {}

    // ---- operations
    Result<std::string> GetDefaultModularSetting(const ProductInfo& product) const;
    Result<std::string> GetModularSetting(const ProductInfo& product) const;
    Result<bool> SaveModularSetting(const std::string& selection, const ProductInfo& product) const;

private:
    const AppContext& ctx_;
    CancelRegistry& cancel_;
    const RepositoryService& repository_;
};

}  // namespace tarnwick
