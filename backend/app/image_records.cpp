/*
 * Writes the image and source-downloads rows for the jobs, reads them back as JSON for the page,
 * and deletes an image's files along with its record. Both writers hand a complete row and its key
 * value to the same create-or-update call, so a repeated job lands on the row it wrote before.
 * Nothing is kept between calls: the store comes in as an argument, and a stored downloads path is
 * checked against the disk each time it is asked for.
 */
#include "app/image_records.h"

#include "app/tree_removal.h"
#include "utilities/app_log.h"
#include "utilities/files.h"
#include "utilities/json.h"
#include "utilities/paths.h"

namespace tarnwick {

Status UpdateBspImageTable(const store::DB& db, const std::string& source, std::optional<std::int64_t> size,
                           std::optional<std::int64_t> progress, const std::string& result, const std::string& jobId,
                           const ProductInfo& p) {
    std::string storageList;
    // The comma goes in front of each element but the first: "a" and "b" give "a,b", one element
    // stands alone, and an empty list gives an empty string.
    for (size_t i = 0; i < p.StorageTypeList.size(); ++i) {
        if (i) storageList += ',';
        storageList += p.StorageTypeList[i];
    }
    // BuildFolder fills both unique_name and build_folder, and the call at the end looks the row
    // up by that same value. A change of key has to be made in the row and in that call together.
    RowMap row{
        {"unique_name", p.BuildFolder},
        {"job_id", jobId},
        {"platform", p.Platform},
        {"chipset", p.ChipSetName},
        {"boardname", p.BoardName},
        {"system", p.SystemVersion},
        {"distro", p.DistroVersion},
        {"memory", p.RAMSize},
        {"storage", p.StorageType},
        {"storage_list", storageList},
        {"source", source},
        {"workspace", p.Workspace},
        {"download_url", p.DownloadURL},
        {"checksum_url", p.ChecksumURL},
        {"sbom_url", p.SbomURL},
        {"release_url", p.ReleaseURL},
        {"manifest_xml", p.ManifestXML},
        {"branch_name", p.BranchName},
        {"build_folder", p.BuildFolder},
        {"yocto_downloads_path", p.YoctoDownloadsPath},
        {"modular", std::int64_t{p.Modular ? 1 : 0}},
        {"update_time", TimePoint::now()},
        {"result", result},
        {"interrupted", std::int64_t{0}},  // a job writes it: no longer the interrupted one
    };
    // An absent optional leaves its column out of the row, while a given 0 is still written, since
    // the test is for presence and not for the number.
    if (size) row["size"] = *size;
    if (progress) row["progress"] = *progress;
    return db.CreateOrUpdateByUniName(db.table.BSP_IMAGE, row, "unique_name", p.BuildFolder);
}

Status UpdateDownloadsTable(const store::DB& db, const std::string& systemVersion, const std::string& downloadsPath,
                            const std::string& filename) {
    RowMap row{
        {"system_version", systemVersion},
        {"downloads_path", downloadsPath},
        {"filename", filename},
        {"update_time", TimePoint::now()},
    };
    return db.CreateOrUpdateByUniName(db.table.DOWNLOADS, row, "system_version", systemVersion);
}

Result<std::string> bspImageList(const store::DB& db, const store::PageQuery& query) {
    RowPage page;
    // Rows and count arrive as separate results, so a failed read beside a count of 12 still
    // answers with total 12.
    auto [rows, total] = db.QueryPageAndCount(db.table.BSP_IMAGE, query);
    // A failing page read shows as an empty list; only the count rejects.
    if (rows) page.data = std::move(rows).value();
    if (!total) return total.error();
    page.total = total.value();
    return ConvertToJSON(page);
}

Result<std::string> bspImage(const store::DB& db, const std::string& uniqueName) {
    auto row = db.QueryByUniName(db.table.BSP_IMAGE, "unique_name", uniqueName);
    if (!row) return row.error();
    return ConvertToJSON(std::optional<RowMap>(std::move(row).value()));
}

Result<std::string> downloadsPath(const store::DB& db, const std::string& systemVersion) {
    auto row = db.QueryByUniName(db.table.DOWNLOADS, "system_version", systemVersion);
    // Points into the map held by `row`, which must not be moved from while the pointer is in use.
    // It stays null when the lookup fails, the column is missing or its value is no string, and
    // these cases share one error.
    const std::string* path = nullptr;
    if (row) {
        if (auto it = row.value().find("downloads_path"); it != row.value().end())
            path = std::get_if<std::string>(&it->second);
    }
    if (!path) return Error("downloads_path type assertion failed or not string");
    if (!validateDownloadsDirectory(*path, systemVersion)) return Error("downloads_path is not exist");
    return ConvertToJSON(std::optional<RowMap>(row.value()));
}

bool validateDownloadsDirectory(const std::string& folder, const std::string& systemVersion) {
    // Both must exist: for version "v1" that is "downloads" and the marker "v1_downloads.check",
    // side by side in the folder.
    return pathExists(joinPath(folder, "downloads")) &&
           pathExists(joinPath(folder, systemVersion + "_downloads.check"));
}

// The record is chosen by `iid` but the files by `workspace` and `buildFolder`, so the caller must
// pass values of the same image.
Status deleteImage(const store::DB& db, std::int64_t iid, const std::string& workspace,
                   const std::string& buildFolder) {
    if (!isPlainPathElement(buildFolder)) {
        // Such a name would make the removal take the workspace itself or reach
        // outside it; the record still goes, the files stay.
        WriteAppLog("DeleteImage: unsafe image folder name " + jsonQuote(buildFolder) +
                        ", no files removed, deleting the record only (ID=" + std::to_string(iid) + ")",
                    true);
    } else {
        // Files that stay behind keep their record, so the page still offers
        // the image and the user learns what to remove by hand.
        const std::string folder = joinPath(workspace, buildFolder);
        Status removed = removeTree(workspace, buildFolder);
        // Runs before the folder's result is looked at, so that a partly removed image is not left
        // with its completion marker. Its own outcome does not decide whether the record goes.
        removeEntry(workspace, buildFolder + ".check");
        if (!removed)
            return removed.error().wrap("could not remove the image folder " + folder + ", the record is kept");
    }
    return db.Delete(db.table.BSP_IMAGE, "iid", iid);
}

}  // namespace tarnwick
