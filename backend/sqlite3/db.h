#pragma once
// The process-wide store handle: fixed words, the database and migration paths,
// connections opened per operation, and the generic table operations.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sqlite3/connection.h"
#include "utilities/result.h"
#include "utilities/row_map.h"

namespace tarnwick::store {

// Where an image came from.
struct SourceWords {
    std::string LOCAL_BUILD;
    std::string DOWNLOAD;
};
// Job result words stored in an image record.
struct ResultWords {
    std::string IDLE;
    std::string PROCESSING;
    std::string FAILURE;
    std::string SUCCESS;
};
struct TableNames {
    std::string BSP_IMAGE;
    std::string DOWNLOADS;
    std::string USER_NOTIFICATION;
};

// One paged query, composed but not yet run: the statement text and its bound
// values in order. Exposed so the composition rules can be checked directly.
struct ComposedQuery {
    std::string sql;
    std::vector<Value> binds;
};

struct PageQuery {
    std::int64_t page = 0;
    std::int64_t pageSize = 0;
    std::vector<std::string> filterColumns;
    std::vector<std::string> filterValues;
    std::vector<std::string> searchColumns;
    std::string keyword;
    std::string sortColumn;
    std::string sortDirection;
};

// The error of QueryByUniName when no row matches: "no record found with
// unique name: " and the key value.
inline constexpr std::string_view kNoRecordPrefix = "no record found with unique name: ";
inline bool isNoRecordError(const Error& e) { return e.text().starts_with(kNoRecordPrefix); }

class DB {
public:
    DB(std::string dbPath, std::string installDir);

    SourceWords source;
    ResultWords result;
    TableNames table;

    // Fills the fixed words and works out the migration folder.
    void Initial();

    const std::string& dbPath() const { return dbPath_; }
    const std::string& migrationPath() const { return migrationPath_; }

    // A connection of its own for one operation (taken from the handle's pool of
    // idle connections when it has one).
    Result<Connection> OpenDB() const;

    Result<RowList> QueryAll(const std::string& table) const;
    Result<RowMap> QueryByUniName(const std::string& table, const std::string& keyColumn,
                                  const std::string& keyValue) const;
    Result<RowList> QueryByFilterAfterDay(const std::string& table, const std::string& filterColumn,
                                          const Value& filterValue, const std::string& timeColumn, int days,
                                          const std::string& orderColumn, const std::string& orderDirection) const;
    Result<RowList> QueryByPage(const std::string& table, const PageQuery& q) const;
    Result<std::int64_t> QueryTotalCount(const std::string& table, const PageQuery& q) const;
    // A page and the count of all matching rows, read on one connection: a
    // keyword page's plan depends on the count.
    struct CountedPage {
        Result<RowList> rows;
        Result<std::int64_t> total;
    };
    CountedPage QueryPageAndCount(const std::string& table, const PageQuery& q) const;
    // Existence test and write in one transaction.
    Status CreateOrUpdateByUniName(const std::string& table, const RowMap& values, const std::string& keyColumn,
                                   const std::string& keyValue) const;
    Status UpdateImageResults(const std::string& table, const std::string& result) const;
    Status UpdateTable(const std::string& table, const std::string& keyColumn, const std::string& keyValue,
                       const std::string& column, const Value& value) const;
    Status UpdateUserNotificationAllRead(const std::string& table, std::int64_t value) const;
    Status Delete(const std::string& table, const std::string& keyColumn, std::int64_t id) const;

private:
    std::string dbPath_;
    std::string installDir_;
    std::string migrationPath_;
    // Shared by copies of the handle: they name the same file.
    std::shared_ptr<ConnectionPool> pool_ = std::make_shared<ConnectionPool>();
};

// A table whose schema keeps a full-text index of some of its columns: the
// trigrams of each column's lower() text, one index row per table row under the
// same key (the table's rowid). Optionally an ordinary index led by the rowid
// that holds the columns a keyword is most often filtered by, so that the
// matches are filtered without reading their rows. Optionally a column of the
// full-text index holding tags of those columns' values (mark, a letter or the
// hex of the value, mark), so that a filter on them is a phrase of the same query.
struct SearchTag {
    std::string column;
    char mark;
    // Values tagged by one letter (mark, letter, mark: a single trigram).
    std::vector<std::pair<std::string, char>> words;
};
struct SearchIndex {
    std::string table;
    std::string index;
    std::vector<std::string> columns;
    std::string keyIndex;
    std::vector<std::string> keyColumns;
    std::string tagColumn;
    std::vector<SearchTag> tags;
};

// The index that answers q's keyword exactly as LIKE '%keyword%' over its search
// columns would, or none: a keyword of three or more characters, with no LIKE
// wildcard in it, searched in indexed columns only.
const SearchIndex* searchIndexFor(const std::string& table, const PageQuery& q);

// Whether the tally of one- and two-character strings answers q's count exactly
// as LIKE '%keyword%' would: the image table, a keyword of one or two
// characters (valid UTF-8, no LIKE wildcard) searched in all five of its
// searched columns, and no filter but source and result.
bool gramsCount(const std::string& table, const PageQuery& q);

// Keys per block of the image table's count of rows by key (iid >> 10).
inline constexpr std::int64_t kKeyBlockRows = 1024;

// How a keyword is matched. Like: each row read is matched with LIKE (what any
// keyword can use). Words: the rows come from the full-text index, filtered
// as they come. Filters: the rows that pass the filters are read and kept when
// the full-text index matches them. Words and Filters apply only where
// searchIndexFor finds an index; otherwise they are the same as Like.
// LikeThenOrder: a keyword page whose matches are too few to fill a page soon
// is matched with LIKE over the smallest index that holds the searched columns,
// and only the matches are then read in the page's order.
// Grams: a keyword of one or two characters, counted from the tally of such
// strings that the schema keeps (its page is read as with Like).
// Blocks: an unsorted, unfiltered page of the image table without a keyword,
// far in: the schema's count of rows per block of keys finds the block the page
// starts in, and only that block's rows before the page are walked.
enum class SearchPlan { Like, Words, Filters, LikeThenOrder, Grams, Blocks };

// The statement of a page read ("SELECT * ...", with ORDER BY and LIMIT/OFFSET)
// or of a count ("SELECT count(*) ..."; of the image table by source and result
// alone, the sum of its tally, which the schema keeps). Names are not checked here.
// A keyword page has a defined order whatever the plan: by rowid when unsorted,
// ties of a sort by rowid in the sort's direction.
ComposedQuery composePageQuery(const std::string& table, const PageQuery& q, SearchPlan plan = SearchPlan::Like);
ComposedQuery composeCountQuery(const std::string& table, const PageQuery& q, SearchPlan plan = SearchPlan::Words);

// The sizes a keyword plan is chosen by: the table's rows, those that pass the
// filters (all rows without filters) and, once counted, those that also match
// the keyword.
struct SearchSizes {
    std::int64_t rows = 0;
    std::int64_t filtered = 0;
    std::optional<std::int64_t> matches;
};

// The cheaper way to count q's rows (before `matches` is known) or to read its
// page. Reading the rows in the sort's index order with LIKE stops after a page
// when matches are dense; reading every match and sorting it costs the number
// of matches; reading the rows of a selective filter costs their number.
SearchPlan chooseSearchPlan(const std::string& table, const PageQuery& q, const SearchSizes& sizes);

// Columns of a table, in declaration order.
Result<std::vector<std::string>> tableColumns(const Connection& c, const std::string& table);

// The handle of this process, made from BSP_USER_DATA and BSP_DIR on first use.
DB& GetDBInstance();

}  // namespace tarnwick::store
