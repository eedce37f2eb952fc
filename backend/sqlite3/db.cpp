#include "sqlite3/db.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "utilities/app_log.h"
#include "utilities/paths.h"

namespace tarnwick::store {
namespace {

// (page - 1) x page size, held to the 64-bit range: a page number or size far
// out of range gives an offset past every row (or before the first, which the
// store reads as 0) instead of overflowing.
std::int64_t pageOffset(std::int64_t page, std::int64_t pageSize) {
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    constexpr auto least = std::numeric_limits<std::int64_t>::min();
    if (pageSize == 0) return 0;
    std::int64_t before = 0, offset = 0;
    if (__builtin_sub_overflow(page, 1, &before)) return pageSize > 0 ? least : most;  // page was the least value
    if (__builtin_mul_overflow(before, pageSize, &offset)) return (before < 0) == (pageSize < 0) ? most : least;
    return offset;
}

bool hasSearch(const PageQuery& q) { return !q.keyword.empty() && !q.searchColumns.empty(); }

// The where-clause rules shared by the page read and the count.
void appendWhere(ComposedQuery& out, const PageQuery& q) {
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
    if (!q.filterColumns.empty() && q.filterColumns.size() == q.filterValues.size()) {
        for (size_t i = 0; i < q.filterColumns.size(); ++i) {
            conditions.push_back(q.filterColumns[i] + " = ?");
            out.binds.emplace_back(q.filterValues[i]);
        }
        if (hasSearch(q)) {
            // Built by appending: `"(" + std::string` trips GCC 12's -Wrestrict in optimised builds.
            std::string group = "(";
            group += searchGroup();
            group += ")";
            conditions.push_back(std::move(group));
        }
    } else if (hasSearch(q)) {
        conditions.push_back(searchGroup());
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
    auto cols = tableColumns(c, table);
    if (!cols) return cols.error();
    const auto& known = cols.value();
    if (known.empty()) return Error("no such table: " + table);
    auto isColumn = [&](const std::string& n) { return std::find(known.begin(), known.end(), n) != known.end(); };
    for (const auto* list : {&q.filterColumns, &q.searchColumns})
        for (const auto& n : *list)
            if (!isColumn(n)) return Error("invalid column name: " + n);
    if (!q.sortColumn.empty() && !isColumn(q.sortColumn)) return Error("invalid sort column: " + q.sortColumn);
    if (!q.sortDirection.empty() && q.sortDirection != "ASC" && q.sortDirection != "DESC")
        return Error("invalid sort direction: " + q.sortDirection);
    return {};
}

Status execWithBinds(const Connection& c, const std::string& sql, const std::vector<Value>& binds) {
    auto st = c.prepare(sql);
    if (!st) return st.error();
    if (Status b = st.value().bindAll(binds); !b) return b;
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
        if (!more) return more.error().wrap(first ? "failed to query records" : iterationText);
        first = false;
        if (!more.value()) break;
        rows.push_back(st.value().row());
    }
    return rows;
}

}  // namespace

DB::DB(std::string dbPath, std::string installDir) : dbPath_(std::move(dbPath)), installDir_(std::move(installDir)) {}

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
    if (!more.value()) return Error(std::string(kNoRecordPrefix) + keyValue);
    return st.value().row();
}

Result<RowList> DB::QueryByFilterAfterDay(const std::string& table, const std::string& filterColumn,
                                          const Value& filterValue, const std::string& timeColumn, int days,
                                          const std::string& orderColumn, const std::string& orderDirection) const {
    auto c = OpenDB();
    if (!c) return c.error();
    std::string sql = "SELECT * FROM " + table + " WHERE " + filterColumn + " = ? AND " + timeColumn + " >= ?";
    if (!orderColumn.empty() && !orderDirection.empty()) sql += " ORDER BY " + orderColumn + " " + orderDirection;
    return readRows(c.value(), sql, {filterValue, Value(TimePoint::daysAgo(days))}, "rows iteration error");
}

ComposedQuery composePageQuery(const std::string& table, const PageQuery& q) {
    ComposedQuery out{"SELECT * FROM " + table, {}};
    appendWhere(out, q);
    if (!q.sortColumn.empty() && !q.sortDirection.empty())
        out.sql += " ORDER BY " + q.sortColumn + " " + q.sortDirection;
    out.sql += " LIMIT ? OFFSET ?";
    out.binds.emplace_back(q.pageSize);
    out.binds.emplace_back(pageOffset(q.page, q.pageSize));
    return out;
}

// Whether the records' tally (kept by the schema's triggers) answers the count:
// the image table, filtered by source and result alone.
bool tallyCounts(const std::string& table, const PageQuery& q) {
    if (table != "bsp_image" || hasSearch(q)) return false;
    if (q.filterColumns.size() != q.filterValues.size()) return true;  // the filters are not applied
    return std::all_of(q.filterColumns.begin(), q.filterColumns.end(),
                       [](const std::string& c) { return c == "source" || c == "result"; });
}

ComposedQuery composeCountQuery(const std::string& table, const PageQuery& q) {
    ComposedQuery out{
        tallyCounts(table, q) ? "SELECT coalesce(sum(n), 0) FROM bsp_image_tally" : "SELECT count(*) FROM " + table,
        {}};
    appendWhere(out, q);
    return out;
}

Result<RowList> DB::QueryByPage(const std::string& table, const PageQuery& q) const {
    auto c = OpenDB();
    if (!c) return c.error();
    if (Status s = checkNames(c.value(), table, q); !s) return s.error();
    ComposedQuery cq = composePageQuery(table, q);
    return readRows(c.value(), cq.sql, cq.binds, "rows iteration error");
}

Result<std::int64_t> DB::QueryTotalCount(const std::string& table, const PageQuery& q) const {
    auto c = OpenDB();
    if (!c) return c.error();
    if (Status s = checkNames(c.value(), table, q); !s) return s.error();
    ComposedQuery cq = composeCountQuery(table, q);
    auto st = c.value().prepare(cq.sql);
    if (!st) return st.error().wrap("failed to scan count");
    if (Status b = st.value().bindAll(cq.binds); !b) return b.error().wrap("failed to scan count");
    auto more = st.value().step();
    if (!more) return more.error().wrap("failed to scan count");
    if (!more.value()) return Error("failed to scan count: no rows in result set");
    return st.value().columnInt(0);
}

Status DB::CreateOrUpdateByUniName(const std::string& table, const RowMap& values, const std::string& keyColumn,
                                   const std::string& keyValue) const {
    auto c = OpenDB();
    if (!c) return c.error();
    // IMMEDIATE takes the write lock before the existence test, so two writers of
    // the same new key run one after the other and the second one updates.
    auto tx = Transaction::begin(c.value(), true);
    if (!tx) return tx.error().wrap("failed to check if record exists");
    bool exists = false;
    if (!keyValue.empty()) {
        auto st = c.value().prepare("SELECT EXISTS(SELECT 1 FROM " + table + " WHERE " + keyColumn + " = ?)");
        if (!st) return st.error().wrap("failed to check if record exists");
        if (Status b = st.value().bind(1, keyValue); !b) return b.error().wrap("failed to check if record exists");
        auto r = st.value().step();
        if (!r) return r.error().wrap("failed to check if record exists");
        exists = r.value() && st.value().columnInt(0) != 0;
    }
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
    if (Status s = tx.value().commit(); !s)
        return s.error().wrap(exists ? "failed to update record" : "failed to insert record");
    return {};
}

Status DB::UpdateImageResults(const std::string& table, const std::string& newResult) const {
    auto c = OpenDB();
    if (!c) return c.error();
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
    if (Status s = execWithBinds(c.value(), "UPDATE " + table + " SET " + column + " = ? WHERE " + keyColumn + " = ?",
                                 {value, Value(keyValue)});
        !s)
        return s.error().wrap("failed to update result field");
    return {};
}

Status DB::UpdateUserNotificationAllRead(const std::string& table, std::int64_t value) const {
    auto c = OpenDB();
    if (!c) return c.error();
    if (Status s = execWithBinds(c.value(), "UPDATE " + table + " SET read = ? WHERE 1 = 1", {Value(value)}); !s)
        return s.error().wrap("failed to update result field");
    return {};
}

Status DB::Delete(const std::string& table, const std::string& keyColumn, std::int64_t id) const {
    auto c = OpenDB();
    if (!c) return c.error();
    if (Status s = execWithBinds(c.value(), "DELETE FROM " + table + " WHERE " + keyColumn + " = ?", {Value(id)}); !s)
        return s.error().wrap("failed to delete record");
    WriteAppLog("Record deleted: ID=" + std::to_string(id), true);
    return {};
}

DB& GetDBInstance() {
    static DB db = [] {
        DB d(userDataPath("tarnwick.db"), envOr("BSP_DIR"));
        d.Initial();
        return d;
    }();
    return db;
}

}  // namespace tarnwick::store
