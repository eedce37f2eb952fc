#include "sqlite3/db.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "utilities/app_log.h"
#include "utilities/paths.h"

namespace tarnwick::store {
namespace {

// (page - 1) x page size, held to the 64-bit range: a page number or size far
// out of range gives an offset past every row (or before the first, which the
// store reads as 0) instead of overflowing.
std::int64_t pageOffset(std::int64_t page, std::int64_t pageSize) {
    // Page 3 of size 20 gives 40. Page 0 of size 20 gives -20, which SQLite treats as no offset.
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    constexpr auto least = std::numeric_limits<std::int64_t>::min();
    // Tested first, so that a zero size gives 0 for the least page number too.
    if (pageSize == 0) return 0;
    std::int64_t before = 0, offset = 0;
    // The true product here is about -2^63 times the size, so its sign is the opposite of the
    // size's sign.
    if (__builtin_sub_overflow(page, 1, &before)) return pageSize > 0 ? least : most;  // page was the least value
    // Only two nonzero factors can overflow, so their signs alone tell which end was passed: equal
    // signs mean too large, different signs too small.
    if (__builtin_mul_overflow(before, pageSize, &offset)) return (before < 0) == (pageSize < 0) ? most : least;
    return offset;
}

// Both parts are needed: without columns the group would be empty, and an empty keyword would
// become "%%", which excludes nothing but NULLs.
bool hasSearch(const PageQuery& q) { return !q.keyword.empty() && !q.searchColumns.empty(); }

// Whether the filters take part: a column without its value (or the reverse)
// turns every filter off.
bool filtersApply(const PageQuery& q) {
    return !q.filterColumns.empty() && q.filterColumns.size() == q.filterValues.size();
}

// The indexes that the migrations create, by table.
const std::vector<SearchIndex>& searchIndexes() {
    static const std::vector<SearchIndex> indexes = {
        {"bsp_image",
         "bsp_image_words",
         {"platform", "chipset", "boardname", "system", "distro"},
         "bsp_image_key_filters",
         {"source", "result"},
         "tags",
         {{"source", 'x', {{"build", 'b'}, {"download", 'd'}}},
          {"result", 'y', {{"Idle", 'i'}, {"Processing", 'p'}, {"Failure", 'f'}, {"Success", 's'}}}}}};
    return indexes;
}

// Whether every one of `names` is one of `among`.
bool allAmong(const std::vector<std::string>& names, const std::vector<std::string>& among) {
    return std::all_of(names.begin(), names.end(),
                       [&](const std::string& n) { return std::find(among.begin(), among.end(), n) != among.end(); });
}

// Characters of UTF-8 text: the bytes that do not continue a sequence.
size_t characters(const std::string& text) {
    return static_cast<size_t>(std::count_if(text.begin(), text.end(),
                                             [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; }));
}

// Whether text is well-formed UTF-8 (shortest forms, no surrogates, at most
// U+10FFFF): only then do SQLite's character functions and LIKE read it as the
// same characters.
bool validUtf8(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t more = 0;
        unsigned least = 0;
        unsigned code = 0;
        if (lead < 0x80) more = 0;
        else if (lead >= 0xC2 && lead <= 0xDF) more = 1, least = 0x80, code = lead & 0x1F;
        else if (lead >= 0xE0 && lead <= 0xEF) more = 2, least = 0x800, code = lead & 0x0F;
        else if (lead >= 0xF0 && lead <= 0xF4) more = 3, least = 0x10000, code = lead & 0x07;
        else return false;
        if (text.size() - i - 1 < more) return false;
        for (size_t k = 1; k <= more; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        if (more && (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) return false;
        i += more + 1;
    }
    return true;
}

// Text lowered as lower() lowers it: ASCII letters only.
std::string asciiLower(std::string text) {
    for (char& ch : text)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return text;
}

// The tag of a filter's value, or none: the filter's column has tags, and the
// value is not empty (the tag of an empty value would be shorter than a trigram).
std::optional<std::string> tagOf(const SearchIndex& index, const std::string& column, const std::string& value) {
    static constexpr char digits[] = "0123456789ABCDEF";
    for (const auto& tag : index.tags) {
        if (tag.column != column || value.empty()) continue;
        std::string out(1, tag.mark);
        for (const auto& [word, letter] : tag.words)
            if (word == value) return out + letter + tag.mark;
        for (char ch : value) {
            const auto byte = static_cast<unsigned char>(ch);
            out += digits[byte >> 4];
            out += digits[byte & 0x0F];
        }
        out += tag.mark;
        return out;
    }
    return std::nullopt;
}

// Whether the index's tags hold every one of q's filters.
bool tagsFilter(const SearchIndex& index, const PageQuery& q) {
    if (!filtersApply(q) || index.tagColumn.empty()) return false;
    for (size_t i = 0; i < q.filterColumns.size(); ++i)
        if (!tagOf(index, q.filterColumns[i], q.filterValues[i])) return false;
    return true;
}

// The full-text query of q's keyword: one phrase (its trigrams in a row, that
// is, the keyword as a substring), lowered as lower() lowers (ASCII only), in
// the searched columns; with `tagged`, and the phrase of each filter's tag in
// the tag column.
std::string matchExpression(const SearchIndex& index, const PageQuery& q, bool tagged = false) {
    std::string phrase = "\"";
    for (char ch : asciiLower(q.keyword)) {
        if (ch == '"') phrase += '"';
        phrase += ch;
    }
    phrase += '"';
    const bool all = allAmong(index.columns, q.searchColumns);
    // The tag column is not searched: a query of every searched column names them too.
    const std::vector<std::string>& columns = all && !index.tagColumn.empty() ? index.columns : q.searchColumns;
    std::string expression;
    if (all && index.tagColumn.empty()) {
        expression = phrase;
    } else {
        expression = "{";
        for (size_t i = 0; i < columns.size(); ++i) {
            if (i) expression += ' ';
            expression += columns[i];
        }
        expression += "} : ";
        expression += phrase;
    }
    if (tagged)
        for (size_t i = 0; i < q.filterColumns.size(); ++i)
            expression +=
                " AND " + index.tagColumn + " : \"" + *tagOf(index, q.filterColumns[i], q.filterValues[i]) + "\"";
    return expression;
}

// The where-clause rules shared by the page read and the count. With an index,
// the keyword's rows are those `match` selects, with `matchValue` bound;
// `prefix` qualifies the filter columns.
void appendWhere(ComposedQuery& out, const PageQuery& q, const std::string& match = "",
                 const std::string& matchValue = "", const std::string& prefix = "", bool withFilters = true) {
    std::vector<std::string> conditions;
    auto searchGroup = [&] {
        std::string group;
        for (size_t i = 0; i < q.searchColumns.size(); ++i) {
            if (i) group += " OR ";
            group += q.searchColumns[i] + " LIKE ?";
            out.binds.emplace_back("%" + q.keyword + "%");
        }
        return group;
    };
    const bool apply = withFilters && filtersApply(q);
    if (apply) {
        for (size_t i = 0; i < q.filterColumns.size(); ++i) {
            conditions.push_back(prefix + q.filterColumns[i] + " = ?");
            out.binds.emplace_back(q.filterValues[i]);
        }
    }
    if (!match.empty()) {
        conditions.push_back(match);
        out.binds.emplace_back(matchValue);
    } else if (hasSearch(q)) {
        if (apply) {
            // Built by appending: `"(" + std::string` trips GCC 12's -Wrestrict in optimised builds.
            std::string group = "(";
            group += searchGroup();
            group += ")";
            conditions.push_back(std::move(group));
        } else {
            conditions.push_back(searchGroup());
        }
    }
    if (conditions.empty()) return;
    out.sql += " WHERE ";
    for (size_t i = 0; i < conditions.size(); ++i) {
        if (i) out.sql += " AND ";
        out.sql += conditions[i];
    }
}

// Names that reach statement text from the page must be columns of the table,
// and the direction one of the two words.
Status checkNames(const Connection& c, const std::string& table, const PageQuery& q) {
    // Column names and directions cannot be bound as parameters, so they are compared with the
    // table's own columns before any statement text is built.
    auto cols = tableColumns(c, table);
    if (!cols) return cols.error();
    const auto& known = cols.value();
    // An unknown table gives an empty column list, not an SQL error, so it has to be caught here.
    if (known.empty()) return Error("no such table: " + table);
    auto isColumn = [&](const std::string& n) { return std::find(known.begin(), known.end(), n) != known.end(); };
    for (const auto* list : {&q.filterColumns, &q.searchColumns})
        for (const auto& n : *list)
            if (!isColumn(n)) return Error("invalid column name: " + n);
    // An empty sort column or direction is accepted, and composePageQuery then leaves out ORDER
    // BY. The comparison is exact, so "asc" is refused.
    if (!q.sortColumn.empty() && !isColumn(q.sortColumn)) return Error("invalid sort column: " + q.sortColumn);
    if (!q.sortDirection.empty() && q.sortDirection != "ASC" && q.sortDirection != "DESC")
        return Error("invalid sort direction: " + q.sortDirection);
    return {};
}

Status execWithBinds(const Connection& c, const std::string& sql, const std::vector<Value>& binds) {
    auto st = c.prepare(sql);
    if (!st) return st.error();
    if (Status b = st.value().bindAll(binds); !b) return b;
    // One step runs a statement that returns no rows to its end. The statement is finalized on
    // return, before the caller commits.
    auto r = st.value().step();
    if (!r) return r.error();
    return {};
}

// Reads rows with the wrap texts that the read operations share.
Result<RowList> readRows(const Connection& c, const std::string& sql, const std::vector<Value>& binds,
                         const char* iterationText) {
    auto st = c.prepare(sql);
    if (!st) return st.error().wrap("failed to query records");
    if (Status b = st.value().bindAll(binds); !b) return b.error().wrap("failed to query records");
    RowList rows;
    bool first = true;
    for (;;) {
        auto more = st.value().step();
        // SQLite starts executing at the first step, so a failure there counts as a failed query
        // and a later one as a failed iteration.
        if (!more) return more.error().wrap(first ? "failed to query records" : iterationText);
        first = false;
        if (!more.value()) break;
        rows.push_back(st.value().row());
    }
    return rows;
}

}  // namespace

DB::DB(std::string dbPath, std::string installDir) : dbPath_(std::move(dbPath)), installDir_(std::move(installDir)) {}

// The words are assigned by position, so their order here must match the field order in the three
// structs. Until this has run, they and the migration path are empty.
void DB::Initial() {
    source = {"build", "download"};
    result = {"Idle", "Processing", "Failure", "Success"};
    table = {"bsp_image", "downloads", "user_notification"};
    migrationPath_ = joinPath(joinPath(joinPath(installDir_, "_assets"), "db"), "migration");
}

Result<Connection> DB::OpenDB() const {
    auto c = Connection::open(dbPath_, pool_);
    if (!c) return c.error().wrap("failed to open database");
    return c;
}

Result<std::vector<std::string>> tableColumns(const Connection& c, const std::string& table) {
    auto rows = queryRows(c, "SELECT name FROM pragma_table_info(?)", {Value(table)});
    if (!rows) return rows.error();
    std::vector<std::string> out;
    for (auto& r : rows.value()) out.push_back(std::get<std::string>(r["name"]));
    return out;
}

Result<RowList> DB::QueryAll(const std::string& table) const {
    auto c = OpenDB();
    if (!c) return c.error();
    return readRows(c.value(), "SELECT * FROM " + table, {}, "rows error");
}

Result<RowMap> DB::QueryByUniName(const std::string& table, const std::string& keyColumn,
                                  const std::string& keyValue) const {
    auto c = OpenDB();
    if (!c) return c.error();
    auto st = c.value().prepare("SELECT * FROM " + table + " WHERE " + keyColumn + " = ?");
    if (!st) return st.error().wrap("failed to query records");
    if (Status b = st.value().bind(1, keyValue); !b) return b.error().wrap("failed to query records");
    auto more = st.value().step();
    if (!more) return more.error().wrap("failed to query records");
    // The text has to begin with this prefix, because isNoRecordError recognises the case by it
    // and so tells a missing row from a real failure.
    if (!more.value()) return Error(std::string(kNoRecordPrefix) + keyValue);
    return st.value().row();
}

Result<RowList> DB::QueryByFilterAfterDay(const std::string& table, const std::string& filterColumn,
                                          const Value& filterValue, const std::string& timeColumn, int days,
                                          const std::string& orderColumn, const std::string& orderDirection) const {
    auto c = OpenDB();
    if (!c) return c.error();
    // Times are bound as UTC text, so for columns written through bind this text comparison
    // follows the order of time.
    std::string sql = "SELECT * FROM " + table + " WHERE " + filterColumn + " = ? AND " + timeColumn + " >= ?";
    if (!orderColumn.empty() && !orderDirection.empty()) sql += " ORDER BY " + orderColumn + " " + orderDirection;
    return readRows(c.value(), sql, {filterValue, Value(TimePoint::daysAgo(days))}, "rows iteration error");
}

namespace {

bool sorted(const PageQuery& q) { return !q.sortColumn.empty() && !q.sortDirection.empty(); }

// The rows of a table that its index matches, as a condition on the rowid.
std::string matchedRows(const SearchIndex& index) {
    return "rowid IN (SELECT rowid FROM " + index.index + " WHERE " + index.index + " MATCH ?)";
}

void appendLimit(ComposedQuery& out, const PageQuery& q) {
    out.sql += " LIMIT ? OFFSET ?";
    out.binds.emplace_back(q.pageSize);
    out.binds.emplace_back(pageOffset(q.page, q.pageSize));
}

bool keyIndexCovers(const SearchIndex& index, const PageQuery& q) {
    return !index.keyIndex.empty() && allAmong(q.filterColumns, index.keyColumns);
}

// "SELECT what FROM" the index's matches in rowid order, each joined with its
// filter values when filters apply: from the small index led by the rowid when
// it holds them (one seek near the last one per match), else from the row.
// `extraJoin` joins further tables, by the match's rowid.
void appendMatches(ComposedQuery& out, const std::string& table, const SearchIndex& index, const PageQuery& q,
                   const std::string& what, const std::string& extraJoin = "") {
    out.sql += "SELECT " + what + " FROM " + index.index;
    std::string prefix;
    const bool tagged = tagsFilter(index, q);
    if (filtersApply(q) && !tagged) {
        const bool small = keyIndexCovers(index, q);
        out.sql += " CROSS JOIN " + table + " AS k";
        if (small) out.sql += " INDEXED BY " + index.keyIndex;
        out.sql += " ON k.rowid = " + index.index + ".rowid";
        prefix = "k.";
    }
    out.sql += extraJoin;
    appendWhere(out, q, index.index + " MATCH ?", matchExpression(index, q, tagged), prefix, !tagged);
}

}  // namespace

namespace {

// Whether the tally by source and result can apply q's filters: none apply, or
// only source and result.
bool tallyFilters(const PageQuery& q) {
    if (!filtersApply(q)) return true;
    return std::all_of(q.filterColumns.begin(), q.filterColumns.end(),
                       [](const std::string& c) { return c == "source" || c == "result"; });
}

}  // namespace

bool gramsCount(const std::string& table, const PageQuery& q) {
    using namespace std::string_view_literals;
    if (table != "bsp_image" || !hasSearch(q) || !tallyFilters(q)) return false;
    const size_t n = characters(q.keyword);
    if (n < 1 || n > 2 || q.keyword.find_first_of("%_\0"sv) != std::string::npos || !validUtf8(q.keyword)) return false;
    // The tally holds the strings of the five searched columns together.
    const auto& columns = searchIndexes().front().columns;
    return allAmong(q.searchColumns, columns) && allAmong(columns, q.searchColumns);
}

const SearchIndex* searchIndexFor(const std::string& table, const PageQuery& q) {
    using namespace std::string_view_literals;
    if (!hasSearch(q) || characters(q.keyword) < 3 || q.keyword.find_first_of("%_\0"sv) != std::string::npos)
        return nullptr;
    for (const auto& index : searchIndexes()) {
        if (index.table != table) continue;
        if (allAmong(q.searchColumns, index.columns)) return &index;
    }
    return nullptr;
}

namespace {

// Whether q's page is the image table's rows in key order, every one of them:
// no keyword, no filter, no sort.
bool everyRowByKey(const std::string& table, const PageQuery& q) {
    return table == "bsp_image" && !hasSearch(q) && !filtersApply(q) && !sorted(q);
}

}  // namespace

ComposedQuery composePageQuery(const std::string& table, const PageQuery& q, SearchPlan plan) {
    if (plan == SearchPlan::Blocks && everyRowByKey(table, q)) {
        // The first block whose rows reach past the offset, and the rows before
        // it; the page is read from the block's first key on. No such block: the
        // offset is past the last row, and the bound (NULL) selects nothing.
        const std::int64_t offset = pageOffset(q.page, q.pageSize);
        return {
            "WITH b AS (SELECT block, upto - n AS before FROM (SELECT block, n, sum(n) OVER (ORDER BY block) AS "
            "upto FROM bsp_image_blocks) WHERE upto > ? ORDER BY block LIMIT 1) SELECT * FROM bsp_image WHERE "
            "rowid >= (SELECT block << 10 FROM b) ORDER BY rowid LIMIT ? OFFSET ? - coalesce((SELECT before FROM "
            "b), 0)",
            {Value(offset), Value(q.pageSize), Value(offset)}};
    }
    const bool indexed = plan == SearchPlan::Words || plan == SearchPlan::Filters;
    const SearchIndex* index = indexed ? searchIndexFor(table, q) : nullptr;
    if (index && plan == SearchPlan::Words) {
        ComposedQuery out{"", {}};
        if (!sorted(q)) {
            // The index gives its matches in rowid order: the page is read as they
            // come, each row looked up by its rowid, and the read stops after the page.
            appendMatches(out, table, *index, q, "t.*",
                          " CROSS JOIN " + table + " AS t ON t.rowid = " + index->index + ".rowid");
            out.sql += " ORDER BY " + index->index + ".rowid";
        } else {
            // Every match is read and the page kept while sorting.
            ComposedQuery matches{"", {}};
            appendMatches(matches, table, *index, q, index->index + ".rowid");
            out.sql = "SELECT * FROM " + table + " WHERE rowid IN (" + matches.sql + ") ORDER BY " + q.sortColumn +
                      " " + q.sortDirection + ", rowid " + q.sortDirection;
            out.binds = std::move(matches.binds);
        }
        appendLimit(out, q);
        return out;
    }
    ComposedQuery out{"SELECT * FROM " + table, {}};
    if (plan == SearchPlan::LikeThenOrder && hasSearch(q)) {
        out.sql += " WHERE rowid IN (SELECT rowid FROM " + table;
        appendWhere(out, q);
        out.sql += ")";
        out.sql += sorted(q) ? " ORDER BY " + q.sortColumn + " " + q.sortDirection + ", rowid " + q.sortDirection
                             : std::string(" ORDER BY rowid");
        appendLimit(out, q);
        return out;
    }
    if (index) appendWhere(out, q, matchedRows(*index), matchExpression(*index, q));
    else appendWhere(out, q);
    if (sorted(q))
        out.sql +=
            " ORDER BY " + q.sortColumn + " " + q.sortDirection + (hasSearch(q) ? ", rowid " + q.sortDirection : "");
    else if (hasSearch(q)) out.sql += " ORDER BY rowid";
    appendLimit(out, q);
    return out;
}

// Whether the records' tally (kept by the schema's triggers) answers the count:
// the image table, filtered by source and result alone.
bool tallyCounts(const std::string& table, const PageQuery& q) {
    return table == "bsp_image" && !hasSearch(q) && tallyFilters(q);
}

ComposedQuery composeCountQuery(const std::string& table, const PageQuery& q, SearchPlan plan) {
    if (plan == SearchPlan::Grams && gramsCount(table, q)) {
        ComposedQuery out{"SELECT coalesce(sum(n), 0) FROM bsp_image_grams", {}};
        appendWhere(out, q, "gram = ?", asciiLower(q.keyword));
        return out;
    }
    const bool indexed = plan == SearchPlan::Words || plan == SearchPlan::Filters;
    const SearchIndex* index = indexed ? searchIndexFor(table, q) : nullptr;
    if (index && (plan == SearchPlan::Words || !filtersApply(q))) {
        ComposedQuery out{"", {}};
        appendMatches(out, table, *index, q, "count(*)");
        return out;
    }
    ComposedQuery out{
        tallyCounts(table, q) ? "SELECT coalesce(sum(n), 0) FROM bsp_image_tally" : "SELECT count(*) FROM " + table,
        {}};
    if (index) appendWhere(out, q, matchedRows(*index), matchExpression(*index, q));
    else appendWhere(out, q);
    return out;
}

SearchPlan chooseSearchPlan(const std::string& table, const PageQuery& q, const SearchSizes& sizes) {
    // Within the first block, walking is as cheap as finding the block.
    if (everyRowByKey(table, q) && pageOffset(q.page, q.pageSize) >= kKeyBlockRows) return SearchPlan::Blocks;
    if (!searchIndexFor(table, q)) {
        if (!sizes.matches && gramsCount(table, q)) return SearchPlan::Grams;
        // In rowid order LIKE reads about twice the cost of a row of the searched
        // columns' index per row: it pays while a page's matches come within the
        // first half of the table, which fewer than about twice a page's worth
        // of matches do not. In a sort's index order every row read is also a
        // lookup of the row, about ten times an index row: it pays while the
        // page's matches come within the first tenth.
        if (!hasSearch(q) || !sizes.matches || q.pageSize < 0) return SearchPlan::Like;
        const long double wanted = static_cast<long double>(std::max<std::int64_t>(0, pageOffset(q.page, q.pageSize))) +
                                   static_cast<long double>(q.pageSize);
        const long double share = sorted(q) ? 10 : 2;
        return static_cast<long double>(*sizes.matches) < share * wanted ? SearchPlan::LikeThenOrder : SearchPlan::Like;
    }
    // Few rows pass the filters: reading them and checking each against the
    // matches beats looking up every match, unless the filters are phrases of
    // the full-text query itself.
    if (filtersApply(q) && !tagsFilter(*searchIndexFor(table, q), q) && sizes.filtered * 10 < sizes.rows)
        return SearchPlan::Filters;
    if (!sizes.matches || !sorted(q) || filtersApply(q) || *sizes.matches <= 0 || q.pageSize < 0)
        return SearchPlan::Words;
    // Matching each row in the sort's order reads about (offset + size) x rows /
    // matches rows before the page is full; reading by the index, every match.
    const long double wanted = static_cast<long double>(std::max<std::int64_t>(0, pageOffset(q.page, q.pageSize))) +
                               static_cast<long double>(q.pageSize);
    const auto matches = static_cast<long double>(*sizes.matches);
    const long double scanned = wanted * static_cast<long double>(sizes.rows) / matches;
    return scanned < matches ? SearchPlan::Like : SearchPlan::Words;
}

namespace {

Result<std::int64_t> readCount(const Connection& c, const ComposedQuery& cq) {
    auto st = c.prepare(cq.sql);
    if (!st) return st.error().wrap("failed to scan count");
    if (Status b = st.value().bindAll(cq.binds); !b) return b.error().wrap("failed to scan count");
    auto more = st.value().step();
    if (!more) return more.error().wrap("failed to scan count");
    if (!more.value()) return Error("failed to scan count: no rows in result set");
    return st.value().columnInt(0);
}

// The sizes a keyword plan is chosen by (none are read for other queries): the
// rows of the table, and of them those that pass the filters.
Result<SearchSizes> searchSizes(const Connection& c, const std::string& table, const PageQuery& q) {
    SearchSizes sizes;
    if (!searchIndexFor(table, q)) return sizes;
    auto all = readCount(c, composeCountQuery(table, PageQuery{}));
    if (!all) return all.error();
    sizes.rows = sizes.filtered = all.value();
    if (filtersApply(q)) {
        PageQuery filters = q;
        filters.keyword.clear();
        auto passing = readCount(c, composeCountQuery(table, filters));
        if (!passing) return passing.error();
        sizes.filtered = passing.value();
    }
    return sizes;
}

Result<std::int64_t> readTotal(const Connection& c, const std::string& table, const PageQuery& q,
                               const SearchSizes& sizes) {
    return readCount(c, composeCountQuery(table, q, chooseSearchPlan(table, q, sizes)));
}

// The page in the plan that suits its count (read here when not given).
Result<RowList> readPage(const Connection& c, const std::string& table, const PageQuery& q, SearchSizes sizes) {
    if ((searchIndexFor(table, q) || gramsCount(table, q)) && !sizes.matches) {
        auto n = readTotal(c, table, q, sizes);
        if (!n) return n.error().wrap("failed to query records");
        sizes.matches = n.value();
    }
    // A page at or past the last match (no match at all, say) has no rows to read.
    if (sizes.matches && std::max<std::int64_t>(0, pageOffset(q.page, q.pageSize)) >= *sizes.matches) return RowList{};
    ComposedQuery cq = composePageQuery(table, q, chooseSearchPlan(table, q, sizes));
    return readRows(c, cq.sql, cq.binds, "rows iteration error");
}

}  // namespace

Result<RowList> DB::QueryByPage(const std::string& table, const PageQuery& q) const {
    auto c = OpenDB();
    if (!c) return c.error();
    if (Status s = checkNames(c.value(), table, q); !s) return s.error();
    auto sizes = searchSizes(c.value(), table, q);
    if (!sizes) return sizes.error().wrap("failed to query records");
    return readPage(c.value(), table, q, sizes.value());
}

Result<std::int64_t> DB::QueryTotalCount(const std::string& table, const PageQuery& q) const {
    auto c = OpenDB();
    if (!c) return c.error();
    if (Status s = checkNames(c.value(), table, q); !s) return s.error();
    auto sizes = searchSizes(c.value(), table, q);
    if (!sizes) return sizes.error();
    return readTotal(c.value(), table, q, sizes.value());
}

DB::CountedPage DB::QueryPageAndCount(const std::string& table, const PageQuery& q) const {
    auto c = OpenDB();
    if (!c) return {c.error(), c.error()};
    if (Status s = checkNames(c.value(), table, q); !s) return {s.error(), s.error()};
    auto sizes = searchSizes(c.value(), table, q);
    if (!sizes) return {sizes.error().wrap("failed to query records"), sizes.error()};
    auto total = readTotal(c.value(), table, q, sizes.value());
    if (total) sizes.value().matches = total.value();
    auto rows = readPage(c.value(), table, q, sizes.value());
    return {std::move(rows), std::move(total)};
}

Status DB::CreateOrUpdateByUniName(const std::string& table, const RowMap& values, const std::string& keyColumn,
                                   const std::string& keyValue) const {
    auto c = OpenDB();
    if (!c) return c.error();
    // IMMEDIATE takes the write lock before the existence test, so two writers of
    // the same new key run one after the other and the second one updates.
    auto tx = Transaction::begin(c.value(), true);
    // tx is declared after c and so ends first: an early return rolls back before the connection
    // goes to the pool, which keeps it only at rest.
    if (!tx) return tx.error().wrap("failed to check if record exists");
    bool exists = false;
    // An empty key is never looked up, so such a record is always inserted.
    if (!keyValue.empty()) {
        auto st = c.value().prepare("SELECT EXISTS(SELECT 1 FROM " + table + " WHERE " + keyColumn + " = ?)");
        if (!st) return st.error().wrap("failed to check if record exists");
        if (Status b = st.value().bind(1, keyValue); !b) return b.error().wrap("failed to check if record exists");
        auto r = st.value().step();
        if (!r) return r.error().wrap("failed to check if record exists");
        // EXISTS yields one row holding 0 or 1, so the column value is what decides, not the
        // presence of a row.
        exists = r.value() && st.value().columnInt(0) != 0;
    }
    // One pass builds the pieces for both statements, so a single bind list fits either. Columns a
    // and b give names "a,b", marks "?,?" and assignments "a = ?,b = ?".
    std::vector<Value> binds;
    std::string names, marks, assignments;
    for (const auto& [column, value] : values) {
        if (!binds.empty()) {
            names += ',';
            marks += ',';
            assignments += ',';
        }
        names += column;
        marks += '?';
        assignments += column + " = ?";
        binds.push_back(value);
    }
    if (exists) {
        // The key's mark stands in the WHERE part, after the assignments, so its value goes last.
        // The INSERT has no such mark and uses the list as it is.
        binds.emplace_back(keyValue);
        if (Status s = execWithBinds(c.value(),
                                     "UPDATE " + table + " SET " + assignments + " WHERE " + keyColumn + " = ?", binds);
            !s)
            return s.error().wrap("failed to update record");
    } else {
        if (Status s =
                execWithBinds(c.value(), "INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")", binds);
            !s)
            return s.error().wrap("failed to insert record");
    }
    // Nothing is stored until this succeeds, so a failed commit is reported as a failure of the
    // write itself.
    if (Status s = tx.value().commit(); !s)
        return s.error().wrap(exists ? "failed to update record" : "failed to insert record");
    return {};
}

Status DB::UpdateImageResults(const std::string& table, const std::string& newResult) const {
    auto c = OpenDB();
    if (!c) return c.error();
    // Moves each row still marked Processing to the new result and empties its job_id. The literal
    // must stay equal to the PROCESSING word set in Initial. Having no such row counts as success.
    if (Status s =
            execWithBinds(c.value(), "UPDATE " + table + " SET result = ?, job_id = ? WHERE result = 'Processing'",
                          {Value(newResult), Value(std::string())});
        !s)
        return s.error().wrap("failed to update result field");
    return {};
}

Status DB::UpdateTable(const std::string& table, const std::string& keyColumn, const std::string& keyValue,
                       const std::string& column, const Value& value) const {
    auto c = OpenDB();
    if (!c) return c.error();
    // The new value is bound before the key, following the text. A key that matches no row is not
    // an error.
    if (Status s = execWithBinds(c.value(), "UPDATE " + table + " SET " + column + " = ? WHERE " + keyColumn + " = ?",
                                 {value, Value(keyValue)});
        !s)
        return s.error().wrap("failed to update result field");
    return {};
}

Status DB::UpdateUserNotificationAllRead(const std::string& table, std::int64_t value) const {
    auto c = OpenDB();
    if (!c) return c.error();
    // The condition holds for each row, so the whole table is updated.
    if (Status s = execWithBinds(c.value(), "UPDATE " + table + " SET read = ? WHERE 1 = 1", {Value(value)}); !s)
        return s.error().wrap("failed to update result field");
    return {};
}

Status DB::Delete(const std::string& table, const std::string& keyColumn, std::int64_t id) const {
    auto c = OpenDB();
    if (!c) return c.error();
    // Deleting an id that is not there also succeeds, since SQLite simply finds no row to remove.
    if (Status s = execWithBinds(c.value(), "DELETE FROM " + table + " WHERE " + keyColumn + " = ?", {Value(id)}); !s)
        return s.error().wrap("failed to delete record");
    WriteAppLog("Record deleted: ID=" + std::to_string(id), true);
    return {};
}

DB& GetDBInstance() {
    // A local static is initialised once even when several threads arrive together, and the lambda
    // finishes Initial before any caller can see the handle.
    static DB db = [] {
        DB d(userDataPath("tarnwick.db"), envOr("BSP_DIR"));
        d.Initial();
        return d;
    }();
    return db;
}

}  // namespace tarnwick::store
