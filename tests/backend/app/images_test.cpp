// Image and download records on a real database file built by the real migrations.
#include "app/images.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "bindings/operations.h"
#include "sqlite3/migrate.h"
#include "store_fixture.h"
#include "test_support.h"
#include "utilities/json.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::contains;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Checks the image and download records together with the files they describe. The fixture gives
// each test its own database, product() a filled-in selection whose build folder doubles as the
// record's unique name, and row() and text() read a record back. Tests write records through the
// update functions and then list, read or delete them; the deletes work in temporary workspaces,
// some with files outside that have to survive. Further tests send the page's calls through the
// operation table and take the product selection to JSON and back.
class ImageStore : public ::testing::Test {
protected:
    testing::StoreFixture fx;
    store::DB& db = fx.db;

    // The values differ from one another, so a column filled from the wrong field shows up when
    // the record is compared.
    ProductInfo product(const std::string& folder, const std::string& workspace = "/ws") {
        ProductInfo p;
        p.Platform = "plat";
        p.ChipSetName = "chip";
        p.BoardName = "board";
        p.SystemVersion = "yocto";
        p.DistroVersion = "v1";
        p.RAMSize = "2g";
        p.StorageType = "emmc";
        p.StorageTypeList = {"emmc", "sd"};
        p.Workspace = workspace;
        p.DownloadURL = "https://example.invalid/a.tgz";
        p.ChecksumURL = "https://example.invalid/a.md5";
        p.SbomURL = "sbom";
        p.ReleaseURL = "release";
        p.ManifestXML = "manifest.xml";
        p.BranchName = "main";
        p.BuildFolder = folder;
        p.YoctoDownloadsPath = "/dl";
        p.Modular = true;
        return p;
    }

    RowMap row(const std::string& uniqueName) {
        auto r = db.QueryByUniName(db.table.BSP_IMAGE, "unique_name", uniqueName);
        // error() is asked for only when there is one. A failed lookup marks the test as failed
        // and gives an empty row, so the test does not go on with stale data.
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
        return r.ok() ? r.value() : RowMap{};
    }

    static std::string text(const RowMap& r, const char* column) { return printValue(r.at(column)); }
};

TEST_F(ImageStore, WritesRewriteOneRecordAndKeepSizeAndProgressWhenNotGiven) {
    ProductInfo p = product("plat_chip_board_yocto_v1_2g_emmc_download");
    ASSERT_TRUE(UpdateBspImageTable(db, "download", 1234, 0, "Processing", "job-1", p).ok());
    RowMap first = row(p.BuildFolder);
    // The page may have disabled a record; a job's write never re-enables it.
    ASSERT_TRUE(
        db.UpdateTable(db.table.BSP_IMAGE, "unique_name", p.BuildFolder, "enable", Value(std::int64_t{0})).ok());

    // The distro is not part of the key: with the build folder unchanged, the write has to land in
    // the same record.
    p.DistroVersion = "v2";
    ASSERT_TRUE(UpdateBspImageTable(db, "download", std::nullopt, 40, "Processing", "job-1", p).ok());
    // A missing size or progress leaves the column as it was. The first write set size 1234, the
    // second progress 40, and this one gives neither, so the record ends with 1234 and 40.
    ASSERT_TRUE(UpdateBspImageTable(db, "download", std::nullopt, std::nullopt, "Success", "", p).ok());

    auto all = db.QueryAll(db.table.BSP_IMAGE);
    ASSERT_TRUE(all.ok());
    ASSERT_EQ(all.value().size(), 1u);
    RowMap r = all.value()[0];
    // The row was updated in place. Had it been deleted and inserted again, an iid the page
    // already holds might no longer fit.
    EXPECT_EQ(r.at("iid"), first.at("iid"));
    EXPECT_EQ(r.at("size"), Value(std::int64_t{1234}));
    EXPECT_EQ(r.at("progress"), Value(std::int64_t{40}));
    EXPECT_EQ(text(r, "result"), "Success");
    EXPECT_EQ(text(r, "job_id"), "");
    EXPECT_EQ(r.at("enable"), Value(std::int64_t{0}));
    EXPECT_EQ(text(r, "distro"), "v2");
    // The list is stored in one column, as its items joined by commas.
    EXPECT_EQ(text(r, "storage_list"), "emmc,sd");
    EXPECT_EQ(r.at("modular"), Value(std::int64_t{1}));
    // The time differs with each run, so only its type is checked.
    EXPECT_TRUE(std::holds_alternative<TimePoint>(r.at("update_time")));
    // Columns that take a product field or argument unchanged. distro is not among them, because
    // it was changed between the writes and is checked above.
    const std::pair<const char*, std::string> copied[] = {
        {"unique_name", p.BuildFolder},
        {"build_folder", p.BuildFolder},
        {"platform", "plat"},
        {"chipset", "chip"},
        {"boardname", "board"},
        {"system", "yocto"},
        {"memory", "2g"},
        {"storage", "emmc"},
        {"source", "download"},
        {"workspace", "/ws"},
        {"download_url", p.DownloadURL},
        {"checksum_url", p.ChecksumURL},
        {"sbom_url", "sbom"},
        {"release_url", "release"},
        {"manifest_xml", "manifest.xml"},
        {"branch_name", "main"},
        {"yocto_downloads_path", "/dl"},
    };
    for (const auto& [column, expected] : copied) EXPECT_EQ(text(r, column), expected) << column;
}

TEST_F(ImageStore, DownloadsRecordIsOnePerSystemVersion) {
    ASSERT_TRUE(UpdateDownloadsTable(db, "scarthgap", "/old", "a.tar").ok());
    ASSERT_TRUE(UpdateDownloadsTable(db, "scarthgap", "/new", "b.tar").ok());
    ASSERT_TRUE(UpdateDownloadsTable(db, "kirkstone", "/k", "k.tar").ok());
    auto all = db.QueryAll(db.table.DOWNLOADS);
    ASSERT_TRUE(all.ok());
    // Three writes for two versions make two records, and the later write replaces both the path
    // and the file name.
    ASSERT_EQ(all.value().size(), 2u);
    auto r = db.QueryByUniName(db.table.DOWNLOADS, "system_version", "scarthgap");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(printValue(r.value().at("downloads_path")), "/new");
    EXPECT_EQ(printValue(r.value().at("filename")), "b.tar");
}

TEST_F(ImageStore, ListOfNoRowsIsNullDataAndZeroTotal) {
    store::PageQuery q;
    q.page = 1;
    q.pageSize = 5;
    auto r = bspImageList(db, q);
    ASSERT_TRUE(r.ok()) << r.error().text();
    // Without rows, data is null and not an empty list. The whole text is compared because this is
    // the form the page receives.
    EXPECT_EQ(r.value(), R"({"data":null,"total":0})");
}

TEST_F(ImageStore, ListFiltersPagesSortsAndRejectsUnknownNames) {
    struct Seed {
        const char* folder;
        const char* source;
        const char* result;
        const char* board;
    };
    // The seeds are in neither sort order. b3 fails the result filter, d1 the source filter and d2
    // both, which leaves delta, alpha, charlie and bravo.
    const Seed seeds[] = {
        {"b1", "build", "Failure", "delta"},   {"b2", "build", "Failure", "alpha"},
        {"b3", "build", "Success", "zulu"},    {"b4", "build", "Failure", "charlie"},
        {"d1", "download", "Failure", "echo"}, {"b5", "build", "Failure", "bravo"},
        {"d2", "download", "Success", "golf"},
    };
    for (const auto& s : seeds) {
        ProductInfo p = product(s.folder);
        p.BoardName = s.board;
        ASSERT_TRUE(UpdateBspImageTable(db, s.source, std::nullopt, 100, s.result, "", p).ok());
    }
    // Filter columns and values pair up by position. Four matches at three to a page give a full
    // first page and a second with one row. The empty keyword narrows nothing.
    store::PageQuery q{.page = 1,
                       .pageSize = 3,
                       .filterColumns = {"source", "result"},
                       .filterValues = {"build", "Failure"},
                       .searchColumns = {"platform", "chipset", "boardname", "system", "distro"},
                       .keyword = "",
                       .sortColumn = "boardname",
                       .sortDirection = "ASC"};
    // Collects across both pages, so a row repeated or lost at the page break would show in the
    // final comparison.
    std::vector<std::string> boards;
    for (std::int64_t page : {1, 2}) {
        q.page = page;
        auto r = bspImageList(db, q);
        ASSERT_TRUE(r.ok()) << r.error().text();
        json doc = json::parse(r.value());
        EXPECT_EQ(doc["total"], 4) << "the total counts all pages";
        for (const auto& item : doc["data"]) {
            EXPECT_EQ(item["source"], "build");
            EXPECT_EQ(item["result"], "Failure");
            boards.push_back(item["boardname"]);
        }
    }
    EXPECT_EQ(boards, (std::vector<std::string>{"alpha", "bravo", "charlie", "delta"}));

    // The keyword narrows within the filters.
    q.page = 1;
    // Upper case on purpose: the search ignores case. Of the filtered records only the one with
    // board "alpha" contains these letters in a searched column.
    q.keyword = "ALP";
    auto narrowed = bspImageList(db, q);
    ASSERT_TRUE(narrowed.ok());
    EXPECT_EQ(json::parse(narrowed.value())["total"], 1);

    // SQL can bind values but not column names or directions, so these have to be checked against
    // known words before they enter the statement. Each pair has one bad part, and the last has a
    // good column with a bad direction.
    for (auto [column, direction] : {std::pair{"boardname; DROP TABLE bsp_image", "ASC"}, std::pair{"nosuch", "ASC"},
                                     std::pair{"boardname", "ASC; --"}}) {
        q.sortColumn = column;
        q.sortDirection = direction;
        EXPECT_FALSE(bspImageList(db, q).ok()) << column << " " << direction;
    }
    // The sort goes back to valid names first, so the filter column is the only thing left to
    // refuse.
    q.sortColumn = "result";
    q.sortDirection = "DESC";
    q.filterColumns = {"result) OR (1=1"};
    q.filterValues = {"x"};
    EXPECT_FALSE(bspImageList(db, q).ok());
    auto all = db.QueryAll(db.table.BSP_IMAGE);
    ASSERT_TRUE(all.ok());
    // All seven seeds are still there, so none of the refused texts took effect.
    EXPECT_EQ(all.value().size(), std::size(seeds));
}

TEST_F(ImageStore, ReadsOneImageRecord) {
    auto missing = bspImage(db, "nope_build");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text(), "no record found with unique name: nope_build");

    ProductInfo p = product("x_build");
    ASSERT_TRUE(UpdateBspImageTable(db, "build", std::nullopt, 73, "Processing", "j", p).ok());
    auto r = bspImage(db, "x_build");
    ASSERT_TRUE(r.ok()) << r.error().text();
    // The answer is JSON text with the column names as keys.
    json doc = json::parse(r.value());
    EXPECT_EQ(doc["result"], "Processing");
    EXPECT_EQ(doc["progress"], 73);
    EXPECT_EQ(doc["unique_name"], "x_build");
}

TEST_F(ImageStore, DownloadsPathNeedsARecordAndAValidCache) {
    auto none = downloadsPath(db, "scarthgap");
    ASSERT_FALSE(none.ok());
    // The page call for an unknown version, tested further down, expects this same text.
    EXPECT_EQ(none.error().text(), "downloads_path type assertion failed or not string");

    TempDir cache;
    fs::create_directory(cache.file("downloads"));
    ASSERT_TRUE(UpdateDownloadsTable(db, "scarthgap", cache.path(), "dl.tar.gz").ok());
    // The record and the downloads folder are there but the marker is not, so the stored path is
    // not handed out.
    auto lost = downloadsPath(db, "scarthgap");
    ASSERT_FALSE(lost.ok());
    EXPECT_EQ(lost.error().text(), "downloads_path is not exist");

    // An empty file is enough, because only the presence of the marker counts.
    writeFile(cache.file("scarthgap_downloads.check"), "");
    auto ok = downloadsPath(db, "scarthgap");
    ASSERT_TRUE(ok.ok()) << ok.error().text();
    json doc = json::parse(ok.value());
    EXPECT_EQ(doc["downloads_path"], cache.path());
    EXPECT_EQ(doc["filename"], "dl.tar.gz");
}

TEST(DownloadsDirectory, NeedsBothTheFolderAndTheMarkerOfThatVersion) {
    struct Case {
        bool downloads;
        const char* marker;  // nullptr: none
        bool expected;
    };
    // Only folder and marker together are valid. In the last case both exist, but the marker
    // belongs to another version, which shows that the version is part of its name.
    const Case cases[] = {
        {true, "scarthgap_downloads.check", true},
        {true, nullptr, false},
        {false, "scarthgap_downloads.check", false},
        {true, "kirkstone_downloads.check", false},
    };
    for (const auto& c : cases) {
        TempDir d;
        if (c.downloads) fs::create_directory(d.file("downloads"));
        if (c.marker) writeFile(d.file(c.marker), "");
        EXPECT_EQ(validateDownloadsDirectory(d.path(), "scarthgap"), c.expected)
            << c.downloads << " " << (c.marker ? c.marker : "-");
    }
}

TEST_F(ImageStore, DeleteRemovesFolderAndMarkerButNothingLinkedFromInside) {
    TempDir ws, outside;
    writeFile(outside.file("keep.txt"), "precious");
    fs::create_directories(outside.file("tree/sub"));
    writeFile(outside.file("tree/sub/f"), "x");

    const std::string folder = "plat_chip_board_yocto_v1_2g_build";
    fs::create_directories(ws.file(folder + "/deep/er"));
    writeFile(ws.file(folder + "/deep/er/image.img"), "img");
    fs::create_symlink(outside.file("keep.txt"), ws.file(folder + "/link-to-file"));
    // One link leads to a file and this one, deeper down, to a whole folder. A delete that
    // followed them would empty the tree outside the workspace.
    fs::create_symlink(outside.file("tree"), ws.file(folder + "/deep/link-to-dir"));
    writeFile(ws.file(folder + ".check"), folder + "\n");
    // A marker of another image, to show that only the one named after the deleted folder goes.
    writeFile(ws.file("other_build.check"), "");

    ASSERT_TRUE(UpdateBspImageTable(db, "build", std::nullopt, 100, "Success", "", product(folder, ws.path())).ok());
    // deleteImage takes the record's number and the folder name separately, so the number is read
    // back from the store first.
    auto iid = std::get<std::int64_t>(row(folder).at("iid"));
    ASSERT_TRUE(deleteImage(db, iid, ws.path(), folder).ok());

    EXPECT_FALSE(fs::exists(fs::symlink_status(ws.file(folder))));
    EXPECT_FALSE(fs::exists(ws.file(folder + ".check")));
    EXPECT_TRUE(fs::exists(ws.file("other_build.check")));
    EXPECT_EQ(readFile(outside.file("keep.txt")), "precious");
    EXPECT_EQ(readFile(outside.file("tree/sub/f")), "x");
    EXPECT_FALSE(db.QueryByUniName(db.table.BSP_IMAGE, "unique_name", folder).ok());
    EXPECT_TRUE(contains(fx.appLog(), "Record deleted: ID=" + std::to_string(iid)));
}

// Runs `fn` in a child process as the unprivileged user nobody and returns
// the text it gives; "" when the child could not run it.
std::string runAsNobody(const std::function<std::string()>& fn) {
    int fds[2];
    if (::pipe(fds) != 0) return "";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string text = "could not become nobody";
        // The order matters: once the user id is given up, the process may no longer change its
        // groups. If one of the steps fails, fn is not run and the preset text is sent, which then
        // fails the caller's comparison.
        if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0) text = fn();
        // A write to a pipe may take only part of the text, so the loop goes on from where the
        // last one stopped.
        for (size_t done = 0; done < text.size();) {
            ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buf[4096];
    // Reads until the child's end of the pipe closes, which is seen only because the parent closed
    // its own writing end first. Reading has to come before waitpid: a child with more text than
    // the pipe holds would block in write and never exit. After a failed fork the loop is skipped.
    for (ssize_t n; pid > 0 && (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    // Collects the child's exit so that no zombie process stays behind.
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    return text;
}

// lchown changes a link itself and not its target, so nothing outside the tree changes owner. The
// number serves as both user and group id.
void chownTree(const std::string& path, uid_t uid) {
    ASSERT_EQ(::lchown(path.c_str(), uid, uid), 0) << path;
    // Tests the entry itself, so a link to a folder is not walked into.
    if (!fs::is_directory(fs::symlink_status(path))) return;
    for (const auto& e : fs::recursive_directory_iterator(path))
        ASSERT_EQ(::lchown(e.path().c_str(), uid, uid), 0) << e.path();
}

// Files unpacked with sudo belong to root: a delete that cannot remove them
// keeps the record and says which folder and which file stayed.
TEST_F(ImageStore, DeleteThatLeavesFilesBehindKeepsTheRecordAndNamesTheFirstOne) {
    TempDir ws;
    const std::string folder = "plat_chip_board_yocto_v1_2g_emmc_download";
    fs::create_directories(ws.file(folder + "/rootfs/etc"));
    writeFile(ws.file(folder + "/image.tar.gz"), "archive");
    writeFile(ws.file(folder + "/rootfs/etc/shadow"), "s");
    writeFile(ws.file(folder + ".check"), "image.tar.gz\n");
    ASSERT_TRUE(UpdateBspImageTable(db, "download", 7, 100, "Success", "", product(folder, ws.path())).ok());
    auto iid = std::get<std::int64_t>(row(folder).at("iid"));

    // Gives its outcome as text so that it can run either here or in the child, which can only
    // send text back.
    auto remove = [&] {
        Status s = deleteImage(db, iid, ws.path(), folder);
        return s.ok() ? std::string("ok") : s.error().text();
    };
    std::string text;
    // Permission bits don't stop root, so the root case needs other ownership and a process
    // without privileges, while an ordinary user can simply lock its own folders. Both lead to the
    // same error.
    if (::geteuid() == 0) {
        // The delete runs as nobody, owner of everything but the unpacked tree.
        chownTree(ws.path(), 65534);
        // Has to follow the change of the whole workspace, which would otherwise hand this tree to
        // nobody again.
        chownTree(ws.file(folder + "/rootfs"), 0);
        // The delete also works on the database and the app log, so nobody needs the store's
        // folder as well.
        chownTree(fx.userData.path(), 65534);
        text = runAsNobody(remove);
    } else {
        // Removing an entry takes write permission on the folder that holds it, not on the file.
        // 0555 takes that away but still lets the folder be listed and entered.
        fs::permissions(ws.file(folder + "/rootfs/etc"), fs::perms(0555));
        fs::permissions(ws.file(folder + "/rootfs"), fs::perms(0555));
        text = remove();
    }
    // The text names the image folder and then the innermost entry that could not go, not the
    // parent folders that stayed because of it.
    EXPECT_EQ(text, "could not remove the image folder " + ws.file(folder) + ", the record is kept: remove " +
                        ws.file(folder + "/rootfs/etc/shadow") + ": Permission denied");
    EXPECT_EQ(std::get<std::int64_t>(row(folder).at("iid")), iid);
    EXPECT_TRUE(fs::exists(ws.file(folder + "/rootfs/etc/shadow")));
    EXPECT_FALSE(fs::exists(ws.file(folder + "/image.tar.gz")));  // what could go went
    // The marker goes although files remain, so the half-deleted image no longer counts as
    // present.
    EXPECT_FALSE(fs::exists(ws.file(folder + ".check")));
    // The log speaks of a deleted record only when the record really went.
    EXPECT_FALSE(contains(fx.appLog(), "Record deleted: ID=" + std::to_string(iid)));

    // Once the files can go, the delete completes.
    fs::permissions(ws.file(folder + "/rootfs"), fs::perms(0755));
    fs::permissions(ws.file(folder + "/rootfs/etc"), fs::perms(0755));
    // The same call is repeated with the archive and the marker already gone, so a second attempt
    // has to cope with what the first one removed.
    Status done = deleteImage(db, iid, ws.path(), folder);
    ASSERT_TRUE(done.ok()) << done.error().text();
    EXPECT_FALSE(fs::exists(ws.file(folder)));
    EXPECT_FALSE(db.QueryByUniName(db.table.BSP_IMAGE, "unique_name", folder).ok());
}

TEST_F(ImageStore, DeleteOfAFolderThatIsALinkRemovesOnlyTheLink) {
    TempDir ws, outside;
    writeFile(outside.file("data"), "keep");
    fs::create_directory_symlink(outside.path(), ws.file("img_build"));
    ASSERT_TRUE(UpdateBspImageTable(db, "build", std::nullopt, 1, "Failure", "", product("img_build", ws.path())).ok());
    auto iid = std::get<std::int64_t>(row("img_build").at("iid"));
    ASSERT_TRUE(deleteImage(db, iid, ws.path(), "img_build").ok());
    // symlink_status looks at the link itself; a plain exists() would follow it to the folder
    // outside.
    EXPECT_FALSE(fs::exists(fs::symlink_status(ws.file("img_build"))));
    EXPECT_EQ(readFile(outside.file("data")), "keep");
}

TEST_F(ImageStore, DeleteOfAFolderAlreadyGoneStillDeletesTheRecord) {
    TempDir ws;
    ASSERT_TRUE(UpdateBspImageTable(db, "download", 5, 100, "Success", "", product("gone_download", ws.path())).ok());
    auto iid = std::get<std::int64_t>(row("gone_download").at("iid"));
    // A missing folder is no failure. Otherwise a record whose files were removed by hand could
    // never be deleted.
    ASSERT_TRUE(deleteImage(db, iid, ws.path(), "gone_download").ok());
    auto all = db.QueryAll(db.table.BSP_IMAGE);
    ASSERT_TRUE(all.ok());
    EXPECT_TRUE(all.value().empty());
}

TEST_F(ImageStore, DeleteWithAnUnsafeFolderNameRemovesNoFiles) {
    // The workspace sits inside a parent that holds a victim file, so ".." and
    // "../victim" would reach it, and "" or "." would take the workspace itself.
    TempDir parent;
    const std::string ws = parent.file("ws");
    fs::create_directories(ws + "/img_build");
    writeFile(ws + "/img_build/file", "f");
    writeFile(ws + "/img_build.check", "");
    // This is the marker name an empty folder name would give: "" followed by ".check". In the
    // same way "../victim" would lead to victim.check in the parent.
    writeFile(ws + "/.check", "");
    writeFile(parent.file("victim"), "v");
    writeFile(parent.file("victim.check"), "v");
    writeFile(parent.file("ws.check"), "v");

    // "img_build/.." resolves to the workspace itself, "/tmp" is absolute, and "a/b" reaches below
    // a single folder name.
    for (const std::string name : {"", ".", "..", "../victim", "img_build/..", "/tmp", "a/b"}) {
        // The record gets a harmless name of its own, made from a hash of the bad one; the bad
        // name is passed only to the delete. Record and folder argument can then be told apart in
        // the checks.
        ProductInfo p = product("rec-" + std::to_string(std::hash<std::string>{}(name)), ws);
        ASSERT_TRUE(UpdateBspImageTable(db, "build", std::nullopt, 1, "Failure", "", p).ok());
        auto iid = std::get<std::int64_t>(row(p.BuildFolder).at("iid"));
        // The call still succeeds and the record goes, so a record with a bad name does not stay
        // in the list for good. Only the files are left alone, and the log says why.
        ASSERT_TRUE(deleteImage(db, iid, ws, name).ok()) << name;
        EXPECT_FALSE(db.QueryByUniName(db.table.BSP_IMAGE, "unique_name", p.BuildFolder).ok()) << name;
        // The name is quoted in the log, so even the empty one can be recognised.
        EXPECT_TRUE(contains(fx.appLog(), "DeleteImage: unsafe image folder name " + jsonQuote(name))) << name;
    }
    EXPECT_EQ(readFile(ws + "/img_build/file"), "f");
    for (const auto& f : {ws + "/img_build.check", ws + "/.check", parent.file("victim"), parent.file("victim.check"),
                          parent.file("ws.check")})
        EXPECT_TRUE(fs::exists(f)) << f;
}

TEST(ImageOperations, ExistenceOfAMarkerAndTheDownloadsCacheThroughTheTable) {
    TempDir d;
    writeFile(d.file("img_download.check"), "");  // an empty marker counts
    // Both operations look only at files, so the App is given no store.
    App app(AppOptions{});
    auto call = [&](const char* op, json args) {
        auto r = bindings::dispatch(app, op, args);
        EXPECT_TRUE(r.ok()) << op << ": " << (r.ok() ? "" : r.error().text());
        // After a failed call this returns JSON null, which equals neither true nor false, so the
        // comparison at the call fails as well.
        return r.ok() ? r.value() : json();
    };
    EXPECT_EQ(call("ValidateImageExisted", {d.path(), "img_download.check"}), true);
    EXPECT_EQ(call("ValidateImageExisted", {d.path(), "other.check"}), false);
    EXPECT_EQ(call("ValidateDownloadsDirectory", {d.path(), "scarthgap"}), false);
    fs::create_directory(d.file("downloads"));
    writeFile(d.file("scarthgap_downloads.check"), "");
    EXPECT_EQ(call("ValidateDownloadsDirectory", {d.path(), "scarthgap"}), true);
}

// ---- the product selection as the page sends it

TEST(ProductInfoJson, ReadsTheNineteenKeysAndIgnoresOthers) {
    // Nineteen known keys and two that have to be ignored: tokenRequired, and Platform, which
    // differs from a known key only in case.
    json page = {
        {"platform", "p"},
        {"chipSetName", "c"},
        {"boardName", "b"},
        {"systemVersion", "s"},
        {"distroVersion", "d"},
        {"RAMSize", "4g"},
        {"storageType", "emmc"},
        {"storageTypeList", {"emmc", "sd"}},
        {"workspace", "/w"},
        {"flashDir", "/f"},
        {"downloadURL", "du"},
        {"checksumURL", "cu"},
        {"sbomURL", "su"},
        {"releaseURL", "ru"},
        {"manifestXML", "m.xml"},
        {"branchName", "br"},
        {"buildFolder", "bf"},
        {"yoctoDownloadsPath", "y"},
        {"modular", true},
        {"tokenRequired", true},
        {"Platform", "ignored: keys are case-sensitive"},
    };
    auto r = bindings::ArgCodec<ProductInfo>::decode(page);
    ASSERT_TRUE(r.ok()) << r.error().text();
    const ProductInfo& p = r.value();
    // The values fill the members in the order they are declared, so adding or moving a member of
    // ProductInfo shifts what these positions mean.
    ProductInfo expected{"p",  "c",  "b",     "s",  "d",  "4g", "emmc", {"emmc", "sd"}, "/w", "/f", "du", "cu",
                         "su", "ru", "m.xml", "br", "bf", "y",  true};
    EXPECT_EQ(p, expected);

    auto back = productInfoToJson(p);
    std::vector<std::string> keys;
    for (const auto& [k, v] : back.items()) keys.push_back(k);
    // The order of the keys is compared too. A plain nlohmann json object would sort them and put
    // RAMSize first, so the writer has to keep the order of insertion.
    EXPECT_EQ(keys, (std::vector<std::string>{"platform", "chipSetName", "boardName", "systemVersion", "distroVersion",
                                              "RAMSize", "storageType", "storageTypeList", "workspace", "flashDir",
                                              "downloadURL", "checksumURL", "sbomURL", "releaseURL", "manifestXML",
                                              "branchName", "buildFolder", "yoctoDownloadsPath", "modular"}));
    // Parsing into a plain json sorts the keys, so this also shows that reading does not depend on
    // their order.
    auto again = productInfoFromJson(json::parse(back.dump()));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), p);
}

TEST(ProductInfoJson, MissingKeysAreZeroAndWrongTypesAreNamed) {
    // No product, an empty one and keys set to null all mean the same: default values and no
    // error.
    for (const json& empty :
         {json(nullptr), json::object(), json{{"platform", nullptr}, {"storageTypeList", nullptr}}}) {
        auto r = productInfoFromJson(empty);
        ASSERT_TRUE(r.ok()) << empty.dump();
        EXPECT_EQ(r.value(), ProductInfo{}) << empty.dump();
    }
    auto partial = productInfoFromJson({{"buildFolder", "f"}, {"modular", true}});
    ASSERT_TRUE(partial.ok());
    EXPECT_EQ(partial.value().BuildFolder, "f");
    EXPECT_TRUE(partial.value().Modular);
    EXPECT_EQ(partial.value().Platform, "");

    // A wrong type is refused and not converted: the text "true" is no boolean, and a single text
    // is no list of one. The message names the key, and for a list the type of the item that did
    // not fit.
    const std::pair<json, std::string> bad[] = {
        {json{{"platform", 3}}, "key platform: expected text, got number"},
        {json{{"storageTypeList", "emmc"}}, "key storageTypeList: expected list of text, got string"},
        {json{{"storageTypeList", {"emmc", 1}}}, "key storageTypeList: expected list of text, got an item of number"},
        {json{{"modular", "true"}}, "key modular: expected boolean, got string"},
        {json::array({"platform"}), "expected product object, got array"},
    };
    for (const auto& [doc, message] : bad) {
        auto r = productInfoFromJson(doc);
        ASSERT_FALSE(r.ok()) << doc.dump();
        EXPECT_EQ(r.error().text(), message);
    }
}

// The page's calls reach the store of the App they are made on (a store of
// its own here, not the process's handle).
TEST(ImageOperations, PageCallsThroughTheTableReachTheAppsStore) {
    testing::StoreFixture fx;
    store::DB& db = fx.db;
    TempDir ws;
    ProductInfo p;
    p.Workspace = ws.path();
    for (const char* folder : {"a_build", "b_build", "c_download"}) {
        p.BuildFolder = folder;
        p.BoardName = std::string("board-") + folder;
        fs::create_directory(ws.file(folder));
        // The third letter tells the two kinds apart: "a_build" has 'b' there and becomes a build,
        // "c_download" has 'd' and becomes a download.
        ASSERT_TRUE(
            UpdateBspImageTable(db, folder[2] == 'b' ? "build" : "download", std::nullopt, 10, "Failure", "", p).ok());
    }
    AppOptions options;
    options.db = &db;
    App app(options);
    auto call = [&](const char* op, json args) { return bindings::dispatch(app, op, args); };

    auto list =
        call("GetBspImageList", {1, 5, {"source"}, {"build"}, {"platform", "boardname"}, "board", "boardname", "DESC"});
    ASSERT_TRUE(list.ok()) << list.error().text();
    // The value is a string that itself holds JSON, so it is taken out as text and parsed once
    // more.
    json doc = json::parse(list.value().get<std::string>());
    EXPECT_EQ(doc["total"], 2);
    ASSERT_EQ(doc["data"].size(), 2u);
    EXPECT_EQ(doc["data"][0]["unique_name"], "b_build");
    EXPECT_EQ(doc["data"][1]["unique_name"], "a_build");

    auto bad = call("GetBspImageList", {1, 5, json::array(), json::array(), json::array(), "", "iid; --", "ASC"});
    EXPECT_FALSE(bad.ok());

    auto one = call("GetBspImage", {"a_build"});
    ASSERT_TRUE(one.ok()) << one.error().text();
    json rec = json::parse(one.value().get<std::string>());
    EXPECT_EQ(rec["progress"], 10);

    auto path = call("GetDownloadsPath", {"scarthgap"});
    ASSERT_FALSE(path.ok());
    // The store's error text passes through the operation table unchanged.
    EXPECT_EQ(path.error().text(), "downloads_path type assertion failed or not string");

    // Uses the iid from the record just read, as a number; the folder in the workspace and the
    // record both have to go.
    auto del = call("DeleteImage", {rec["iid"], ws.path(), "a_build"});
    ASSERT_TRUE(del.ok()) << del.error().text();
    EXPECT_FALSE(fs::exists(ws.file("a_build")));
    EXPECT_FALSE(call("GetBspImage", {"a_build"}).ok());
    // The id is sent as text this time. The type check comes before the delete starts, so the
    // folder stays, and the message counts arguments from 1.
    auto wrongType = call("DeleteImage", {"1", ws.path(), "b_build"});
    ASSERT_FALSE(wrongType.ok());
    EXPECT_EQ(wrongType.error().text(), "DeleteImage: argument 1: expected integer, got string");
    EXPECT_TRUE(fs::exists(ws.file("b_build")));
}

}  // namespace
}  // namespace tarnwick
