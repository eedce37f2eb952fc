#pragma once
// What the script-running operations of the build and flash areas share: the
// image folder of a product, and one provisioning script fetched into a folder
// by the local-copy rule.
#include <string>

#include "app/context.h"
#include "app/images.h"
#include "utilities/result.h"

namespace tarnwick {

class RepositoryService;

// The workspace joined with the image folder name.
std::string buildFolderPath(const ProductInfo& product);

// One script at the root of the product's repository (branch with "_develop" in
// the develop environment), stored under its own name in `dir`. Normally it is
// always downloaded and a failure is an error only when no earlier copy is
// there; with the local flag an existing copy is used without a request and a
// failed download is an error. The error is the download's own.
Status fetchProductScript(const AppContext& ctx, const RepositoryService& repository, const ProductInfo& product,
                          const std::string& dir, const std::string& script);

}  // namespace tarnwick
