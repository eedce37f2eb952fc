#pragma once
// The image and source-downloads records: the writers the jobs call, and the
// page's reads and deletes on a given store (ImageService binds them to the
// context's store).
#include <cstdint>
#include <optional>
#include <string>

#include "app/product.h"
#include "sqlite3/db.h"
#include "utilities/result.h"

namespace tarnwick {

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
}  // namespace tarnwick
