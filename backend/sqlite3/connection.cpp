#include "sqlite3/connection.h"

#include <strings.h>

namespace tarnwick::store {
namespace {

// SQLite reports no declared type for an expression such as count(*), hence the null test. The
// whole name must match, ignoring case: "datetime" matches DATETIME, "DATETIME(6)" does not.
bool declaredAs(const char* decl, std::initializer_list<const char*> names) {
    if (!decl) return false;
    for (const char* n : names)
        if (strcasecmp(decl, n) == 0) return true;
    return false;
}

// After each commit, in place of SQLite's own automatic checkpoint (same
// threshold, same passive checkpoint): a passive checkpoint cannot start the
// log file over while any reader holds an older snapshot, and readers that
// overlap every commit (the list read on a large store beside a job's progress
// writes, another process) would keep the log growing without end. Past four
// times the threshold the committer waits (busy timeout) for the readers still
// on the log, copies all of it and truncates it; readers that start meanwhile
// read the database file and do not hold it up.
constexpr int kCheckpointPages = 1000;
constexpr int kTruncatePages = 4 * kCheckpointPages;

int checkpointAfterCommit(void*, sqlite3* db, const char* schema, int pages) {
    if (pages >= kCheckpointPages)
        (void)sqlite3_wal_checkpoint_v2(
            db, schema, pages >= kTruncatePages ? SQLITE_CHECKPOINT_TRUNCATE : SQLITE_CHECKPOINT_PASSIVE, nullptr,
            nullptr);
    return SQLITE_OK;
}

}  // namespace

// The closer's shared_ptr keeps the pool alive for as long as a connection from it is in use.
void ConnectionCloser::operator()(sqlite3* db) const {
    if (pool) pool->give(db);
    else sqlite3_close_v2(db);
}

ConnectionPool::~ConnectionPool() {
    for (sqlite3* db : idle_) sqlite3_close_v2(db);
}

sqlite3* ConnectionPool::take() {
    std::lock_guard lock(mu_);
    if (idle_.empty()) return nullptr;
    // The handle given back last goes out first, as its page cache is the most recent. Once popped
    // it cannot reach a second caller.
    sqlite3* db = idle_.back();
    idle_.pop_back();
    return db;
}

void ConnectionPool::give(sqlite3* db) {
    if (!db) return;
    // Only a connection at rest may serve the next caller: one left inside a
    // transaction or with a statement still prepared is closed (closing rolls
    // the transaction back).
    const bool atRest = sqlite3_get_autocommit(db) != 0 && sqlite3_next_stmt(db, nullptr) == nullptr;
    {
        // The lock covers only the list, so closing a surplus handle below does not hold up other
        // callers. With room for 4, a fifth idle handle is closed.
        std::lock_guard lock(mu_);
        if (atRest && idle_.size() < maxIdle_) {
            idle_.push_back(db);
            return;
        }
    }
    sqlite3_close_v2(db);
}

std::size_t ConnectionPool::idle() const {
    std::lock_guard lock(mu_);
    return idle_.size();
}

Result<Connection> Connection::open(const std::string& path, std::shared_ptr<ConnectionPool> pool) {
    if (pool) {
        if (sqlite3* kept = pool->take()) return Connection(kept, std::move(pool));
    }
    sqlite3* raw = nullptr;
    int rc =
        sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // Owns the handle even when opening failed; a failed one never joins the pool.
    Connection c(raw, rc == SQLITE_OK ? std::move(pool) : nullptr);
    if (rc != SQLITE_OK) return Error(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
    sqlite3_busy_timeout(raw, 5000);
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_wal_hook(raw, checkpointAfterCommit, nullptr);
    return c;
}

Result<Statement> Connection::prepare(std::string_view sql) const {
    sqlite3_stmt* s = nullptr;
    // The length is passed, so the text needs no terminating zero. Only the first statement in it
    // is compiled; exec is the way to run several.
    int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &s, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(s);
        return Error(lastError());
    }
    return Statement(db_.get(), s);
}

Status Connection::exec(const std::string& sql) const {
    char* msg = nullptr;
    if (sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
        // The text is copied before sqlite3_free releases SQLite's buffer.
        std::string text = msg ? msg : lastError();
        sqlite3_free(msg);
        return Error(text);
    }
    return {};
}

Status Statement::bind(int i, const Value& v) {
    sqlite3_stmt* s = stmt_.get();
    int rc = std::visit(
        [&](const auto& x) -> int {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>) return sqlite3_bind_null(s, i);
            else if constexpr (std::is_same_v<T, std::int64_t>) return sqlite3_bind_int64(s, i, x);
            else if constexpr (std::is_same_v<T, double>) return sqlite3_bind_double(s, i, x);
            else if constexpr (std::is_same_v<T, std::string>)
                return sqlite3_bind_text(s, i, x.data(), static_cast<int>(x.size()), SQLITE_TRANSIENT);
            else if constexpr (std::is_same_v<T, Blob>)
                return sqlite3_bind_blob(s, i, x.bytes.data(), static_cast<int>(x.bytes.size()), SQLITE_TRANSIENT);
            else if constexpr (std::is_same_v<T, TimePoint>) {
                // Always UTC, so that stored times compare correctly as text whatever
                // the zone (or daylight-saving state) they were written in.
                std::string t = formatStoreTime(TimePoint{x.instant, 0});
                // SQLITE_TRANSIENT makes SQLite copy the bytes at once, which is needed because t
                // ends with this branch.
                return sqlite3_bind_text(s, i, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
            } else return sqlite3_bind_int(s, i, x ? 1 : 0);
        },
        v);
    if (rc != SQLITE_OK) return Error(sqlite3_errmsg(db_));
    return {};
}

Status Statement::bindAll(const std::vector<Value>& values) {
    // SQLite numbers parameters from 1, so values[0] goes to parameter 1.
    for (size_t i = 0; i < values.size(); ++i)
        if (Status st = bind(static_cast<int>(i + 1), values[i]); !st) return st;
    return {};
}

Result<bool> Statement::step() {
    int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return Error(sqlite3_errmsg(db_));
}

std::vector<std::string> Statement::columns() const {
    int n = sqlite3_column_count(stmt_.get());
    std::vector<std::string> out;
    out.reserve(n);
    for (int i = 0; i < n; ++i) out.emplace_back(sqlite3_column_name(stmt_.get(), i));
    return out;
}

Value Statement::columnValue(int i) const {
    sqlite3_stmt* s = stmt_.get();
    const char* decl = sqlite3_column_decltype(s, i);
    // Read before any column getter, since a getter may convert the value and leave its type
    // undefined.
    int type = sqlite3_column_type(s, i);
    if (type == SQLITE_NULL) return std::monostate{};
    bool timeColumn = declaredAs(decl, {"DATE", "DATETIME", "TIMESTAMP"});
    bool boolColumn = declaredAs(decl, {"BOOLEAN"});
    switch (type) {
        case SQLITE_INTEGER: {
            std::int64_t v = sqlite3_column_int64(s, i);
            // The declared type decides what a stored integer means: 1 is true in a BOOLEAN
            // column, one second after the 1970 epoch in a DATETIME column, and the number 1
            // elsewhere.
            if (boolColumn) return v != 0;
            if (timeColumn) {
                TimePoint t;
                t.instant = std::chrono::sys_seconds{std::chrono::seconds{v}};
                return t;
            }
            return v;
        }
        case SQLITE_FLOAT: return sqlite3_column_double(s, i);
        case SQLITE_BLOB: {
            auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(s, i));
            int n = sqlite3_column_bytes(s, i);
            // An empty blob may come with a null pointer and n = 0, which gives an empty vector.
            return Blob{std::vector<unsigned char>(p, p + n)};
        }
        default: {
            auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
            std::string text(p, static_cast<size_t>(sqlite3_column_bytes(s, i)));
            // Text that does not parse as a time is returned as it is, so a time column can yield
            // either alternative.
            if (timeColumn)
                if (auto t = parseStoreTime(text)) return *t;
            return text;
        }
    }
}

RowMap Statement::row() const {
    RowMap m;
    int n = sqlite3_column_count(stmt_.get());
    for (int i = 0; i < n; ++i) m.emplace(sqlite3_column_name(stmt_.get(), i), columnValue(i));
    return m;
}

Result<RowList> queryRows(const Connection& c, std::string_view sql, const std::vector<Value>& binds) {
    auto st = c.prepare(sql);
    if (!st) return st.error();
    if (Status b = st.value().bindAll(binds); !b) return b.error();
    RowList rows;
    for (;;) {
        auto more = st.value().step();
        // An error midway drops the rows already read.
        if (!more) return more.error();
        if (!more.value()) break;
        rows.push_back(st.value().row());
    }
    return rows;
}

Result<Transaction> Transaction::begin(const Connection& c, bool immediate) {
    // IMMEDIATE takes the write lock now, while a plain BEGIN waits for the first statement that
    // needs a lock. The Transaction keeps a pointer to c, so c must outlive it.
    if (Status s = c.exec(immediate ? "BEGIN IMMEDIATE" : "BEGIN"); !s) return s.error();
    return Transaction(c);
}

Status Transaction::commit() {
    Status s = c_->exec("COMMIT");
    // After a failed commit open_ stays true, and the destructor rolls back.
    if (s) open_ = false;
    return s;
}

Transaction::~Transaction() {
    if (open_) (void)c_->exec("ROLLBACK");
}

}  // namespace tarnwick::store
