#pragma once
// Thin RAII layer over the SQLite C API: a connection, a prepared statement,
// values bound by position and rows read back as row maps.
#include <sqlite3.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "utilities/result.h"
#include "utilities/row_map.h"

namespace tarnwick::store {

class ConnectionPool;

// Closes a connection, or gives it back to the pool it came from.
struct ConnectionCloser {
    std::shared_ptr<ConnectionPool> pool;
    void operator()(sqlite3* db) const;
};

// Idle connections to one database file, kept so that a new operation starts
// with a warm page cache instead of reading every page it needs from the file
// again. A connection is taken back only at rest (no transaction open, no
// statement left); while a caller holds one it has it to itself, exactly as if
// it had opened it.
class ConnectionPool {
public:
    explicit ConnectionPool(std::size_t maxIdle = 4) : maxIdle_(maxIdle) {}
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // An idle connection, or null when there is none.
    sqlite3* take();
    // Keeps the connection for the next caller, or closes it.
    void give(sqlite3* db);
    std::size_t idle() const;

private:
    mutable std::mutex mu_;
    std::vector<sqlite3*> idle_;
    std::size_t maxIdle_;
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

class Statement;

class Connection {
public:
    // Opens (creating if missing) the database file with a 5 s busy timeout and
    // a checkpoint after each commit that keeps the write-ahead log bounded. With
    // a pool, an idle connection of it is taken instead when there is one, and
    // the connection goes back to it when this object ends.
    static Result<Connection> open(const std::string& path, std::shared_ptr<ConnectionPool> pool = nullptr);

    Result<Statement> prepare(std::string_view sql) const;
    // Runs one or more statements with no parameters and no rows.
    Status exec(const std::string& sql) const;
    std::string lastError() const { return sqlite3_errmsg(db_.get()); }
    sqlite3* raw() const { return db_.get(); }

private:
    Connection(sqlite3* db, std::shared_ptr<ConnectionPool> pool) : db_(db, ConnectionCloser{std::move(pool)}) {}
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
