#pragma once
// The product catalogue's flattening into one row per offered image.
#include <string_view>

#include "utilities/result.h"
#include "utilities/row_map.h"

namespace tarnwick {

// One row per storage entry, depth first in document order, with the text keys
// platform, chipset, boardname, system, distro, memory, storage and unique_name
// (the six names from platform to RAM size joined by "_", exactly as spelled).
// A document that does not decode gives the decoder's error and no rows.
Result<RowList> ExtractSpecs(std::string_view document);

// The application's own repository and the branch its documents live on.
inline constexpr const char* kAppRepository = "QOR_Linux_Tarnwick";
inline constexpr const char* kAppBranch = "main";

}  // namespace tarnwick
