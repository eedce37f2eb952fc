#pragma once
// Image and download records: the product selection the page sends with every
// job, the writers the jobs call, the page's reads and deletes, and the
// start-up repair.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/context.h"
#include "sqlite3/db.h"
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

// ---- writers called by the jobs

// Rewrites the image record keyed by `product.BuildFolder` from the selection.
// `size` and `progress` are written only when given; `enable` is never touched.
Status UpdateBspImageTable(const store::DB& db, const std::string& source, std::optional<std::int64_t> size,
                           std::optional<std::int64_t> progress, const std::string& result, const std::string& jobId,
                           const ProductInfo& product);
// Writes the source-downloads record of a system version.
Status UpdateDownloadsTable(const store::DB& db, const std::string& systemVersion, const std::string& downloadsPath,
                            const std::string& filename);

// ---- the page's reads and deletes, on a given store (ImageService binds them to the context's store)

// {"data": [rows] or null, "total": count}. Rejects only when counting fails.
Result<std::string> bspImageList(const store::DB& db, const store::PageQuery& query);
Result<std::string> bspImage(const store::DB& db, const std::string& uniqueName);
Result<std::string> downloadsPath(const store::DB& db, const std::string& systemVersion);
// Removes the image folder and its completion marker, then the record. When
// part of the folder stays behind, the record is kept and the error names the
// folder and the first entry that could not be removed.
Status deleteImage(const store::DB& db, std::int64_t iid, const std::string& workspace, const std::string& buildFolder);

// Whether `folder` holds the complete source-downloads cache of `systemVersion`.
bool validateDownloadsDirectory(const std::string& folder, const std::string& systemVersion);

// ---- start-up repair

// First half: records left "Processing" by an earlier run become "Failure" with
// no job id, marked `interrupted` (until a job writes the record again).
void repairInterruptedJobs(const store::DB& db);
// Second half: each record's `enable` follows its completion marker.
void recheckCompletionMarkers(const store::DB& db);

// The image and download records as the page reads and deletes them.
class ImageService {
public:
    explicit ImageService(const AppContext& ctx) : ctx_(ctx) {}

    // ---- operations
    Result<std::string> GetBspImageList(std::int64_t page, std::int64_t pageSize,
                                        const std::vector<std::string>& filterColumns,
                                        const std::vector<std::string>& filterValues,
                                        const std::vector<std::string>& searchColumns, const std::string& keyword,
                                        const std::string& sortColumn, const std::string& sortDirection) const;
    Result<std::string> GetBspImage(const std::string& uniqueName) const;
    Result<std::string> GetDownloadsPath(const std::string& systemVersion) const;
    bool ValidateImageExisted(const std::string& dir, const std::string& name) const;
    bool ValidateDownloadsDirectory(const std::string& folder, const std::string& systemVersion) const;
    Status DeleteImage(std::int64_t iid, const std::string& workspace, const std::string& buildFolder) const;

private:
    const AppContext& ctx_;
};

}  // namespace tarnwick
