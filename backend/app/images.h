#pragma once
// The image and download records as the page reads and deletes them. The
// parts it serves are headers of their own: the product selection
// (app/product.h), the records (app/image_records.h), the removal of an
// image's files (app/tree_removal.h) and the start-up repair
// (app/startup_repair.h).
#include <cstdint>
#include <string>
#include <vector>

#include "app/context.h"
#include "app/image_records.h"
#include "app/product.h"
#include "utilities/result.h"

namespace tarnwick {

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
