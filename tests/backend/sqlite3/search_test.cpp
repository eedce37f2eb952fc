// The keyword search through the full-text index (and the count of a short
// keyword through the tally of one- and two-character strings) against the same
// search with LIKE over every row: counts and pages must be the same, row for
// row and in the same order, whatever the data, the keyword, the filters and
// the sort.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>

#include "sqlite3/db.h"
#include "sqlite3/migrate.h"
#include "store_fixture.h"

namespace tarnwick::store {
namespace {

using namespace tarnwick::testing;

const std::vector<std::string> kSearch = {"platform", "chipset", "boardname", "system", "distro"};

// The index is exact only because lower() and LIKE fold the same letters: the
// ASCII ones. A build of SQLite that folds more (ICU) would break that.
TEST(KeywordIndex, LowerAndLikeFoldOnlyAsciiLetters) {
    auto c = Connection::open(":memory:");
    ASSERT_TRUE(c.ok()) << c.error().text();
    struct Case {
        const char* text;
        const char* lowered;
        const char* pattern;
        std::int64_t likes;
    } cases[] = {
        {"ABCxyz", "abcxyz", "%bcX%", 1},
        {"\xC3\x89"
         "cole",
         "\xC3\x89"
         "cole",
         "\xC3\xA9"
         "cole",
         0},  // É is not folded to é
        {"\xC3\xA9"
         "cole",
         "\xC3\xA9"
         "cole",
         "\xC3\x89"
         "COLE",
         0},
        {"\xC3\x89"
         "COLE",
         "\xC3\x89"
         "cole",
         "\xC3\x89"
         "cole",
         1},  // ASCII letters still fold
        {"STRA\xC3\x9F"
         "E",
         "stra\xC3\x9f"
         "e",
         "%strasse%", 0},
        {"\xC4\xB0stanbul", "\xC4\xB0stanbul", "istanbul", 0},            // dotted capital I
        {"\xD0\x90\xD0\x91", "\xD0\x90\xD0\x91", "\xD0\xB0\xD0\xB1", 0},  // Cyrillic
        {"Z_%", "z_%", "z_%", 1},
    };
    for (const auto& k : cases) {
        auto rows = queryRows(c.value(), "SELECT lower(?1) AS l, ?1 LIKE ?2 AS m",
                              {Value(std::string(k.text)), Value(std::string(k.pattern))});
        ASSERT_TRUE(rows.ok()) << rows.error().text();
        EXPECT_EQ(printValue(rows.value()[0]["l"]), k.lowered) << k.text;
        EXPECT_EQ(std::get<std::int64_t>(rows.value()[0]["m"]), k.likes) << k.text << " LIKE " << k.pattern;
    }
}

TEST(KeywordIndex, ServesOnlyKeywordsItAnswersExactly) {
    struct Case {
        const char* table;
        std::vector<std::string> columns;
        std::string keyword;
        bool served;
    } cases[] = {
        {"bsp_image", kSearch, "abc", true},
        {"bsp_image", kSearch, "ab", false},                // shorter than a trigram
        {"bsp_image", kSearch, "\xC3\xA9\xC3\xA9", false},  // 4 bytes, 2 characters
        {"bsp_image", kSearch, "\xC3\xA9\xC3\xA9x", true},
        {"bsp_image", kSearch, "ab%", false},  // LIKE wildcards keep their meaning
        {"bsp_image", kSearch, "a_bc", false},
        {"bsp_image", kSearch, std::string("ab\0c", 4), false},
        {"bsp_image", {"platform", "distro"}, "abc", true},
        {"bsp_image", {"platform", "unique_name"}, "abc", false},  // a column outside the index
        {"bsp_image", {}, "abc", false},
        {"downloads", kSearch, "abc", false},
    };
    for (const auto& k : cases) {
        PageQuery q{1, 5, {}, {}, k.columns, k.keyword, "", ""};
        EXPECT_EQ(searchIndexFor(k.table, q) != nullptr, k.served) << k.table << " " << k.keyword;
    }
    // The tally of short strings: the image table's five searched columns
    // together, one or two well-formed characters, filters by source and
    // result only.
    struct Short {
        const char* table;
        std::vector<std::string> columns;
        std::string keyword;
        std::vector<std::string> filters;
        bool counted;
    } shortCases[] = {
        {"bsp_image", kSearch, "ab", {}, true},
        {"bsp_image", kSearch, "A", {"source", "result"}, true},
        {"bsp_image", kSearch, "\xC3\xA9\xC3\xA9", {"result"}, true},  // 4 bytes, 2 characters
        {"bsp_image", kSearch, "\xE6\x9D\xBF", {}, true},
        {"bsp_image", kSearch, "abc", {}, false},  // the word index's
        {"bsp_image", kSearch, "", {}, false},
        {"bsp_image", kSearch, "%", {}, false},
        {"bsp_image", kSearch, "a_", {}, false},
        {"bsp_image", kSearch, std::string("a\0", 2), {}, false},
        {"bsp_image", kSearch, "\xC3", {}, false},               // a lead byte alone
        {"bsp_image", kSearch, "\xC0\xAF", {}, false},           // an overlong form
        {"bsp_image", kSearch, "\xED\xA0\x80", {}, false},       // a surrogate
        {"bsp_image", kSearch, "ab", {"memory"}, false},         // a filter the tally does not keep
        {"bsp_image", {"platform", "distro"}, "ab", {}, false},  // part of the columns
        {"bsp_image", {"platform", "platform", "chipset", "boardname", "system", "distro"}, "ab", {}, true},
        {"bsp_image", {"platform", "chipset", "boardname", "system", "distro", "unique_name"}, "ab", {}, false},
        {"downloads", kSearch, "ab", {}, false},
    };
    for (const auto& k : shortCases) {
        PageQuery q{1, 5, k.filters, std::vector<std::string>(k.filters.size(), "x"), k.columns, k.keyword, "", ""};
        EXPECT_EQ(gramsCount(k.table, q), k.counted) << k.table << " " << k.keyword << " " << k.filters.size();
        if (k.counted) {
            EXPECT_EQ(searchIndexFor(k.table, q), nullptr) << k.keyword;
        }
    }
    PageQuery shortQuery{1, 5, {"result"}, {"Failure"}, kSearch, "aB", "", ""};
    ComposedQuery grams = composeCountQuery("bsp_image", shortQuery, SearchPlan::Grams);
    EXPECT_EQ(grams.sql, "SELECT coalesce(sum(n), 0) FROM bsp_image_grams WHERE result = ? AND gram = ?");
    ASSERT_EQ(grams.binds.size(), 2u);
    EXPECT_EQ(printValue(grams.binds[1]), "ab");

    const std::string all = "{platform chipset boardname system distro} : ";
    PageQuery q{1, 5, {"source"}, {"build"}, kSearch, "Ab\"C", "", ""};
    ComposedQuery count = composeCountQuery("bsp_image", q, SearchPlan::Filters);
    EXPECT_EQ(count.sql,
              "SELECT count(*) FROM bsp_image WHERE source = ? AND rowid IN (SELECT rowid FROM bsp_image_words WHERE "
              "bsp_image_words MATCH ?)");
    ASSERT_EQ(count.binds.size(), 2u);
    EXPECT_EQ(printValue(count.binds[1]), all + "\"ab\"\"c\"");  // the tags' column is never searched
    // A source or status filter is a phrase of the same query: its value's tag.
    struct Tagged {
        std::vector<std::string> columns, values;
        std::string match;
    } tagged[] = {
        {{"source"}, {"build"}, " AND tags : \"xbx\""},
        {{"result", "source"}, {"Failure", "download"}, " AND tags : \"yfy\" AND tags : \"xdx\""},
        {{"result"}, {"Processing"}, " AND tags : \"ypy\""},
        {{"source", "source"}, {"a", "\xC3\xA9"}, " AND tags : \"x61x\" AND tags : \"xC3A9x\""},
        {{"source", "result"}, {"Build", "failure"}, " AND tags : \"x4275696C64x\" AND tags : \"y6661696C757265y\""},
    };
    for (const auto& k : tagged) {
        PageQuery t{1, 5, k.columns, k.values, kSearch, "Ab\"C", "", ""};
        count = composeCountQuery("bsp_image", t);
        EXPECT_EQ(count.sql, "SELECT count(*) FROM bsp_image_words WHERE bsp_image_words MATCH ?");
        ASSERT_EQ(count.binds.size(), 1u);
        EXPECT_EQ(printValue(count.binds[0]), all + "\"ab\"\"c\"" + k.match);
    }
    // An empty value has no tag (shorter than a trigram): the matches are
    // filtered through the small index, binds in the text's order.
    q.filterValues = {""};
    count = composeCountQuery("bsp_image", q);
    EXPECT_EQ(count.sql,
              "SELECT count(*) FROM bsp_image_words CROSS JOIN bsp_image AS k INDEXED BY bsp_image_key_filters ON "
              "k.rowid = bsp_image_words.rowid WHERE k.source = ? AND bsp_image_words MATCH ?");
    ASSERT_EQ(count.binds.size(), 2u);
    EXPECT_EQ(printValue(count.binds[0]), "");
    EXPECT_EQ(printValue(count.binds[1]), all + "\"ab\"\"c\"");
    q.filterValues = {"build"};
    q.searchColumns = {"platform", "distro"};
    EXPECT_EQ(printValue(composePageQuery("bsp_image", q, SearchPlan::Words).binds.at(0)),
              "{platform distro} : \"ab\"\"c\" AND tags : \"xbx\"");
}

// Pieces the generated values are made of: case variants, non-ASCII letters in
// both cases, LIKE's wildcards and quotes as plain characters.
const char* const kPieces[] = {"Aster",
                               "aSTER",
                               "BIRCH",
                               "birch",
                               "Cobalt",
                               "-",
                               " ",
                               "\xC3\x89"
                               "cole",
                               "\xC3\xA9"
                               "cole",
                               "na\xC3\xAF"
                               "ve",
                               "NA\xC3\x8F"
                               "VE",
                               "50%",
                               "a_b",
                               "\"q\"",
                               "\xE6\x9D\xBF",
                               "V1.2",
                               "as",
                               "Yocto 4.0",
                               "X",
                               "rk3588"};

std::string value(std::mt19937& rng) {
    std::string v;
    const unsigned n = rng() % 4;
    for (unsigned i = 0; i < n; ++i) v += kPieces[rng() % std::size(kPieces)];
    return v;
}

void addRows(const Connection& c, std::mt19937& rng, int n) {
    const char* sources[] = {"build", "download"};
    const char* results[] = {"Success", "Failure", "Idle"};
    const char* memories[] = {"1GB", "2GB", "4GB"};
    for (int i = 0; i < n; ++i) {
        std::vector<Value> v;
        for (int col = 0; col < 5; ++col) {
            if (rng() % 11 == 0) v.emplace_back(std::monostate{});
            else v.emplace_back(value(rng));
        }
        v.emplace_back(std::string(sources[rng() % 2]));
        v.emplace_back(std::string(results[rng() % 3]));
        v.emplace_back(std::string(memories[rng() % 3]));
        v.emplace_back(std::int64_t(rng() % 5));
        auto st = c.prepare(
            "INSERT INTO bsp_image (platform, chipset, boardname, system, distro, source, result, memory, progress) "
            "VALUES (?,?,?,?,?,?,?,?,?)");
        ASSERT_TRUE(st.ok()) << st.error().text();
        ASSERT_TRUE(st.value().bindAll(v).ok());
        ASSERT_TRUE(st.value().step().ok());
    }
}

std::vector<std::string> iids(const RowList& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(printValue(r.at("iid")));
    return out;
}

std::string printed(const RowMap& row) {
    std::string out;
    for (const auto& [name, v] : row) out += name + "=" + printValue(v) + ";";
    return out;
}

Result<RowList> run(const Connection& c, const ComposedQuery& q) { return queryRows(c, q.sql, q.binds); }

// How many keyword queries the word index and the tally of short strings served.
struct Served {
    int words = 0;
    int grams = 0;
};

// Every combination through every plan and through the store's own operations,
// against LIKE.
Served compareAll(const DB& db, const Connection& c, const std::string& step) {
    const std::vector<std::string> keywords = {"aster",
                                               "ASTER",
                                               "sTe",
                                               "as",
                                               "x",
                                               "\xC3\xA9",
                                               "\xC3\xA9"
                                               "co",
                                               "\xC3\x89"
                                               "CO",
                                               "\xC3\x89"
                                               "cole",
                                               "na\xC3\xAF",
                                               "NA\xC3\x8F",
                                               "50%",
                                               "0%",
                                               "a_b",
                                               "_",
                                               "%",
                                               "\"q\"",
                                               "\"",
                                               "ch-",
                                               "h \xC3\xA9",
                                               "\xE6\x9D\xBF"
                                               "rk",
                                               "zzz",
                                               "V1.2V",
                                               "o 4",
                                               "birch-cobalt",
                                               "rk3588",
                                               "A",
                                               " ",
                                               "-",
                                               "\xC3\x89",
                                               "\xE6\x9D\xBF",
                                               "o ",
                                               "4.",
                                               "zq",
                                               "eB",
                                               "\xC3\xA9"
                                               "b"};
    using Filter = std::pair<std::vector<std::string>, std::vector<std::string>>;
    const std::vector<Filter> filters = {{{}, {}},
                                         {{"source"}, {"build"}},
                                         {{"source", "result"}, {"download", "Failure"}},
                                         {{"result"}, {"Idle"}},
                                         {{"memory", "source"}, {"2GB", "build"}},  // outside the small index
                                         {{"result"}, {""}},                        // no tag: the small index
                                         {{"source", "source"}, {"build", "download"}},
                                         {{"source", "result"}, {"Build", "failure"}},  // not the program's words
                                         {{"source", "result"}, {"build"}}};            // unpaired: no filter applies
    const std::vector<std::pair<std::string, std::string>> sorts = {
        {"", ""}, {"platform", "ASC"}, {"memory", "DESC"}, {"progress", "ASC"}, {"distro", "DESC"}};
    const std::vector<std::pair<std::int64_t, std::int64_t>> pages = {{1, 5}, {4, 7}, {1, -1}};
    const std::vector<std::vector<std::string>> columnSets = {kSearch, {"distro", "platform"}};
    Served served;
    for (const auto& columns : columnSets)
        for (const auto& keyword : keywords)
            for (const auto& [fc, fv] : filters)
                for (const auto& [sortColumn, sortDirection] : sorts)
                    for (const auto& [page, size] : pages) {
                        // The second column set only needs its match expression checked.
                        if (columns.size() != kSearch.size() && (!fc.empty() || size != 5)) continue;
                        PageQuery q{page, size, fc, fv, columns, keyword, sortColumn, sortDirection};
                        const std::string what = step + ": '" + keyword + "' filters " + std::to_string(fc.size()) +
                                                 " sort " + sortColumn + " " + sortDirection + " page " +
                                                 std::to_string(page) + "x" + std::to_string(size) + " columns " +
                                                 std::to_string(columns.size());
                        const ComposedQuery likeCountQuery = composeCountQuery("bsp_image", q, SearchPlan::Like);
                        const ComposedQuery likePageQuery = composePageQuery("bsp_image", q, SearchPlan::Like);
                        auto likeCount = run(c, likeCountQuery);
                        auto likePage = run(c, likePageQuery);
                        if (!likeCount || !likePage) {
                            ADD_FAILURE() << what << ": a statement failed";
                            return served;
                        }
                        const auto expected = likeCount.value().at(0).begin()->second;
                        for (SearchPlan plan :
                             {SearchPlan::Words, SearchPlan::Filters, SearchPlan::LikeThenOrder, SearchPlan::Grams}) {
                            const std::string planned = what + " plan " + std::to_string(static_cast<int>(plan));
                            // A plan that composes the LIKE statement itself has nothing to compare.
                            const ComposedQuery countQuery = composeCountQuery("bsp_image", q, plan);
                            const ComposedQuery pageQuery = composePageQuery("bsp_image", q, plan);
                            const bool sameCount =
                                countQuery.sql == likeCountQuery.sql && countQuery.binds == likeCountQuery.binds;
                            const bool samePage =
                                pageQuery.sql == likePageQuery.sql && pageQuery.binds == likePageQuery.binds;
                            auto count = sameCount ? likeCount : run(c, countQuery);
                            auto rows = samePage ? likePage : run(c, pageQuery);
                            if (!count || !rows) {
                                ADD_FAILURE() << planned << ": a statement failed";
                                return served;
                            }
                            EXPECT_EQ(count.value().at(0).begin()->second, expected) << planned;
                            EXPECT_EQ(iids(rows.value()), iids(likePage.value())) << planned;
                            if (!likePage.value().empty() && !rows.value().empty()) {
                                EXPECT_EQ(printed(rows.value()[0]), printed(likePage.value()[0])) << planned;
                            }
                        }
                        if (size == -1) continue;  // the store's own reads: pages the dashboard asks for
                        auto both = db.QueryPageAndCount("bsp_image", q);
                        if (!both.rows.ok() || !both.total.ok()) {
                            ADD_FAILURE() << what << ": the store's read failed";
                            return served;
                        }
                        EXPECT_EQ(Value(both.total.value()), expected) << what;
                        EXPECT_EQ(iids(both.rows.value()), iids(likePage.value())) << what;
                        EXPECT_EQ(iids(db.QueryByPage("bsp_image", q).value()), iids(likePage.value())) << what;
                        EXPECT_EQ(Value(db.QueryTotalCount("bsp_image", q).value()), expected) << what;
                        if (searchIndexFor("bsp_image", q)) ++served.words;
                        if (gramsCount("bsp_image", q)) ++served.grams;
                    }
    return served;
}

// Counts that the comparison relies on are not all zero: a generated store with
// no match of a word would make every comparison pass.
std::int64_t likeCount(const Connection& c, const std::string& keyword) {
    PageQuery q{1, 5, {}, {}, kSearch, keyword, "", ""};
    auto rows = run(c, composeCountQuery("bsp_image", q, SearchPlan::Like));
    return rows ? std::get<std::int64_t>(rows.value().at(0).begin()->second) : -1;
}

void copyMigrations(const std::string& to, int upTo) {
    std::filesystem::create_directories(to);
    for (const auto& e : std::filesystem::directory_iterator(TARNWICK_BUILD_DIR "/_assets/db/migration")) {
        const std::string name = e.path().filename().string();
        if (std::stoi(name.substr(0, name.find('_'))) <= upTo)
            std::filesystem::copy_file(e.path(), to + "/" + name, std::filesystem::copy_options::overwrite_existing);
    }
}

TEST(KeywordIndex, SameCountsAndPagesAsLikeBeforeAndAfterChanges) {
    // Records written before the index existed, then the migration that builds it.
    TempDir userData, install;
    EnvOverride env{"BSP_USER_DATA", userData.path()};
    DB db{userData.file("tarnwick.db"), install.path()};
    db.Initial();
    copyMigrations(db.migrationPath(), 6);
    ASSERT_TRUE(runMigrations(db).ok());
    auto c = Connection::open(db.dbPath());
    ASSERT_TRUE(c.ok()) << c.error().text();
    std::mt19937 rng(7);
    addRows(c.value(), rng, 150);
    copyMigrations(db.migrationPath(), 8);
    ASSERT_TRUE(runMigrations(db).ok());

    // Rows written through the index's triggers.
    addRows(c.value(), rng, 150);
    ASSERT_GT(likeCount(c.value(), "aster"), 20);
    ASSERT_GT(likeCount(c.value(),
                        "\xC3\x89"
                        "co"),
              5);
    ASSERT_LT(likeCount(c.value(),
                        "\xC3\x89"
                        "co"),
              likeCount(c.value(),
                        "\xC3\xA9"
                        "co") +
                  likeCount(c.value(),
                            "\xC3\x89"
                            "co"));
    ASSERT_GT(likeCount(c.value(), "\xC3\x89"), 5);
    Served built = compareAll(db, c.value(), "built");
    EXPECT_GT(built.words, 0);
    EXPECT_GT(built.grams, 0);

    // Changes after the index was built: searched columns, other columns only,
    // NULLs, a changed key, deletes.
    for (const char* sql :
         {"UPDATE bsp_image SET platform = upper(platform) WHERE iid % 3 = 0",
          "UPDATE bsp_image SET distro = 'na\xC3\xAF"
          "ve-' || distro WHERE iid % 5 = 1",
          "UPDATE bsp_image SET chipset = NULL WHERE iid % 7 = 2",
          "UPDATE bsp_image SET source = 'download', progress = 4 WHERE iid % 4 = 3",
          "UPDATE bsp_image SET boardname = boardname WHERE iid % 2 = 0",
          "UPDATE bsp_image SET iid = iid + 1000 WHERE iid % 9 = 4", "DELETE FROM bsp_image WHERE iid % 6 = 5",
          "UPDATE bsp_image SET result = 'Failure' WHERE iid % 8 = 6",
          "UPDATE bsp_image SET source = NULL, result = NULL WHERE iid % 13 = 3",
          "UPDATE bsp_image SET result = '' WHERE iid % 17 = 4", "UPDATE bsp_image SET source = 7 WHERE iid % 19 = 5",
          "UPDATE bsp_image SET source = 'Build', result = 'failure' WHERE iid % 5 = 2",
          "UPDATE bsp_image SET result = 'Failure' WHERE iid % 25 = 2",
          // A value far longer than the generated ones: "ab" 700 times and "\xC3\xA9".
          "UPDATE bsp_image SET system = replace(hex(zeroblob(700)), '00', 'aB') || '\xC3\xA9' WHERE iid % 10 = 7",
          "DELETE FROM bsp_image WHERE iid % 10 = 7 AND iid % 3 = 0"})
        ASSERT_TRUE(c.value().exec(sql).ok()) << sql;
    Served changed = compareAll(db, c.value(), "changed");
    EXPECT_GT(changed.words, 0);
    EXPECT_GT(changed.grams, 0);

    // The reverse migrations take the index, the tally and their triggers away;
    // writes go on.
    ASSERT_TRUE(c.value().exec(readFile(TARNWICK_SOURCE_DIR "/migrations/008_image_list_tallies.down.sql")).ok());
    ASSERT_TRUE(c.value().exec(readFile(TARNWICK_SOURCE_DIR "/migrations/007_image_words.down.sql")).ok());
    ASSERT_TRUE(c.value().exec("DELETE FROM bsp_image WHERE iid % 2 = 0; UPDATE bsp_image SET platform = 'p'").ok());
    EXPECT_FALSE(queryRows(c.value(), "SELECT 1 FROM bsp_image_words", {}).ok());
    EXPECT_FALSE(queryRows(c.value(), "SELECT 1 FROM bsp_image_grams", {}).ok());
}

// Which plan a keyword takes: matching in the sort's order when matches are
// dense enough to fill a page soon, reading every match otherwise, and reading
// the filtered rows when a filter leaves few.
TEST(KeywordIndex, PlanFollowsTheShareOfMatches) {
    constexpr std::int64_t kRows = 1000000;
    struct Case {
        std::int64_t page, size;
        std::optional<std::int64_t> matches;
        const char* sortColumn;
        std::int64_t filtered;  // rows passing the filter; kRows: no filter
        SearchPlan plan;
        const char* filter = "memory";  // a column the word index holds no tags of
    } cases[] = {
        {1, 5, 100000, "memory", kRows, SearchPlan::Like},
        {1, 5, 50, "memory", kRows, SearchPlan::Words},
        {1, 5, 2300, "memory", kRows, SearchPlan::Like},
        {1, 5, 2200, "memory", kRows, SearchPlan::Words},
        {2000, 5, 100000, "memory", kRows, SearchPlan::Words},  // deep pages read many rows in order
        {1, -1, 100000, "memory", kRows, SearchPlan::Words},    // no limit
        {1, 5, 0, "memory", kRows, SearchPlan::Words},
        {1, 5, std::nullopt, "memory", kRows, SearchPlan::Words},  // the count's own plan
        {1, 5, 100000, "", kRows, SearchPlan::Words},              // unsorted: the index's order
        {1, 5, 100000, "memory", 600000, SearchPlan::Words},
        {1, 5, 100000, "", 600000, SearchPlan::Words},
        {1, 5, std::nullopt, "", 600000, SearchPlan::Words},
        {1, 5, std::nullopt, "", 20000, SearchPlan::Filters},  // a selective filter
        {1, 5, 300, "memory", 20000, SearchPlan::Filters},
        // A filter that is a phrase of the word query: the index, however selective.
        {1, 5, std::nullopt, "", 20000, SearchPlan::Words, "source"},
        {1, 5, 300, "memory", 20000, SearchPlan::Words, "result"},
        {1, 5, 100000, "", 600000, SearchPlan::Words, "source"},
    };
    for (const auto& k : cases) {
        const bool filtered = k.filtered != kRows;
        PageQuery q{k.page,
                    k.size,
                    filtered ? std::vector<std::string>{k.filter} : std::vector<std::string>{},
                    filtered ? std::vector<std::string>{"build"} : std::vector<std::string>{},
                    kSearch,
                    "cobalt",
                    k.sortColumn,
                    *k.sortColumn ? "DESC" : ""};
        EXPECT_EQ(chooseSearchPlan("bsp_image", q, SearchSizes{kRows, k.filtered, k.matches}), k.plan)
            << k.page << " " << k.matches.value_or(-1) << " " << k.filtered << " " << k.filter;
    }
    // A keyword the index cannot answer: LIKE, pages of few matches found over
    // the smaller index first.
    struct Short {
        std::int64_t page;
        std::optional<std::int64_t> matches;
        const char* sortColumn;
        SearchPlan plan;
    } shortCases[] = {
        {1, 50, "memory", SearchPlan::Like},
        {1, 49, "memory", SearchPlan::LikeThenOrder},  // sorted: matches within the first tenth
        {1, 2, "memory", SearchPlan::LikeThenOrder},
        {3, 149, "memory", SearchPlan::LikeThenOrder},
        {3, 150, "memory", SearchPlan::Like},
        {1, 50, "", SearchPlan::Like},
        {1, 9, "", SearchPlan::LikeThenOrder},
        {1, 10, "", SearchPlan::Like},
        {1, 0, "", SearchPlan::LikeThenOrder},
        {3, 29, "", SearchPlan::LikeThenOrder},
        {1, std::nullopt, "", SearchPlan::Grams},  // the count's own plan: the tally
        {1, std::nullopt, "memory", SearchPlan::Grams},
    };
    for (const auto& k : shortCases) {
        PageQuery q{k.page, 5, {}, {}, kSearch, "as", k.sortColumn, *k.sortColumn ? "DESC" : ""};
        EXPECT_EQ(chooseSearchPlan("bsp_image", q, SearchSizes{kRows, kRows, k.matches}), k.plan)
            << k.page << " " << k.matches.value_or(-1);
    }
}

}  // namespace
}  // namespace tarnwick::store
