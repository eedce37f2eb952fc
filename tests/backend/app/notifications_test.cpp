/*
 * Follows notifications from a published catalogue into the user_notification table and out
 * through the unread list. Tests build a document with catalogue and ram, publish it as
 * configuration.json, refresh, then inspect the list, the total or the table itself. A refresh
 * into an empty table records its entries as read, so a test that wants unread ones must refresh
 * once, publish a larger document and refresh again. Apps that a test adds share the fixture's
 * database, which lets app observe what another App's refresh loop has written.
 */
#include <gtest/gtest.h>

#include "remote_fixture.h"
#include "sqlite3/db.h"
#include "store_fixture.h"

namespace tarnwick {
namespace {

using namespace tarnwick::testing;
using nlohmann::json;

// A catalogue of one platform whose versions each offer the given RAM entries.
json catalogue(const std::vector<std::pair<std::string, json>>& versions) {
    // Only version and RAM vary between entries, so unique names differ just in their tail:
    // version "V2" with "2GB" becomes "Aster_AS7_EVK_Yocto_V2_2GB".
    json list = json::array();
    for (const auto& [name, rams] : versions) list.push_back({{"name", name}, {"image", {{"ramSize", rams}}}});
    // nlohmann::json reads a list of string-keyed pairs as an object, and the extra braces around
    // it make an array with that object as its one element. Dropping a pair changes the shape of
    // the document.
    return {{"platform",
             {{{"name", "Aster"},
               {"chipset",
                {{{"name", "AS7"},
                  {"product", {{{"name", "EVK"}, {"osDistro", {{{"name", "Yocto"}, {"version", list}}}}}}}}}}}}}};
}

json ram(const std::string& name, std::vector<std::string> storages) {
    // Starting from an array keeps an empty storage list as [] rather than null. The order given
    // is kept, and it matters because the first type is the one recorded.
    json s = json::array();
    for (const auto& t : storages) s.push_back({{"type", t}});
    return {{"name", name}, {"storage", s}};
}

struct Notifications : RemoteFixture {
    StoreFixture store;  // its own user-data folder and migrated database
    // Declared after store, so it is destroyed first, while the database it points to still
    // exists.
    std::unique_ptr<App> app;

    void SetUp() override {
        // The base fixture must be set up before makeApp is used.
        RemoteFixture::SetUp();
        app = makeApp({.db = &store.db});
    }
    void publish(const json& doc) { serveFile("QOR_Linux_Tarnwick", "main", "/configuration.json", doc.dump()); }
    json list() { return json::parse(app->notifications().GetUserNotificationList().value()); }
    // Returns true only when the task both succeeds and reports true. What it printed replaces
    // lastOut, so a test must look at lastOut before it refreshes again.
    bool refresh() {
        ::testing::internal::CaptureStdout();
        auto r = app->notifications().UpdateNotificationTask();
        // The capture ends before any check, because googletest permits one stdout capture at a
        // time.
        lastOut = ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(r.ok()) << r.error().text();
        return r.ok() && r.value();
    }
    std::string lastOut;
};

// Ten distinct entries (five versions, two RAM sizes each), a LATEST one, and
// storage types that share their entries.
json tenEntries() {
    std::vector<std::pair<std::string, json>> versions;
    for (int v = 1; v <= 5; ++v)
        versions.push_back(
            {"V1.0." + std::to_string(v), json::array({ram("2GB", {"eMMC", "SD"}), ram("4GB", {"eMMC"})})});
    // This entry would be the eleventh row if LATEST were not skipped, so a total of 10 tests that
    // rule as well.
    versions.push_back({"LATEST", json::array({ram("2GB", {"eMMC"})})});
    return catalogue(versions);
}

TEST_F(Notifications, FirstRefreshRecordsTheCatalogueAsRead) {
    publish(tenEntries());
    ASSERT_TRUE(refresh());
    EXPECT_EQ(app->notifications().GetTotalNotification().value(), 10);
    // An empty list is reported as null data, not as [].
    EXPECT_EQ(app->notifications().GetUserNotificationList().value(), R"({"data":null,"total":0})");
    auto rows = store.db.QueryAll("user_notification").value();
    ASSERT_EQ(rows.size(), 10u);
    for (const auto& r : rows) {
        EXPECT_EQ(std::get<std::int64_t>(r.at("read")), 1);
        EXPECT_NE(std::get<std::string>(r.at("distro")), "LATEST");
    }
    auto info = shell->infoLines();
    EXPECT_NE(std::find(info.begin(), info.end(), "UpdateNotificationTask start..."), info.end());
    // The logged count is 0 although ten rows follow, so it was taken before the inserts.
    EXPECT_NE(std::find(info.begin(), info.end(), "GetTotalNotification: 0"), info.end());
    EXPECT_NE(lastOut.find("Insert Success\n"), std::string::npos);

    // Nothing new: nothing inserted.
    ASSERT_TRUE(refresh());
    EXPECT_EQ(app->notifications().GetTotalNotification().value(), 10);
    EXPECT_EQ(lastOut.find("Insert"), std::string::npos);
}

TEST_F(Notifications, ALaterNewEntryIsListedOnceWithItsFirstStorageType) {
    publish(tenEntries());
    ASSERT_TRUE(refresh());
    auto doc = tenEntries();
    // A reference into doc, so the additions below change the document that is published next.
    auto& versions = doc["platform"][0]["chipset"][0]["product"][0]["osDistro"][0]["version"];
    versions.push_back({{"name", "V2.0.0"}, {"image", {{"ramSize", {ram("8GB", {"NVMe", "eMMC"})}}}}});
    versions.push_back({{"name", "LATEST"}, {"image", {{"ramSize", {ram("16GB", {"SD"})}}}}});
    publish(doc);
    ASSERT_TRUE(refresh());

    // Ten known entries plus V2.0.0 make 11. Its two storage types share one row, and the new 16GB
    // entry under LATEST adds none.
    EXPECT_EQ(app->notifications().GetTotalNotification().value(), 11);
    auto listed = list();
    ASSERT_EQ(listed["total"], 1);
    ASSERT_EQ(listed["data"].size(), 1u);
    const auto& n = listed["data"][0];
    EXPECT_EQ(n["unique_name"], "Aster_AS7_EVK_Yocto_V2.0.0_8GB");
    EXPECT_EQ(n["storage"], "NVMe");
    EXPECT_EQ(n["memory"], "8GB");
    // The table was no longer empty, so this entry arrives unread, unlike those of the first
    // refresh.
    EXPECT_EQ(n["read"], 0);
    EXPECT_TRUE(n["nid"].is_number_integer());
    EXPECT_TRUE(n["create_time"].is_string());
}

TEST_F(Notifications, MarkOneAndMarkAll) {
    // This first catalogue only fills the table, so that the entries added by the next one count
    // as unread.
    publish(catalogue({{"V1", json::array({ram("1GB", {"SD"})})}}));
    ASSERT_TRUE(refresh());
    publish(catalogue({{"V1", json::array({ram("1GB", {"SD"})})},
                       {"V2", json::array({ram("1GB", {"SD"}), ram("2GB", {"SD"})})},
                       {"V3", json::array({ram("1GB", {"SD"})})}}));
    ASSERT_TRUE(refresh());
    // V1 is already known; the unread ones are V2 with 1GB, V2 with 2GB and V3 with 1GB.
    ASSERT_EQ(list()["total"], 3);

    ASSERT_TRUE(app->notifications().MarkAsRead("Aster_AS7_EVK_Yocto_V2_2GB").ok());
    // Marking an unknown name succeeds and changes nothing, so the unread count below drops from 3
    // to 2 by the first call alone.
    ASSERT_TRUE(app->notifications().MarkAsRead("no such name").ok());
    auto listed = list();
    ASSERT_EQ(listed["total"], 2);
    for (const auto& n : listed["data"]) EXPECT_NE(n["unique_name"], "Aster_AS7_EVK_Yocto_V2_2GB");

    ASSERT_TRUE(app->notifications().MarkAllAsRead().ok());
    EXPECT_EQ(app->notifications().GetUserNotificationList().value(), R"({"data":null,"total":0})");
    // Marking keeps the rows: the one from the first catalogue and the three later ones still
    // count.
    EXPECT_EQ(app->notifications().GetTotalNotification().value(), 4);
}

TEST_F(Notifications, ListHoldsTheUnreadOfTheLast30DaysNewestFirst) {
    // Writes rows straight to the table, because a refresh gives no control over create_time.
    auto add = [&](const std::string& name, int daysAgo, int minutesLater) {
        TimePoint t = TimePoint::daysAgo(daysAgo);
        t.instant += std::chrono::minutes(minutesLater);
        ASSERT_TRUE(store.db
                        .CreateOrUpdateByUniName("user_notification",
                                                 {{"unique_name", name}, {"read", std::int64_t{0}}, {"create_time", t}},
                                                 "unique_name", name)
                        .ok());
    };
    add("old", 31, 0);
    add("edge", 29, 0);
    add("recent", 1, 0);
    // One minute before now, so the newest row is not dated in the future.
    add("newest", 0, -1);
    auto listed = list();
    // Of the ages 31, 29, 1 and 0 days only 31 falls outside the window. Rows went in oldest
    // first, so the reversed order below comes from sorting on time, not from insertion.
    ASSERT_EQ(listed["total"], 3);
    EXPECT_EQ(listed["data"][0]["unique_name"], "newest");
    EXPECT_EQ(listed["data"][1]["unique_name"], "recent");
    EXPECT_EQ(listed["data"][2]["unique_name"], "edge");
}

TEST_F(Notifications, RefreshErrors) {
    // Nothing has been published or fetched yet, so no cached copy can stand in for the
    // unreachable service.
    auto down = makeApp({.down = true, .db = &store.db});
    auto r = down->notifications().UpdateNotificationTask();
    ASSERT_FALSE(r.ok());
    // rfind with position 0 returns 0 only if the text starts with this prefix; the rest depends
    // on the failed request.
    EXPECT_EQ(r.error().text().rfind(
                  "Error: failed to fetch configuration file and no local cache available: request failed: ", 0),
              0u)
        << r.error().text();

    serveFile("QOR_Linux_Tarnwick", "main", "/configuration.json", "{not json");
    auto bad = app->notifications().UpdateNotificationTask();
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().text().rfind("Error: [json.exception.parse_error", 0), 0u) << bad.error().text();
}

TEST_F(Notifications, StartUpStartsTheRefreshLoop) {
    publish(tenEntries());
    AppOptions options;
    options.endpoints = demo.endpoints();
    options.db = &store.db;
    options.notificationTask = true;
    {
        App running(options);
        running.startup(shell);
        running.startup(shell);  // a second start starts no second loop
        // The loop works in the background, so the total is polled through app, which reads the
        // same database.
        EXPECT_TRUE(testing::eventually([&] { return app->notifications().GetTotalNotification().value() >= 10; }));
    }  // the loop stops with its App
    EXPECT_EQ(app->notifications().GetTotalNotification().value(), 10);
    // A second loop would have sent its own first request and made this 2.
    EXPECT_EQ(demo.requests("configuration.json").size(), 1u);
}

// A refresh that meets a service which accepts and then says nothing ends
// after the stall limit, the loop logs it and refreshes again at its next tick.
TEST_F(Notifications, LoopCarriesOnAfterAStalledRefresh) {
    publish(tenEntries());
    // Only the first request for the file is held; the next one gets a normal answer, which lets a
    // later refresh succeed.
    demo.fault({{"match", "configuration.json"}, {"stall_after", 0}, {"times", 1}});
    Options o;
    o.db = &store.db;
    o.limits = quickStallLimits();
    o.notificationTask = true;
    // A short period brings the next tick soon after the failure, so the test need not wait long.
    o.notificationPeriod = std::chrono::milliseconds(50);
    bool carriedOn = false;
    {
        auto running = makeApp(o);
        // Without the stall limit the first refresh never ends.
        carriedOn = testing::eventually([&] { return app->notifications().GetTotalNotification().value() == 10; });
        if (!carriedOn) demo.reset();  // releases the held request, so the loop can stop
    }
    // Checked only after the block, so that even a failing run has released the held request and
    // stopped its App first.
    ASSERT_TRUE(carriedOn) << "the loop did not get past the stalled refresh";
    std::string logged;
    // The log holds other lines too; the last one that reports a refresh error is kept for the
    // checks.
    for (const auto& line : splitLines(store.appLog()))
        if (contains(line, "UpdateNotificationTask Error: ")) logged = line;
    EXPECT_TRUE(contains(logged,
                         "UpdateNotificationTask Error: Error: failed to fetch configuration file and no local "
                         "cache available: read body failed: Get \""))
        << logged;
    EXPECT_TRUE(contains(logged, "Operation too slow")) << logged;
}

}  // namespace
}  // namespace tarnwick
