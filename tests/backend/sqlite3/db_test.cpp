/*
 * Tests the SQLite store from the SQL text it composes to the rows and files it leaves behind.
 * Page queries are checked first as text and bound values, then by running them. Where the store
 * has a faster way to count or to reach a distant page, its answer is compared with a plain read
 * of the same rows through a second connection. The remaining tests cover upserts, updates and
 * deletes, writers and readers on several threads, the size of the write-ahead log, and the
 * context in error messages. Each test opens its own fixture.
 */
#include "sqlite3/db.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <thread>

#include "store_fixture.h"

namespace tarnwick::store {
namespace {

using namespace tarnwick::testing;

// The columns a keyword is looked up in. One keyword is bound once per column, five times here,
// and without a keyword the list has no effect on the SQL.
const std::vector<std::string> kSearch = {"platform", "chipset", "boardname", "system", "distro"};

// A row as the store takes it, with the key column filled in. The platform defaults to P, so a
// search for another platform finds only the rows that set one.
RowMap image(const std::string& name, const std::string& source, const std::string& result,
             const std::string& platform = "P") {
    return {{"unique_name", name},
            {"source", source},
            {"result", result},
            {"platform", platform},
            {"update_time", TimePoint::now()}};
}

// Values are compared by their printed form, so a number and a text that print alike count as
// equal; the order of the bindings is what these tests rely on.
std::vector<std::string> bindTexts(const ComposedQuery& q) {
    std::vector<std::string> out;
    for (const auto& v : q.binds) out.push_back(printValue(v));
    return out;
}

TEST(PageQuery, WhereClauseShapesAndBindingOrder) {
    // The offset is (page - 1) * size: page 2 of 5 skips 5 rows, page 3 of 3 skips 6, and page 0
    // of 5 gives -5, which SQLite reads as 0. Filters apply only if there are as many values as
    // columns, and a sort only if both column and direction are given. The keyword's OR terms get
    // brackets once a filter stands before them, because AND binds tighter than OR.
    struct Case {
        const char* what;
        PageQuery q;
        std::string sql;
        std::vector<std::string> binds;
    } cases[] = {
        {"filter and search",
         {2, 5, {"source"}, {"build"}, kSearch, "imx", "", ""},
         "SELECT * FROM bsp_image WHERE source = ? AND (platform LIKE ? OR chipset LIKE ? OR boardname LIKE ? OR "
         "system LIKE ? OR distro LIKE ?) ORDER BY rowid LIMIT ? OFFSET ?",
         {"build", "%imx%", "%imx%", "%imx%", "%imx%", "%imx%", "5", "5"}},
        {"filters with a missing value are ignored",
         {1, 5, {"source", "result"}, {"build"}, kSearch, "k", "", ""},
         "SELECT * FROM bsp_image WHERE platform LIKE ? OR chipset LIKE ? OR boardname LIKE ? OR system LIKE ? OR "
         "distro LIKE ? ORDER BY rowid LIMIT ? OFFSET ?",
         {"%k%", "%k%", "%k%", "%k%", "%k%", "5", "0"}},
        {"mismatched filters and no keyword",
         {1, 3, {"source", "result"}, {"build"}, kSearch, "", "", ""},
         "SELECT * FROM bsp_image LIMIT ? OFFSET ?",
         {"3", "0"}},
        {"two filters",
         {3, 3, {"source", "result"}, {"build", "Failure"}, kSearch, "", "platform", "DESC"},
         "SELECT * FROM bsp_image WHERE source = ? AND result = ? ORDER BY platform DESC LIMIT ? OFFSET ?",
         {"build", "Failure", "3", "6"}},
        {"sort column without direction",
         {1, 5, {}, {}, {}, "", "platform", ""},
         "SELECT * FROM bsp_image LIMIT ? OFFSET ?",
         {"5", "0"}},
        {"page zero", {0, 5, {}, {}, {}, "", "", ""}, "SELECT * FROM bsp_image LIMIT ? OFFSET ?", {"5", "-5"}},
    };
    for (const auto& c : cases) {
        ComposedQuery q = composePageQuery("bsp_image", c.q);
        EXPECT_EQ(q.sql, c.sql) << c.what;
        EXPECT_EQ(bindTexts(q), c.binds) << c.what;
    }
    // The count shares the WHERE clause but has no order, limit or offset, so its bindings are the
    // one filter value and the five keyword patterns.
    ComposedQuery count = composeCountQuery("bsp_image", cases[0].q, SearchPlan::Like);
    EXPECT_EQ(count.sql,
              "SELECT count(*) FROM bsp_image WHERE source = ? AND (platform LIKE ? OR chipset LIKE ? OR boardname "
              "LIKE ? OR system LIKE ? OR distro LIKE ?)");
    EXPECT_EQ(count.binds.size(), 6u);
}

TEST(PageQuery, PagesCountsAndFilters) {
    StoreFixture f;
    for (int i = 0; i < 7; ++i)
        ASSERT_TRUE(f.db.CreateOrUpdateByUniName("bsp_image", image("fail" + std::to_string(i), "build", "Failure"),
                                                 "unique_name", "fail" + std::to_string(i))
                        .ok());
    ASSERT_TRUE(f.db.CreateOrUpdateByUniName("bsp_image", image("ok", "build", "Success"), "unique_name", "ok").ok());
    ASSERT_TRUE(
        f.db.CreateOrUpdateByUniName("bsp_image", image("dl", "download", "Failure", "imx8"), "unique_name", "dl")
            .ok());

    // Sorted by name the seven failed builds run from fail0 to fail6, so the second page of five
    // holds fail5 and fail6. The row ok differs in result and dl in source, which shows that both
    // filters apply.
    PageQuery q{2, 5, {"source", "result"}, {"build", "Failure"}, kSearch, "", "unique_name", "ASC"};
    auto page = f.db.QueryByPage("bsp_image", q);
    ASSERT_TRUE(page.ok()) << page.error().text();
    ASSERT_EQ(page.value().size(), 2u);  // 7 failed builds, 5 on the first page
    EXPECT_EQ(printValue(page.value()[0]["unique_name"]), "fail5");
    // The total ignores the page and its size, since it tells how many rows there are to page
    // through.
    EXPECT_EQ(f.db.QueryTotalCount("bsp_image", q).value(), 7);

    // The keyword matches case-insensitively; "%" and "_" act as wildcards.
    PageQuery search{1, 5, {}, {}, kSearch, "IMX", "", ""};
    // Only dl has a matching platform, imx8.
    EXPECT_EQ(f.db.QueryTotalCount("bsp_image", search).value(), 1);
    search.keyword = "_";
    // The pattern becomes %_%, which matches any value of at least one character, and so all nine
    // rows: seven failures, ok and dl.
    EXPECT_EQ(f.db.QueryTotalCount("bsp_image", search).value(), 9);
    // A page size of 0 is passed on as LIMIT 0, which is a successful read without rows rather
    // than an error.
    PageQuery none{1, 0, {}, {}, {}, "", "", ""};
    EXPECT_TRUE(f.db.QueryByPage("bsp_image", none).value().empty());
}

// The image table's counts by source and result come from the tally the schema
// keeps; after every kind of change it must agree with a count of the rows,
// NULLs and filters that match nothing included.
TEST(PageQuery, CountsBySourceAndResultAgreeWithTheRowsAfterEveryChange) {
    StoreFixture f;
    // A second connection to the same file. It counts rows independently of the store and changes
    // them directly, so the tally has to follow writes that do not come through the store's
    // methods.
    auto c = Connection::open(f.userData.file("tarnwick.db"));
    ASSERT_TRUE(c.ok());
    using Filter = std::pair<std::vector<std::string>, std::vector<std::string>>;
    // Two entries are easy to misread. An empty result value matches empty text but not NULL, and
    // two different values for source can never both hold, so that count is 0.
    const std::vector<Filter> filters = {{{}, {}},
                                         {{"source"}, {"build"}},
                                         {{"source"}, {"download"}},
                                         {{"result"}, {"Failure"}},
                                         {{"source", "result"}, {"build", "Success"}},
                                         {{"result"}, {""}},
                                         {{"source", "source"}, {"build", "download"}},
                                         {{"source", "result"}, {"build"}}};  // unpaired: no filter applies
    auto agree = [&](const std::string& step) {
        for (const auto& [cols, vals] : filters) {
            PageQuery q{1, 5, cols, vals, kSearch, "", "", ""};
            // Makes sure the count really comes from the tally; otherwise the comparison below
            // would only set one row count against another. The sum over no tally rows is NULL,
            // hence the coalesce to 0.
            ASSERT_EQ(composeCountQuery("bsp_image", q).sql.rfind("SELECT coalesce(sum(n), 0) FROM bsp_image_tally", 0),
                      0u);
            std::string sql = "SELECT count(*) FROM bsp_image";
            std::vector<Value> binds;
            // The size test is part of the loop condition, so columns without matching values add
            // no WHERE clause, just as the store ignores them.
            for (size_t i = 0; cols.size() == vals.size() && i < cols.size(); ++i) {
                sql += i ? " AND " : " WHERE ";
                sql += cols[i] + " = ?";
                binds.emplace_back(vals[i]);
            }
            auto rows = queryRows(c.value(), sql, binds);
            ASSERT_TRUE(rows.ok()) << rows.error().text();
            auto counted = f.db.QueryTotalCount("bsp_image", q);
            ASSERT_TRUE(counted.ok()) << counted.error().text();
            EXPECT_EQ(counted.value(), std::get<std::int64_t>(rows.value().at(0)["count(*)"]))
                << step << ": " << sql << " " << (vals.empty() ? "" : vals[0]);
        }
    };
    // With no rows yet every filter must give 0, which is the case where the sum has nothing to
    // add up.
    agree("empty");
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(f.db.CreateOrUpdateByUniName("bsp_image", image("b" + std::to_string(i), "build", "Failure"),
                                                 "unique_name", "b" + std::to_string(i))
                        .ok());
    ASSERT_TRUE(f.db.CreateOrUpdateByUniName("bsp_image", image("d", "download", "Success"), "unique_name", "d").ok());
    agree("inserted");
    // The key b0 exists already, so this is an update that moves one row from build and Failure to
    // build and Success; the total has to stay the same.
    ASSERT_TRUE(f.db.CreateOrUpdateByUniName("bsp_image", image("b0", "build", "Success"), "unique_name", "b0").ok());
    agree("result changed");
    // A NULL source matches no equality filter, but the row still belongs in the unfiltered count.
    ASSERT_TRUE(c.value().exec("UPDATE bsp_image SET source = NULL WHERE unique_name = 'b1'").ok());
    ASSERT_TRUE(c.value().exec("UPDATE bsp_image SET result = '' WHERE unique_name = 'b2'").ok());
    agree("NULL and empty values");
    // This names the result column without changing its value, so an update that touches a counted
    // column must still leave the tally as it was.
    ASSERT_TRUE(c.value().exec("UPDATE bsp_image SET progress = 50, result = result").ok());
    agree("other columns changed");
    // The row b1 has a NULL source by now. Its tally entry can't be found with an ordinary equals
    // sign, so a delete is where a wrong comparison would leave a count behind.
    ASSERT_TRUE(c.value().exec("DELETE FROM bsp_image WHERE unique_name IN ('b1', 'd')").ok());
    agree("deleted");
    // A filter on any other column, or a keyword, still counts the rows.
    EXPECT_EQ(composeCountQuery("bsp_image", PageQuery{1, 5, {"platform"}, {"P"}, {}, "", "", ""}).sql,
              "SELECT count(*) FROM bsp_image WHERE platform = ?");
    // Five rows were written and two deleted; the three left all have the default platform.
    EXPECT_EQ(f.db.QueryTotalCount("bsp_image", PageQuery{1, 5, {"platform"}, {"P"}, {}, "", "", ""}).value(), 3);
}

// Page numbers and sizes come from the page as any 64-bit integers: their
// product must never overflow, and the read still answers.
TEST(PageQuery, OffsetsOfExtremePagesStayInRange) {
    // For the smallest page number even page - 1 is out of range, so the subtraction has to be
    // guarded as well as the multiplication.
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    constexpr auto least = std::numeric_limits<std::int64_t>::min();
    // An offset out of range is held at the nearest limit. With page 2^31 + 1 and size 2^32 the
    // product is 2^63, one more than the largest value, and becomes that value; one page less
    // gives 2^63 - 2^32, which still fits. A negative size means no limit to SQLite, so page 3
    // with a hugely negative size gets a negative offset and returns the one row.
    struct Case {
        std::int64_t page, size;
        std::string offset;
        size_t rows;  // of the one record in the table
    } cases[] = {
        {most, most, std::to_string(most), 0},
        {most, 2, std::to_string(most), 0},
        {least, 5, std::to_string(least), 1},  // before the first row: read as 0
        {least, -5, std::to_string(most), 0},
        {least, 0, "0", 0},
        {-most, most, std::to_string(least), 1},
        {3, -most, std::to_string(least), 1},
        {(1LL << 31) + 1, 1LL << 32, std::to_string(most), 0},  // exactly one past the largest
        {1LL << 31, 1LL << 32, std::to_string(most - (1LL << 32) + 1), 0},
        {4, 25, "75", 0},
        {1, 5, "0", 1},
    };
    StoreFixture f;
    ASSERT_TRUE(f.db.CreateOrUpdateByUniName("bsp_image", image("a", "build", "Success"), "unique_name", "a").ok());
    for (const auto& c : cases) {
        PageQuery q{c.page, c.size, {}, {}, {}, "", "", ""};
        // The offset is the last value bound, after the limit.
        EXPECT_EQ(bindTexts(composePageQuery("bsp_image", q)).back(), c.offset) << c.page << " x " << c.size;
        auto rows = f.db.QueryByPage("bsp_image", q);
        // A clamped offset must also be one SQLite accepts: an extreme page is an empty or a full
        // answer, never an error.
        ASSERT_TRUE(rows.ok()) << rows.error().text();
        EXPECT_EQ(rows.value().size(), c.rows) << c.page << " x " << c.size;
    }
}

// An unsorted page far in seeks to its block of keys by the rows the schema
// counts per block; it must give exactly the rows of the walk over every row
// before it, at every offset, after inserts, deletes (a block left empty, gaps
// inside blocks) and changed keys (negative ones included).
TEST(PageQuery, DeepPagesSeekingTheirBlockMatchTheWalk) {
    StoreFixture f;
    auto c = Connection::open(f.userData.file("tarnwick.db"));
    ASSERT_TRUE(c.ok());
    // Runs a composed query and returns the keys in the order read, so comparing two results
    // checks the order as well as the rows.
    auto iids = [&](const ComposedQuery& q) {
        std::vector<std::int64_t> out;
        auto rows = queryRows(c.value(), q.sql, q.binds);
        if (!rows) {
            // A fatal assertion returns without a value and can't be used in a function that
            // returns one, so the failure is recorded and an empty list goes back.
            ADD_FAILURE() << rows.error().text();
            return out;
        }
        for (const auto& r : rows.value()) out.push_back(std::get<std::int64_t>(r.at("iid")));
        return out;
    };
    auto agree = [&](const std::string& step) {
        auto total = queryRows(c.value(), "SELECT count(*) AS n FROM bsp_image", {});
        ASSERT_TRUE(total.ok());
        const std::int64_t n = std::get<std::int64_t>(total.value().at(0).at("n"));
        // With fewer rows than this, most offsets would fall into the first block and the seek
        // would hardly be tried.
        ASSERT_GT(n, 2 * kKeyBlockRows) << step;
        // Covers both sides of the first block's edge, the middle, the last rows and offsets at
        // and beyond the end, where the page must be empty.
        std::vector<std::int64_t> offsets = {
            0, 1, kKeyBlockRows - 1, kKeyBlockRows, kKeyBlockRows + 1, n / 2, n - 6, n - 5, n - 1, n, n + 3};
        for (std::int64_t o = 0; o < n; o += 97) offsets.push_back(o);
        for (std::int64_t size : {5, 1, 300})
            for (std::int64_t offset : offsets) {
                // A page can only start at a multiple of its size. With size 5, offset 97 is
                // passed over, while 485 is page 98.
                if (offset % size) continue;
                PageQuery q{offset / size + 1, size, {}, {}, {}, "", "", ""};
                const auto seek = iids(composePageQuery("bsp_image", q, SearchPlan::Blocks));
                EXPECT_EQ(seek, iids(composePageQuery("bsp_image", q, SearchPlan::Like)))
                    << step << ": offset " << offset << " size " << size;
                // Guards against both plans being wrong in the same way. With 4000 rows and size
                // 5, offset 3995 must give 5 rows; with size 1, offset 4003 must give none, as the
                // difference of -3 is raised to 0.
                EXPECT_EQ(seek.size(), static_cast<size_t>(std::clamp<std::int64_t>(n - offset, 0, size)))
                    << step << ": offset " << offset;
            }
        // A page with no limit, and one before the first row.
        for (PageQuery q : {PageQuery{1, -1, {}, {}, {}, "", "", ""}, PageQuery{0, 5, {}, {}, {}, "", "", ""}})
            EXPECT_EQ(iids(composePageQuery("bsp_image", q, SearchPlan::Blocks)),
                      iids(composePageQuery("bsp_image", q, SearchPlan::Like)))
                << step << ": page " << q.page << " size " << q.pageSize;
    };
    // Each element of the JSON array becomes one row, so a single statement with a single binding
    // inserts thousands.
    const std::string insert =
        "INSERT INTO bsp_image (unique_name, source, result) SELECT 'r' || value, 'build', 'Success' FROM "
        "json_each(?)";
    // Builds the array from 0 to 3999, with a comma before each element but the first.
    std::string many = "[";
    for (int i = 0; i < 4000; ++i) many += (i ? "," : "") + std::to_string(i);
    many += "]";
    ASSERT_TRUE(queryRows(c.value(), insert, {Value(many)}).ok());
    agree("inserted");
    // The statements build on each other, and the two plans are compared after each one. Key 2050
    // can be reused further down because the first delete removed everything from 1000 to 2100.
    for (const char* sql :
         {"DELETE FROM bsp_image WHERE iid BETWEEN 1000 AND 2100",  // block 1 left empty
          "DELETE FROM bsp_image WHERE iid % 7 = 3", "UPDATE bsp_image SET iid = -iid WHERE iid % 11 = 5",
          "UPDATE bsp_image SET iid = iid + 5000 WHERE iid BETWEEN 2500 AND 2600",
          "UPDATE bsp_image SET iid = 2050 WHERE iid = 3001",  // within its block
          "DELETE FROM bsp_image WHERE iid < -2000"}) {
        ASSERT_TRUE(c.value().exec(sql).ok()) << sql;
        agree(sql);
    }
    // The store reads a page far in this way, and near pages by walking.
    struct Case {
        // The switch lies where the page's first row leaves the first block. With 4 rows a page,
        // page kKeyBlockRows / 4 starts 4 rows before the edge and is still walked, and the next
        // one starts on the edge and seeks. Page 0 and a page without a limit are walked too.
        std::int64_t page, size;
        SearchPlan plan;
    } cases[] = {
        {1, 5, SearchPlan::Like},
        {kKeyBlockRows / 4, 4, SearchPlan::Like},  // the last page within the first block
        {kKeyBlockRows / 4 + 1, 4, SearchPlan::Blocks},
        {500, 5, SearchPlan::Blocks},
        {0, 5, SearchPlan::Like},
        {1, -1, SearchPlan::Like},
    };
    for (const auto& k : cases) {
        // The search columns are given without a keyword, which must not count as a search and so
        // must not rule out the seek.
        PageQuery q{k.page, k.size, {}, {}, kSearch, "", "", ""};
        EXPECT_EQ(chooseSearchPlan("bsp_image", q, SearchSizes{}), k.plan) << k.page;
        auto read = f.db.QueryByPage("bsp_image", q);
        ASSERT_TRUE(read.ok()) << read.error().text();
        // The plan is the store's own choice here, so only the number of rows is compared; the
        // rows themselves were compared above.
        EXPECT_EQ(read.value().size(), iids(composePageQuery("bsp_image", q, SearchPlan::Like)).size()) << k.page;
    }
    // Filters, a sort or a keyword keep their own reads, and so do other tables.
    for (PageQuery q :
         {PageQuery{500, 5, {"source"}, {"build"}, {}, "", "", ""}, PageQuery{500, 5, {}, {}, {}, "", "iid", "ASC"},
          PageQuery{500, 5, {}, {}, kSearch, "r1", "", ""}})
        EXPECT_NE(chooseSearchPlan("bsp_image", q, SearchSizes{}), SearchPlan::Blocks) << q.sortColumn;
    // The same distant page of another table is walked.
    EXPECT_EQ(chooseSearchPlan("downloads", PageQuery{500, 5, {}, {}, {}, "", "", ""}, SearchSizes{}),
              SearchPlan::Like);
}

TEST(PageQuery, NamesOutsideTheTableRunNothing) {
    StoreFixture f;
    ASSERT_TRUE(f.db.CreateOrUpdateByUniName("bsp_image", image("a", "build", "Success"), "unique_name", "a").ok());
    // Names can't be bound as values, they become part of the SQL text. So each one has to be
    // checked against the table's columns before a statement is built.
    const std::string hostile = "platform; DROP TABLE bsp_image; --";
    PageQuery cases[] = {
        {1, 5, {}, {}, {}, "", hostile, "ASC"},
        {1, 5, {}, {}, {}, "", "platform", "ASC; DROP TABLE bsp_image"},
        {1, 5, {}, {}, {}, "", "platform", "asc"},
        {1, 5, {hostile}, {"x"}, {}, "", "", ""},
        {1, 5, {}, {}, {"platform", hostile}, "k", "", ""},
        {1, 5, {}, {}, {}, "", "no_such_column", "DESC"},
    };
    // The sort direction is matched exactly, so even lower-case asc is refused. The count refuses
    // the same queries although it never sorts, which keeps a page and its total from disagreeing
    // about what is valid.
    for (const auto& q : cases) {
        EXPECT_FALSE(f.db.QueryByPage("bsp_image", q).ok());
        EXPECT_FALSE(f.db.QueryTotalCount("bsp_image", q).ok());
    }
    EXPECT_EQ(f.db.QueryAll("bsp_image").value().size(), 1u);  // the table survived every attempt
}

TEST(TableOperations, UpsertReadUpdateDelete) {
    StoreFixture f;
    ASSERT_TRUE(
        f.db.CreateOrUpdateByUniName("bsp_image", image("img", "download", "Processing"), "unique_name", "img").ok());
    // Kept to compare with the row after the second write.
    auto first = f.db.QueryByUniName("bsp_image", "unique_name", "img").value();
    EXPECT_EQ(std::get<std::int64_t>(first["enable"]), 1);  // a new record starts enabled
    EXPECT_TRUE(std::holds_alternative<TimePoint>(first["update_time"]));

    // The map holds just one column, so this shows whether an existing row is changed in place or
    // replaced.
    ASSERT_TRUE(
        f.db.CreateOrUpdateByUniName("bsp_image", {{"result", std::string("Success")}}, "unique_name", "img").ok());
    auto second = f.db.QueryByUniName("bsp_image", "unique_name", "img").value();
    // The same iid means the row was updated; a delete followed by an insert could have given it a
    // new one and would have lost the other columns.
    EXPECT_EQ(second["iid"], first["iid"]);
    EXPECT_EQ(printValue(second["result"]), "Success");
    EXPECT_EQ(printValue(second["source"]), "download");  // columns not in the map are kept

    // An empty key value never matches: both writes insert.
    ASSERT_TRUE(f.db.CreateOrUpdateByUniName("bsp_image", {{"platform", std::string("x")}}, "unique_name", "").ok());
    ASSERT_TRUE(f.db.CreateOrUpdateByUniName("bsp_image", {{"platform", std::string("y")}}, "unique_name", "").ok());
    // The row img and the two without a key.
    EXPECT_EQ(f.db.QueryAll("bsp_image").value().size(), 3u);

    // An update that matches no row succeeds quietly, while reading the same key is an error. A
    // caller who needs to know that the row exists has to read it.
    EXPECT_TRUE(f.db.UpdateTable("bsp_image", "unique_name", "nobody", "enable", Value(std::int64_t{0})).ok());
    auto missing = f.db.QueryByUniName("bsp_image", "unique_name", "nobody");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text(), "no record found with unique name: nobody");

    ASSERT_TRUE(f.db.UpdateImageResults("bsp_image", "Failure").ok());
    // Puts the record back to Processing with a job, as if the program had ended in the middle of
    // one. The next call must turn it into a failure and clear the job id.
    ASSERT_TRUE(f.db.CreateOrUpdateByUniName("bsp_image",
                                             {{"result", std::string("Processing")}, {"job_id", std::string("j1")}},
                                             "unique_name", "img")
                    .ok());
    ASSERT_TRUE(f.db.UpdateImageResults("bsp_image", "Failure").ok());
    auto repaired = f.db.QueryByUniName("bsp_image", "unique_name", "img").value();
    EXPECT_EQ(printValue(repaired["result"]), "Failure");
    EXPECT_EQ(printValue(repaired["job_id"]), "");

    // Deleting an id that does not exist succeeds too, and is logged like any other delete, so the
    // log line is no proof that a row was there.
    ASSERT_TRUE(f.db.Delete("bsp_image", "iid", 4242).ok());
    EXPECT_TRUE(contains(f.appLog(), "Record deleted: ID=4242"));
    ASSERT_TRUE(f.db.Delete("bsp_image", "iid", std::get<std::int64_t>(first["iid"])).ok());
    EXPECT_EQ(f.db.QueryAll("bsp_image").value().size(), 2u);
}

TEST(TableOperations, ConcurrentUpsertsOfOneNewKeyLeaveOneRow) {
    StoreFixture f;
    constexpr int kKeys = 25;
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            // All four threads write the same 25 keys, 100 upserts in all. If looking for the key
            // and inserting the row were separate steps, two threads could both find nothing and
            // both insert, leaving more than 25 rows.
            for (int k = 0; k < kKeys; ++k) {
                std::string key = "key" + std::to_string(k);
                RowMap row = image(key, "build", "Processing");
                row["progress"] = std::int64_t{t};
                if (!f.db.CreateOrUpdateByUniName("bsp_image", row, "unique_name", key).ok()) ++failures;
            }
        });
    for (auto& w : writers) w.join();
    // No call may fail either: a writer that meets another's lock has to wait and not give up.
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(f.db.QueryAll("bsp_image").value().size(), size_t(kKeys));
}

// The write-ahead log's file on a store's real file, and its bound: 4000 pages
// of 4 KiB and their frame headers, the point where the log is truncated.
constexpr std::uintmax_t kLogBound = std::uintmax_t{4000 + 64} * (4096 + 24);

std::uintmax_t logBytes(const StoreFixture& f) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(f.userData.file("tarnwick.db-wal"), ec);
    // On an error file_size returns the largest possible value, which would look like an enormous
    // log. A log file that does not exist counts as 0 bytes instead.
    return ec ? std::uintmax_t{0} : size;
}

// Records of `manifestBytes` of text each, in one transaction.
void fillImages(const StoreFixture& f, int records, size_t manifestBytes) {
    // Opened through Connection rather than the store, so that all the rows can go into one
    // transaction.
    auto c = Connection::open(f.userData.file("tarnwick.db"));
    ASSERT_TRUE(c.ok());
    const std::string manifest(manifestBytes, 'm');
    // Without this each insert would commit by itself, and the log could be checkpointed in
    // between and never reach the size under test.
    ASSERT_TRUE(c.value().exec("BEGIN"));
    // Sources alternate and storage cycles through s0 to s6, so a filter on download keeps half of
    // the rows and a sort by storage has many ties.
    for (int i = 0; i < records; ++i)
        ASSERT_TRUE(c.value().exec(
            "INSERT INTO bsp_image (unique_name, source, result, platform, storage, manifest_xml) VALUES ('img" +
            std::to_string(i) + "', '" + (i % 2 ? "build" : "download") + "', 'Success', 'P', 's" +
            std::to_string(i % 7) + "', '" + manifest + "')"));
    ASSERT_TRUE(c.value().exec("COMMIT"));
    // While the connection is open (the last one's close removes the log anyway).
    EXPECT_LE(logBytes(f), kLogBound) << "the log after one large transaction";
}

// One large transaction (a store filled, or a migration of a large one) leaves
// no log of its size behind while the program runs.
TEST(TableOperations, ALargeTransactionLeavesNoLogOfItsSize) {
    StoreFixture f;
    // The text alone is 12000 * 1536 = 18432000 bytes, already more than the bound of 4064 * 4120
    // = 16743680, so the check can't pass merely because too little was written.
    fillImages(f, 12000, 1536);  // about 27 MB of log
}

// A job's progress writes while two readers read a sorted page of the list over
// and over, each read longer than the gap between reads (as a large store's deep
// pages are): readers overlap every commit, so a passive checkpoint never gets
// to start the log file over (it grew to 39 MB here). The log must stay bounded
// all the same.
TEST(TableOperations, TheWriteAheadLogStaysBoundedWhileReadersOverlapEveryCommit) {
    StoreFixture f;
    constexpr int kRecords = 15000, kWrites = 3000;
    // The records carry no manifest text, as the log is meant to grow from the many small commits
    // below.
    fillImages(f, kRecords, 0);
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r)
        readers.emplace_back([&, r] {
            // Pages 40 and 41 skip 975 and 1000 of the 7500 download rows, so each read has to
            // filter and sort first and takes a while.
            PageQuery q{40 + r, 25, {"source"}, {"download"}, kSearch, "", "storage", "DESC"};
            while (!stop) {
                auto page = f.db.QueryPageAndCount("bsp_image", q);
                if (page.rows.ok()) ++reads;
            }
        });
    // The log is measured after every write and the peak is kept, because a size taken only at the
    // end could miss growth that was cut back in between.
    std::uintmax_t largest = 0;
    int failed = 0;
    for (int i = 0; i < kWrites; ++i) {
        // The factor 7919 shares no divisor with 15000, so the 3000 writes go to 3000 different
        // records spread over the table.
        const std::string name = "img" + std::to_string((i * 7919) % kRecords);
        if (!f.db.UpdateTable("bsp_image", "unique_name", name, "progress", Value(std::int64_t{i % 100}))) ++failed;
        largest = std::max(largest, logBytes(f));
    }
    // The readers have to be stopped and joined before any check, since they use the store and the
    // counters of this function.
    stop = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(failed, 0);
    // Without reads that overlap the writes the bound would hold trivially, so their absence is a
    // failure of the test itself.
    EXPECT_GT(reads.load(), 2) << "the readers never ran beside the writes";
    EXPECT_LE(largest, kLogBound) << "the log grew to " << largest << " bytes";
}

TEST(TableOperations, NotificationsAfterDayAndAllRead) {
    StoreFixture f;
    // Adds a notification of a given age, so that age and read flag can be varied separately.
    auto add = [&](const std::string& name, int daysOld, std::int64_t read) {
        RowMap row{{"unique_name", name}, {"read", read}, {"create_time", TimePoint::daysAgo(daysOld)}};
        ASSERT_TRUE(f.db.CreateOrUpdateByUniName("user_notification", row, "unique_name", name).ok());
    };
    add("fresh", 0, 0);
    add("week", 7, 0);
    add("old", 31, 0);
    add("seen", 1, 1);
    // Unread notifications of the last 30 days, newest first. The entry old is one day past the
    // limit and seen is already read, which leaves fresh and week.
    auto rows = f.db.QueryByFilterAfterDay("user_notification", "read", Value(std::int64_t{0}), "create_time", 30,
                                           "create_time", "DESC");
    ASSERT_TRUE(rows.ok()) << rows.error().text();
    ASSERT_EQ(rows.value().size(), 2u);
    EXPECT_EQ(printValue(rows.value()[0]["unique_name"]), "fresh");
    EXPECT_EQ(printValue(rows.value()[1]["unique_name"]), "week");

    // The schema's own default time is comparable with bound times too.
    auto c = f.db.OpenDB();
    // The row leaves create_time to the schema. If that default were written in another form than
    // the bound times, the comparison could drop a row created just now.
    ASSERT_TRUE(c.value().exec("INSERT INTO user_notification (unique_name, read) VALUES ('defaulted', 0)").ok());
    EXPECT_EQ(f.db.QueryByFilterAfterDay("user_notification", "read", Value(std::int64_t{0}), "create_time", 30, "", "")
                  .value()
                  .size(),
              3u);

    ASSERT_TRUE(f.db.UpdateUserNotificationAllRead("user_notification", 1).ok());
    // After all are marked read, the same filter that found three rows finds none.
    EXPECT_TRUE(
        f.db.QueryByFilterAfterDay("user_notification", "read", Value(std::int64_t{0}), "create_time", 30, "", "")
            .value()
            .empty());
}

TEST(TableOperations, ErrorsCarryTheirContext) {
    StoreFixture f;
    auto bad = f.db.QueryAll("no_such_table");
    ASSERT_FALSE(bad.ok());
    // The store puts its own context in front and keeps SQLite's message after the colon.
    EXPECT_EQ(bad.error().text(), "failed to query records: no such table: no_such_table");
    Status s = f.db.UpdateTable("bsp_image", "unique_name", "x", "no_column", Value(std::int64_t{1}));
    ASSERT_FALSE(s.ok());
    // Only the beginning is compared, because the rest is SQLite's wording for the unknown column.
    EXPECT_EQ(s.error().text().rfind("failed to update result field: ", 0), 0u);

    DB unreachable("/nonexistent-dir/for/sure/tarnwick.db", "");
    // The folder does not exist, so no database can be created. Setting up must not end the
    // program; the failure shows as an ordinary error on the next read.
    unreachable.Initial();
    auto open = unreachable.QueryAll("bsp_image");
    ASSERT_FALSE(open.ok());
    EXPECT_EQ(open.error().text().rfind("failed to open database: ", 0), 0u);
}

}  // namespace
}  // namespace tarnwick::store
