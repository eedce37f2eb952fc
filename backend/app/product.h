#pragma once
// The product selection the page sends with every job, and its JSON form.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "utilities/result.h"

namespace tarnwick {

// The product selection. JSON keys are the lower-camel forms noted beside each field.
struct ProductInfo {
    std::string Platform;                      // platform
    std::string ChipSetName;                   // chipSetName
    std::string BoardName;                     // boardName
    std::string SystemVersion;                 // systemVersion
    std::string DistroVersion;                 // distroVersion
    std::string RAMSize;                       // RAMSize
    std::string StorageType;                   // storageType
    std::vector<std::string> StorageTypeList;  // storageTypeList
    std::string Workspace;                     // workspace
    std::string FlashDir;                      // flashDir
    std::string DownloadURL;                   // downloadURL
    std::string ChecksumURL;                   // checksumURL
    std::string SbomURL;                       // sbomURL
    std::string ReleaseURL;                    // releaseURL
    std::string ManifestXML;                   // manifestXML
    std::string BranchName;                    // branchName
    std::string BuildFolder;                   // buildFolder
    std::string YoctoDownloadsPath;            // yoctoDownloadsPath
    bool Modular = false;                      // modular

    bool operator==(const ProductInfo&) const = default;
};

// Reads a product selection: unknown keys are ignored, a missing or null key is
// the field's zero value, a key of the wrong type is an error naming it. null
// as a whole is the zero selection.
Result<ProductInfo> productInfoFromJson(const nlohmann::json& doc);
// The selection as a JSON object with its keys in field order.
nlohmann::ordered_json productInfoToJson(const ProductInfo& p);

}  // namespace tarnwick
