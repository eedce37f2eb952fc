#pragma once
// Thin RAII layer over the SQLite C API: a connection, a prepared statement,
// values bound by position and rows read back as row maps.
#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "utilities/result.h"
#include "utilities/row_map.h"

namespace tarnwick::store {

struct ConnectionCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

class Statement;

class Connection {
public:
    // Opens (creating if missing) the database file with a 5 s busy timeout.
    static Result<Connection> open(const std::string& path);

    Result<Statement> prepare(std::string_view sql) const;
    // Runs one or more statements with no parameters and no rows.
    Status exec(const std::string& sql) const;
    std::string lastError() const { return sqlite3_errmsg(db_.get()); }
    sqlite3* raw() const { return db_.get(); }

private:
    explicit Connection(sqlite3* db) : db_(db) {}
    std::unique_ptr<sqlite3, ConnectionCloser> db_;
};

class Statement {
public:
    Statement(sqlite3* db, sqlite3_stmt* s) : db_(db), stmt_(s) {}
    Status bind(int index, const Value& value);  // 1-based
    Status bindAll(const std::vector<Value>& values);
    // SQLITE_ROW -> true, SQLITE_DONE -> false, anything else -> error.
    Result<bool> step();
    std::vector<std::string> columns() const;
    RowMap row() const;
    std::int64_t columnInt(int i) const { return sqlite3_column_int64(stmt_.get(), i); }

private:
    Value columnValue(int i) const;
    sqlite3* db_;
    std::unique_ptr<sqlite3_stmt, StatementFinalizer> stmt_;
};

// Runs a statement to completion and returns every row.
Result<RowList> queryRows(const Connection& c, std::string_view sql, const std::vector<Value>& binds);

// Commits only when told to; rolls back on every other way out.
class Transaction {
public:
    static Result<Transaction> begin(const Connection& c, bool immediate);
    Status commit();
    ~Transaction();
    Transaction(Transaction&& o) noexcept : c_(o.c_), open_(o.open_) { o.open_ = false; }
    Transaction& operator=(Transaction&&) = delete;

private:
    explicit Transaction(const Connection& c) : c_(&c), open_(true) {}
    const Connection* c_;
    bool open_;
};

}  // namespace tarnwick::store
