// The store handle keeps idle connections for the next operation: each caller
// still has a connection to itself, and only a connection at rest is reused.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "sqlite3/db.h"
#include "store_fixture.h"

namespace tarnwick::store {
namespace {

using namespace tarnwick::testing;

const std::vector<std::string> kSearch = {"platform", "chipset", "boardname", "system", "distro"};

RowMap image(const std::string& name, const std::string& source = "build") {
    return {
        {"unique_name", name}, {"source", source}, {"result", std::string("Success")}, {"platform", std::string("P")}};
}

std::int64_t countAll(const DB& db) {
    PageQuery q;
    auto n = db.QueryTotalCount("bsp_image", q);
    EXPECT_TRUE(n.ok()) << (n.ok() ? "" : n.error().text());
    return n.ok() ? n.value() : -1;
}

TEST(ConnectionPool, ANextOperationReusesTheConnectionAtRest) {
    StoreFixture f;
    sqlite3* first = nullptr;
    {
        auto c = f.db.OpenDB();
        ASSERT_TRUE(c.ok());
        first = c.value().raw();
    }
    auto again = f.db.OpenDB();
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value().raw(), first);
}

TEST(ConnectionPool, CallersHoldingConnectionsAtOnceEachHaveTheirOwn) {
    StoreFixture f;
    auto a = f.db.OpenDB();
    auto b = f.db.OpenDB();
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE(a.value().raw(), b.value().raw());
    // One writes inside a transaction; the other does not see it until commit.
    ASSERT_TRUE(a.value().exec("BEGIN IMMEDIATE; INSERT INTO bsp_image (unique_name) VALUES ('x')").ok());
    auto n = queryRows(b.value(), "SELECT count(*) AS n FROM bsp_image", {});
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(printValue(n.value()[0]["n"]), "0");
    ASSERT_TRUE(a.value().exec("COMMIT").ok());
    n = queryRows(b.value(), "SELECT count(*) AS n FROM bsp_image", {});
    EXPECT_EQ(printValue(n.value()[0]["n"]), "1");
}

TEST(ConnectionPool, AConnectionLeftInATransactionIsClosedNotReused) {
    StoreFixture f;
    {
        auto c = f.db.OpenDB();
        ASSERT_TRUE(c.ok());
        // Left with its write lock and an uncommitted row.
        ASSERT_TRUE(c.value().exec("BEGIN IMMEDIATE; INSERT INTO bsp_image (unique_name) VALUES ('lost')").ok());
    }
    auto next = f.db.OpenDB();
    ASSERT_TRUE(next.ok());
    // The address alone proves nothing: once the dirty one is closed, an
    // allocator may give the new connection the same memory. One handed out
    // again would still be inside its transaction.
    EXPECT_NE(sqlite3_get_autocommit(next.value().raw()), 0) << "the connection left in a transaction came back";
    // Closing rolled it back and released the lock: writers go on at once.
    EXPECT_EQ(countAll(f.db), 0);
    EXPECT_TRUE(f.db.CreateOrUpdateByUniName("bsp_image", image("kept"), "unique_name", "kept").ok());
    EXPECT_EQ(countAll(f.db), 1);
}

TEST(ConnectionPool, AConnectionWithAStatementLeftIsNotReused) {
    StoreFixture f;
    sqlite3* busy = nullptr;
    std::optional<Statement> left;
    {
        auto c = f.db.OpenDB();
        ASSERT_TRUE(c.ok());
        busy = c.value().raw();
        auto st = c.value().prepare("SELECT 1");
        ASSERT_TRUE(st.ok());
        left.emplace(std::move(st).value());
    }
    auto next = f.db.OpenDB();
    ASSERT_TRUE(next.ok());
    EXPECT_NE(next.value().raw(), busy);
    left.reset();  // the deferred close completes with the last statement
}

TEST(ConnectionPool, AKeptConnectionSeesWhatOthersWrote) {
    StoreFixture f;
    EXPECT_EQ(countAll(f.db), 0);  // leaves a warm connection in the pool
    {
        // Another process's connection (outside the pool) writes.
        auto other = Connection::open(f.db.dbPath());
        ASSERT_TRUE(other.ok());
        ASSERT_TRUE(other.value().exec("INSERT INTO bsp_image (unique_name) VALUES ('a'), ('b')").ok());
    }
    EXPECT_EQ(countAll(f.db), 2);
}

// A writer that waited out the store's busy time (8 writers on a loaded
// machine: SQLite's busy wait is not fair) tries again; that is contention, not
// a fault of the pool. A connection left holding a lock would keep every try
// failing until the bound, and any other error fails at once.
template <class Op>
auto retryWhileLocked(Op op) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (;;) {
        auto r = op();
        if (r.ok() || r.error().text().find("database is locked") == std::string::npos ||
            std::chrono::steady_clock::now() > giveUp)
            return r;
    }
}

TEST(ConnectionPool, ConcurrentOperationsKeepTheirIsolation) {
    StoreFixture f;
    constexpr int kThreads = 8;
    constexpr int kEach = 60;
    std::atomic<int> failures{0};
    std::mutex firstMu;
    std::string firstFailure;
    auto failed = [&](const Error& e) {
        failures++;
        std::lock_guard lock(firstMu);
        if (firstFailure.empty()) firstFailure = e.text();
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const std::string name = "t" + std::to_string(t) + "_" + std::to_string(i % 20);
                Status written = retryWhileLocked([&] {
                    return f.db.CreateOrUpdateByUniName("bsp_image", image(name, i % 2 ? "build" : "download"),
                                                        "unique_name", name);
                });
                if (!written) failed(written.error());
                PageQuery q;
                q.page = 1;
                q.pageSize = 5;
                q.searchColumns = kSearch;
                q.keyword = "p";
                q.sortColumn = "unique_name";
                q.sortDirection = "DESC";
                if (auto page = retryWhileLocked([&] { return f.db.QueryByPage("bsp_image", q); }); !page)
                    failed(page.error());
                if (auto count = retryWhileLocked([&] { return f.db.QueryTotalCount("bsp_image", q); }); !count)
                    failed(count.error());
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0) << firstFailure;
    // One record per name, whichever thread wrote it last.
    EXPECT_EQ(countAll(f.db), kThreads * 20);
}

}  // namespace
}  // namespace tarnwick::store
