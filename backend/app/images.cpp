#include "app/images.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "utilities/app_log.h"
#include "utilities/diagnostics.h"
#include "utilities/files.h"
#include "utilities/json.h"
#include "utilities/paths.h"

namespace tarnwick {
namespace {

using nlohmann::json;

using TextField = std::string ProductInfo::*;

struct TextKey {
    const char* key;
    TextField field;
};

// The text keys in field order; `storageTypeList` and `modular` are handled apart.
constexpr TextKey kTextKeysBeforeList[] = {
    {"platform", &ProductInfo::Platform},           {"chipSetName", &ProductInfo::ChipSetName},
    {"boardName", &ProductInfo::BoardName},         {"systemVersion", &ProductInfo::SystemVersion},
    {"distroVersion", &ProductInfo::DistroVersion}, {"RAMSize", &ProductInfo::RAMSize},
    {"storageType", &ProductInfo::StorageType},
};
constexpr TextKey kTextKeysAfterList[] = {
    {"workspace", &ProductInfo::Workspace},     {"flashDir", &ProductInfo::FlashDir},
    {"downloadURL", &ProductInfo::DownloadURL}, {"checksumURL", &ProductInfo::ChecksumURL},
    {"sbomURL", &ProductInfo::SbomURL},         {"releaseURL", &ProductInfo::ReleaseURL},
    {"manifestXML", &ProductInfo::ManifestXML}, {"branchName", &ProductInfo::BranchName},
    {"buildFolder", &ProductInfo::BuildFolder}, {"yoctoDownloadsPath", &ProductInfo::YoctoDownloadsPath},
};

Status readText(const json& doc, const TextKey& k, ProductInfo& out) {
    auto it = doc.find(k.key);
    if (it == doc.end() || it->is_null()) return {};
    if (!it->is_string()) return Error(std::string("key ") + k.key + ": expected text, got " + it->type_name());
    out.*k.field = it->get<std::string>();
    return {};
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// The first entry that could not be removed, with the reason.
struct RemoveFailure {
    std::string path;
    int err = 0;
};

// Removes the entry `name` of the open directory `parent` (shown as `path`)
// with everything below it. Symbolic links are removed themselves and never
// followed, so nothing outside the entry is touched even when links inside it
// point elsewhere or the tree changes while it is removed. Whatever can go
// goes; the first entry that stays (files unpacked with sudo belong to root)
// is noted in `first`. An entry that vanished meanwhile is no failure.
void removeTreeAt(int parent, const std::string& name, const std::string& path, std::optional<RemoveFailure>& first) {
    auto note = [&](const std::string& what, int err) {
        if (err != ENOENT && !first) first = RemoveFailure{what, err};
    };
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        note(path, errno);
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(parent, name.c_str(), 0) != 0) note(path, errno);
        return;
    }
    int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        note(path, errno);
    } else {
        std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
        if (!dir) {
            note(path, errno);
            ::close(fd);
        } else {
            // Names first: removing while reading the directory may skip entries.
            std::vector<std::string> children;
            while (dirent* e = ::readdir(dir.get())) {
                std::string child = e->d_name;
                if (child != "." && child != "..") children.push_back(std::move(child));
            }
            for (const auto& child : children) removeTreeAt(::dirfd(dir.get()), child, path + "/" + child, first);
        }
    }
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) note(path, errno);
}

// A file or an empty folder, like a plain remove; failures are ignored.
void removeEntryAt(int parent, const std::string& name) {
    if (::unlinkat(parent, name.c_str(), 0) != 0 && errno == EISDIR) ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

}  // namespace

Result<ProductInfo> productInfoFromJson(const json& doc) {
    ProductInfo p;
    if (doc.is_null()) return p;
    if (!doc.is_object()) return Error(std::string("expected product object, got ") + doc.type_name());
    for (const auto& k : kTextKeysBeforeList)
        if (Status s = readText(doc, k, p); !s) return s.error();
    if (auto it = doc.find("storageTypeList"); it != doc.end() && !it->is_null()) {
        if (!it->is_array())
            return Error(std::string("key storageTypeList: expected list of text, got ") + it->type_name());
        for (const auto& item : *it) {
            if (item.is_null()) p.StorageTypeList.emplace_back();
            else if (item.is_string()) p.StorageTypeList.push_back(item.get<std::string>());
            else
                return Error(std::string("key storageTypeList: expected list of text, got an item of ") +
                             item.type_name());
        }
    }
    for (const auto& k : kTextKeysAfterList)
        if (Status s = readText(doc, k, p); !s) return s.error();
    if (auto it = doc.find("modular"); it != doc.end() && !it->is_null()) {
        if (!it->is_boolean()) return Error(std::string("key modular: expected boolean, got ") + it->type_name());
        p.Modular = it->get<bool>();
    }
    return p;
}

nlohmann::ordered_json productInfoToJson(const ProductInfo& p) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    for (const auto& k : kTextKeysBeforeList) o[k.key] = p.*k.field;
    o["storageTypeList"] = p.StorageTypeList;
    for (const auto& k : kTextKeysAfterList) o[k.key] = p.*k.field;
    o["modular"] = p.Modular;
    return o;
}

Status UpdateBspImageTable(const store::DB& db, const std::string& source, std::optional<std::int64_t> size,
                           std::optional<std::int64_t> progress, const std::string& result, const std::string& jobId,
                           const ProductInfo& p) {
    std::string storageList;
    for (size_t i = 0; i < p.StorageTypeList.size(); ++i) {
        if (i) storageList += ',';
        storageList += p.StorageTypeList[i];
    }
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
    // A failing page read shows as an empty list; only the count rejects.
    if (auto rows = db.QueryByPage(db.table.BSP_IMAGE, query)) page.data = std::move(rows).value();
    auto total = db.QueryTotalCount(db.table.BSP_IMAGE, query);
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
    return pathExists(joinPath(folder, "downloads")) &&
           pathExists(joinPath(folder, systemVersion + "_downloads.check"));
}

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
        std::optional<RemoveFailure> failed;
        int ws = ::open(workspace.empty() ? "." : workspace.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (ws >= 0) {
            removeTreeAt(ws, buildFolder, folder, failed);
            removeEntryAt(ws, buildFolder + ".check");
            ::close(ws);
        } else if (int err = errno; pathExists(folder)) {
            failed = RemoveFailure{workspace, err};
        }
        if (failed)
            return Error("remove " + failed->path + ": " + std::strerror(failed->err))
                .wrap("could not remove the image folder " + folder + ", the record is kept");
    }
    return db.Delete(db.table.BSP_IMAGE, "iid", iid);
}

void repairInterruptedJobs(const store::DB& db) {
    WriteAppLog("Update image processing status starting...", true);
    // Marked first: should the program die between the two, the record is still
    // "Processing" and the next start marks it again.
    if (Status s =
            db.UpdateTable(db.table.BSP_IMAGE, "result", db.result.PROCESSING, "interrupted", Value(std::int64_t{1}));
        !s)
        WriteAppLog("Update image processing status error: " + s.error().text() + "\n", true);
    if (Status s = db.UpdateImageResults(db.table.BSP_IMAGE, db.result.FAILURE); !s)
        WriteAppLog("Update image processing status error: " + s.error().text() + "\n", true);
    else WriteAppLog("Update image processing status success.", true);
}

void recheckCompletionMarkers(const store::DB& db) {
    WriteAppLog("Checking files exist in the path...", true);
    auto rows = db.QueryAll(db.table.BSP_IMAGE);
    if (!rows) {
        WriteAppLog("Checking files exist in the path error: " + rows.error().text() + "\n", true);
        return;
    }
    for (auto& row : rows.value()) {
        auto text = [&](const char* column) {
            auto it = row.find(column);
            return it == row.end() ? std::string("<nil>") : printValue(it->second);
        };
        std::string workspace = text("workspace"), folder = text("build_folder"), name = text("unique_name"),
                    result = text("result");
        std::string marker = joinPath(workspace, folder + ".check");
        struct stat st {};
        bool exists = ::stat(marker.c_str(), &st) == 0;
        diagnostics::debug("filePath: " + marker + ", exists: " + (exists ? "true" : "false") + ", result: " + result +
                           ", val: " + (exists ? "1" : "0"));
        if (Status s =
                db.UpdateTable(db.table.BSP_IMAGE, "unique_name", name, "enable", Value(std::int64_t{exists ? 1 : 0}));
            !s)
            WriteAppLog("Update image enable error: " + s.error().text() + " unique_name: " + name + "\n", true);
        else WriteAppLog("Update image enable success. unique_name: " + name, true);
    }
}

// ---- operations, on the context's store

Result<std::string> ImageService::GetBspImageList(std::int64_t page, std::int64_t pageSize,
                                                  const std::vector<std::string>& filterColumns,
                                                  const std::vector<std::string>& filterValues,
                                                  const std::vector<std::string>& searchColumns,
                                                  const std::string& keyword, const std::string& sortColumn,
                                                  const std::string& sortDirection) const {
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
    return pathExists(joinPath(dir, name));
}

bool ImageService::ValidateDownloadsDirectory(const std::string& folder, const std::string& systemVersion) const {
    return validateDownloadsDirectory(folder, systemVersion);
}

Status ImageService::DeleteImage(std::int64_t iid, const std::string& workspace, const std::string& buildFolder) const {
    return deleteImage(ctx_.db(), iid, workspace, buildFolder);
}

}  // namespace tarnwick
