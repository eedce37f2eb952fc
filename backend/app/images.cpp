/*
 * Binds the record functions to the store of the service's context and returns their results
 * unchanged; the two validations look only at the disk. The service holds a reference to the
 * context, which therefore has to outlive it.
 */
#include "app/images.h"

#include "utilities/files.h"
#include "utilities/paths.h"

namespace tarnwick {

// ---- operations, on the context's store

Result<std::string> ImageService::GetBspImageList(std::int64_t page, std::int64_t pageSize,
                                                  const std::vector<std::string>& filterColumns,
                                                  const std::vector<std::string>& filterValues,
                                                  const std::vector<std::string>& searchColumns,
                                                  const std::string& keyword, const std::string& sortColumn,
                                                  const std::string& sortDirection) const {
    // Filled by field name because several neighbouring arguments share a type, and two swapped
    // ones would still compile.
    store::PageQuery q;
    q.page = page;
    q.pageSize = pageSize;
    q.filterColumns = filterColumns;
    q.filterValues = filterValues;
    q.searchColumns = searchColumns;
    q.keyword = keyword;
    q.sortColumn = sortColumn;
    q.sortDirection = sortDirection;
    return bspImageList(ctx_.db(), q);
}

Result<std::string> ImageService::GetBspImage(const std::string& uniqueName) const {
    return bspImage(ctx_.db(), uniqueName);
}

Result<std::string> ImageService::GetDownloadsPath(const std::string& systemVersion) const {
    return downloadsPath(ctx_.db(), systemVersion);
}

bool ImageService::ValidateImageExisted(const std::string& dir, const std::string& name) const {
    // Existence is the whole test: an image folder counts even when its unpacking stopped halfway.
    return pathExists(joinPath(dir, name));
}

bool ImageService::ValidateDownloadsDirectory(const std::string& folder, const std::string& systemVersion) const {
    // The lower-case initial matters: with a capital this would call the method itself, without
    // end, as the parameters are the same.
    return validateDownloadsDirectory(folder, systemVersion);
}

Status ImageService::DeleteImage(std::int64_t iid, const std::string& workspace, const std::string& buildFolder) const {
    return deleteImage(ctx_.db(), iid, workspace, buildFolder);
}

}  // namespace tarnwick
