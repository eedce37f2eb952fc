// The dashboard's table read on a large store: a database of N image records
// built by the real migrations, then every kind of GetBspImageList call the page
// makes (polls of the first page, paging, filters, keyword search, sorting),
// each repeated. Prints one line of figures per kind and one per group:
// kind=... group=... p50_ms=... p95_ms=... base_p50_ms=... base_p95_ms=...
// The baseline runs the same statements through one connection kept open,
// with no name checks and no JSON: the floor of the store itself.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "app/images.h"
#include "sqlite3/db.h"
#include "sqlite3/migrate.h"

namespace {

using namespace tarnwick;
using Clock = std::chrono::steady_clock;

// Groups: "view" is what the dashboard asks while it is shown without a keyword
// (its 3 s poll, paging, page size, filters, sorting); "keyword" a search (a
// pattern with a leading wildcard, which no index can serve); "deep" an unsorted
// page far into the list and filters combined with a sort on another column.
struct Kind {
    // Key under which samples are pooled for the closing lines; the KIND argument may name it too.
    const char* group;
    const char* name;
    store::PageQuery query;
};

// Handed over with every query, even without a keyword; the names must be columns of bsp_image.
const std::vector<std::string> kSearch = {"platform", "chipset", "boardname", "system", "distro"};

// The defaults stand for no filter, no keyword and no sort. Filter columns and values pair up by
// position, so both lists need the same length.
store::PageQuery query(std::int64_t page, std::int64_t size, std::vector<std::string> fc = {},
                       std::vector<std::string> fv = {}, std::string keyword = "", std::string sortColumn = "",
                       std::string sortDirection = "") {
    store::PageQuery q;
    q.page = page;
    q.pageSize = size;
    q.filterColumns = std::move(fc);
    q.filterValues = std::move(fv);
    q.searchColumns = kSearch;
    q.keyword = std::move(keyword);
    q.sortColumn = std::move(sortColumn);
    q.sortDirection = std::move(sortDirection);
    return q;
}

// Returns the exit code, so that main can report and leave in one statement. Wrong usage exits
// with 2 instead.
int fail(const std::string& what) {
    std::fprintf(stderr, "bench_image_list: %s\n", what.c_str());
    return 1;
}

// N records as downloads and builds leave them: a few platforms, many boards and
// releases, mostly finished, some failed, a few running.
Status fill(const std::string& dbPath, long records) {
    // Uses a connection of its own, so the migrations must have created the table before this
    // runs.
    auto c = store::Connection::open(dbPath);
    if (!c) return c.error();
    // One transaction spans the inserts; without it SQLite would commit after each row, which is
    // far slower on a large store. An early return below leaves it uncommitted.
    if (Status s = c.value().exec("BEGIN"); !s) return s;
    const char* platforms[] = {"Aster", "Birch", "Cobalt", "Dune", "Rockchip", "Qualcomm"};
    const char* systems[] = {"Yocto 4.0 Kirkstone", "Debian 12", "Ubuntu 22.04 Desktop", "Android 13", "Yocto LE 1.0"};
    const char* memories[] = {"1GB", "2GB", "4GB", "8GB", "16GB"};
    const char* storages[] = {"eMMC", "SD", "NVMe", "USB", "SPI-NOR"};
    // The fixed seed makes the rows repeatable: the standard defines this generator's sequence,
    // and the draws in the braced list below run from left to right. An added or removed draw
    // changes the data that follows it.
    std::mt19937 rng(42);
    for (long i = 0; i < records; ++i) {
        const std::string platform = platforms[rng() % 6];
        // The six platforms differ in their first two letters, so chipsets stay apart: Birch gives
        // Bi0 to Bi11. That makes up to 72 chipsets and, with 40 boards for each, 2880 boards,
        // such as Bi7-B12.
        const std::string chipset = platform.substr(0, 2) + std::to_string(rng() % 12);
        const std::string board = chipset + "-B" + std::to_string(rng() % 40);
        const std::string system = systems[rng() % 5];
        // Appended piece by piece: `"V" + std::string` trips GCC 12's -Wrestrict.
        std::string distro = "V";
        distro += std::to_string(rng() % 4);
        distro += '.';
        distro += std::to_string(rng() % 20);
        distro += '.';
        // The last part follows the row number, not the generator. V3.19.999, the rare keyword
        // below, needs a 3, a 19 and a row number ending in 999: about one row in 80000, so a
        // small store may hold none.
        distro += std::to_string(i % 1000);
        const std::string memory = memories[rng() % 5];
        // About two rows in three are downloads. A build gets an empty storage and skips that
        // draw.
        const bool download = rng() % 3 != 0;
        const std::string storage = download ? storages[rng() % 5] : "";
        // The row number at the end keeps the name unique even when the drawn parts repeat. It
        // serves as both unique_name and build_folder.
        const std::string folder = platform + "_" + chipset + "_" + board + "_" + system + "_" + distro + "_" + memory +
                                   (download ? "_" + storage + "_download" : "_build") + "_" + std::to_string(i);
        // Bands of a percentage: 70 % Success, 20 % Failure, 8 % Idle and 2 % Processing. A roll
        // of 95 fails the first two tests and gives Idle.
        const unsigned roll = rng() % 100;
        const char* result = roll < 70 ? "Success" : roll < 90 ? "Failure" : roll < 98 ? "Idle" : "Processing";
        const std::string base = "https://images.example.invalid/" + platform + "/" + board + "/" + distro + "/";
        // The order must match the column list of the INSERT, since the 24 values are bound by
        // position. Progress is drawn independently of the result, update_time is the same in all
        // rows, and about nine rows in ten have enable set to 1.
        const std::vector<Value> values = {Value(folder),
                                           Value(platform),
                                           Value(chipset),
                                           Value(board),
                                           Value(system),
                                           Value(distro),
                                           Value(memory),
                                           Value(storage),
                                           Value(std::string("emmc,sd,nvme")),
                                           Value(std::string(download ? "download" : "build")),
                                           Value(std::int64_t(100000 + rng() % 900000)),
                                           Value(std::string("/home/dev/workspace")),
                                           Value(download ? base + folder + ".tar.gz" : std::string()),
                                           Value(download ? base + folder + ".tar.gz.md5" : std::string()),
                                           Value(base + "sbom.html"),
                                           Value(base + "release.html"),
                                           Value(chipset + "_" + memory + ".xml"),
                                           Value(platform + "_branch"),
                                           Value(folder),
                                           Value(std::int64_t(rng() % 2)),
                                           Value(std::string("2025-05-01 01:30:00.123+00:00")),
                                           Value(std::int64_t(rng() % 101)),
                                           Value(std::string(result)),
                                           Value(std::int64_t(rng() % 10 ? 1 : 0))};
        auto one = c.value().prepare(
            "INSERT INTO bsp_image (unique_name, platform, chipset, boardname, system, distro, memory, storage, "
            "storage_list, source, size, workspace, download_url, checksum_url, sbom_url, release_url, manifest_xml, "
            "branch_name, build_folder, modular, update_time, progress, result, enable) "
            "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
        if (!one) return one.error();
        if (Status b = one.value().bindAll(values); !b) return b;
        if (auto r = one.value().step(); !r) return r.error();
    }
    // No ANALYZE: the program never runs one, so the planner works without statistics.
    return c.value().exec("COMMIT");
}

// Picks the sample at the nearest rank, without interpolation. With 20 samples, p = 0.95 gives
// 0.95 * 19 + 0.5 = 18.55, so index 18, the second largest. The vector must not be empty, as
// size() - 1 would wrap around. It is taken by value, so sorting leaves the caller's order alone.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
    return v[i];
}

// Runs one composed statement to its end; the first column of its last row.
std::int64_t runOnce(sqlite3* db, const store::ComposedQuery& composed) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, composed.sql.c_str(), -1, &st, nullptr);
    int i = 1;
    for (const auto& v : composed.binds) {
        if (const auto* s = std::get_if<std::string>(&v)) sqlite3_bind_text(st, i, s->c_str(), -1, SQLITE_TRANSIENT);
        else if (const auto* n = std::get_if<std::int64_t>(&v)) sqlite3_bind_int64(st, i, *n);
        ++i;
    }
    std::int64_t first = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        first = sqlite3_column_int64(st, 0);
        for (int c = 0; c < sqlite3_column_count(st); ++c) (void)sqlite3_column_text(st, c);
    }
    sqlite3_finalize(st);
    return first;
}

// The same statements on a connection kept open: for a keyword the sizes its
// plan is chosen by, then the count, then the page rows.
double baselineOnce(sqlite3* db, const store::PageQuery& q) {
    auto t0 = Clock::now();
    store::SearchSizes sizes;
    if (store::searchIndexFor("bsp_image", q)) {
        sizes.rows = sizes.filtered = runOnce(db, store::composeCountQuery("bsp_image", store::PageQuery{}));
        if (!q.filterColumns.empty() && q.filterColumns.size() == q.filterValues.size()) {
            store::PageQuery filters = q;
            filters.keyword.clear();
            sizes.filtered = runOnce(db, store::composeCountQuery("bsp_image", filters));
        }
    }
    sizes.matches =
        runOnce(db, store::composeCountQuery("bsp_image", q, store::chooseSearchPlan("bsp_image", q, sizes)));
    runOnce(db, store::composePageQuery("bsp_image", q, store::chooseSearchPlan("bsp_image", q, sizes)));
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s INSTALL_DIR WORK_DIR RECORDS RUNS [KIND]\n", argv[0]);
        return 2;
    }
    const std::string installDir = argv[1];
    const std::string work = argv[2];
    const long records = std::atol(argv[3]);
    const int runs = std::max(1, std::atoi(argv[4]));
    const std::string dbPath = work + "/tarnwick.db";
    // The store's log lines go to the scratch folder, not the current one.
    ::setenv("BSP_USER_DATA", work.c_str(), 1);
    // BENCH_KEEP_DB=1 reuses a database filled by an earlier run of the same size.
    const bool keep = std::getenv("BENCH_KEEP_DB") != nullptr && std::filesystem::exists(dbPath);
    if (!keep) std::filesystem::remove(dbPath);

    store::DB db(dbPath, installDir);
    db.Initial();
    const auto migrated = Clock::now();
    if (Status s = store::runMigrations(db); !s) return fail("migrations: " + s.error().text());
    // With BENCH_KEEP_DB a store of an older schema is brought up to date here.
    std::printf("migrations seconds=%.2f\n", std::chrono::duration<double>(Clock::now() - migrated).count());
    if (!keep) {
        // The write cost of a record: its insert with every trigger the schema
        // keeps (tally, word index, short strings), in one transaction.
        auto t0 = Clock::now();
        if (Status s = fill(dbPath, records); !s) return fail("fill: " + s.error().text());
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        std::printf("fill records=%ld seconds=%.2f us_per_record=%.1f\n", records, seconds,
                    seconds * 1e6 / static_cast<double>(std::max(1L, records)));
    }

    const std::int64_t lastPage = (records + 4) / 5;
    const std::vector<Kind> kinds = {
        {"view", "poll-first-page", query(1, 5)},
        {"view", "page-2-size-3", query(2, 3)},
        {"view", "page-40", query(40, 5)},
        {"view", "source-build", query(1, 5, {"source"}, {"build"})},
        {"view", "source-download-page-3", query(3, 5, {"source"}, {"download"})},
        {"view", "build-failures", query(1, 5, {"source", "result"}, {"build", "Failure"})},
        {"view", "status-processing", query(3, 5, {"result"}, {"Processing"})},
        {"view", "sort-platform-asc", query(2, 5, {}, {}, "", "platform", "ASC")},
        {"view", "sort-chipset-desc", query(1, 5, {}, {}, "", "chipset", "DESC")},
        {"view", "sort-boardname-desc", query(1, 5, {}, {}, "", "boardname", "DESC")},
        {"view", "sort-system-asc", query(1, 5, {}, {}, "", "system", "ASC")},
        {"view", "sort-memory-asc", query(1, 3, {}, {}, "", "memory", "ASC")},
        {"view", "sort-storage-desc", query(1, 5, {}, {}, "", "storage", "DESC")},
        {"view", "sort-source-asc", query(1, 5, {}, {}, "", "source", "ASC")},
        {"view", "sort-progress-desc", query(1, 5, {}, {}, "", "progress", "DESC")},
        {"view", "sort-result-asc", query(1, 3, {}, {}, "", "result", "ASC")},
        {"keyword", "keyword-common", query(1, 5, {}, {}, "as")},
        {"keyword", "keyword-rare", query(1, 5, {}, {}, "V3.19.999")},
        {"keyword", "keyword-none", query(1, 5, {}, {}, "no-such-board")},
        {"keyword", "filter-keyword", query(1, 5, {"source"}, {"download"}, "birch")},
        {"keyword", "sort-memory-keyword", query(1, 5, {}, {}, "cobalt", "memory", "DESC")},
        {"deep", "last-page", query(lastPage, 5)},
        {"deep", "download-by-storage", query(1, 5, {"source"}, {"download"}, "", "storage", "ASC")},
        {"deep", "failures-by-progress", query(1, 5, {"result"}, {"Failure"}, "", "progress", "DESC")},
    };

    sqlite3* kept = nullptr;
    if (sqlite3_open_v2(dbPath.c_str(), &kept, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return fail("open");
    std::map<std::string, std::pair<std::vector<double>, std::vector<double>>> groups;
    const std::string only = argc > 5 ? argv[5] : "";
    for (const auto& kind : kinds) {
        if (!only.empty() && only != kind.name && only != kind.group) continue;
        std::vector<double> times, base;
        for (int r = 0; r < runs; ++r) {
            auto t0 = Clock::now();
            auto answer = bspImageList(db, kind.query);
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            if (!answer) return fail(std::string(kind.name) + ": " + answer.error().text());
            if (answer.value().find("\"total\":") == std::string::npos)
                return fail(std::string(kind.name) + ": no total");
            base.push_back(baselineOnce(kept, kind.query));
        }
        auto& [g, gb] = groups[kind.group];
        g.insert(g.end(), times.begin(), times.end());
        gb.insert(gb.end(), base.begin(), base.end());
        std::printf("kind=%s group=%s p50_ms=%.3f p95_ms=%.3f base_p50_ms=%.3f base_p95_ms=%.3f\n", kind.name,
                    kind.group, percentile(times, 0.5), percentile(times, 0.95), percentile(base, 0.5),
                    percentile(base, 0.95));
    }
    for (const auto& [name, samples] : groups) {
        const auto& [g, gb] = samples;
        std::printf(
            "group=%s records=%ld runs=%d samples=%zu p50_ms=%.3f p95_ms=%.3f max_ms=%.3f base_p50_ms=%.3f "
            "base_p95_ms=%.3f\n",
            name.c_str(), records, runs, g.size(), percentile(g, 0.5), percentile(g, 0.95),
            *std::max_element(g.begin(), g.end()), percentile(gb, 0.5), percentile(gb, 0.95));
    }
    sqlite3_close(kept);
    return 0;
}
