/*
 * Checks how the machine id is derived and how analytics events reach the relay. The id tests use
 * made-up interfaces and then the real ones. The event tests send through the simulator, read back
 * over its control path what the relay recorded, and compare it with the parameters sent. They
 * cover the direct call, whose Status and printed text are checked, and the background send, whose
 * result has to be waited for.
 */
#include "ga4/ga4.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <chrono>
#include <ctime>
#include <future>

#include "app/images.h"
#include "app/remote_fixture.h"

namespace tarnwick::ga4 {
namespace {

using namespace tarnwick::testing;

// lo is passed over as loopback although it has six bytes, and tun because its address is empty;
// eth comes before wlan, so its address is the one hashed.
TEST(MachineId, HashOfTheFirstNonLoopbackHardwareAddressText) {
    NetInterface lo{"lo", true, {0, 0, 0, 0, 0, 0}};
    NetInterface tun{"tun0", false, {}};
    NetInterface eth{"eth0", false, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}};
    NetInterface wlan{"wlan0", false, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}};

    EXPECT_EQ(formatHardwareAddress(eth.hardwareAddress), "00:1a:2b:3c:4d:5e");
    // md5 of the text "00:1a:2b:3c:4d:5e", not of the six bytes.
    EXPECT_EQ(machineIdFrom({lo, tun, eth, wlan}), "e73549ab0753c7789cd20fe12c92ae83");
    // The fixed word stands in when no interface qualifies: loopback alone, loopback plus one
    // without an address, or an empty list.
    EXPECT_EQ(machineIdFrom({lo}), "unknown_user");
    EXPECT_EQ(machineIdFrom({lo, tun}), "unknown_user");
    EXPECT_EQ(machineIdFrom({}), "unknown_user");
}

TEST(MachineId, ThisMachine) {
    auto interfaces = listInterfaces();
    ASSERT_TRUE(interfaces.ok()) << interfaces.error().text();
    std::string id = GetMachineID();
    EXPECT_EQ(id, machineIdFrom(interfaces.value()));
    // The value depends on the machine, so only its form is checked: an md5 has 16 bytes, thus 32
    // hex digits.
    EXPECT_TRUE(id == "unknown_user" || RE2::FullMatch(id, "[0-9a-f]{32}")) << id;
}

nlohmann::json downloadParams() {
    return {{"platform", "Aster"},          {"chipset", "AS7"},          {"boardName", "AS7-EVK"},
            {"systemVersion", "Debian 12"}, {"distroVersion", "V1.2.3"}, {"debug_mode", 1}};
}

struct Analytics : RemoteFixture {};

TEST_F(Analytics, EventBodyWithAllParametersInOrder) {
    auto params = downloadParams();
    // Whole seconds taken before the call; the session id must lie between this and the time after
    // it, both ends included.
    std::time_t before = std::time(nullptr);
    ::testing::internal::CaptureStdout();
    Status s =
        trackBackendEvent(demo.endpoints().analytics, "e73549ab0753c7789cd20fe12c92ae83", "download_image", params);
    // The capture ends before the first ASSERT, which could leave the test early with stdout still
    // redirected.
    std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(s.ok()) << s.error().text();

    auto relay = demo.get("/_control/relay");
    ASSERT_EQ(relay["count"], 1);
    std::string body = relay["events"][0]["body"];
    EXPECT_EQ(relay["events"][0]["content_type"], "application/json");
    std::int64_t session = 0;
    // Matches the raw text, not parsed JSON, so key order, spacing and number types count too. The
    // keys are sorted by name; only the session id varies, and it is captured for the range check.
    ASSERT_TRUE(RE2::FullMatch(
        body,
        R"(\{"clientID":"e73549ab0753c7789cd20fe12c92ae83","eventName":"download_image","params":\{"boardName":"AS7-EVK",)"
        R"("chipset":"AS7","debug_mode":1,"distroVersion":"V1\.2\.3","engagement_time_msec":100,"platform":"Aster",)"
        R"("session_id":(\d+),"systemVersion":"Debian 12"\}\})",
        &session))
        << body;
    EXPECT_GE(session, before);
    EXPECT_LE(session, std::time(nullptr));
    // The caller's record is completed too.
    EXPECT_EQ(params["engagement_time_msec"], 100);
    // The six given parameters plus engagement_time_msec and session_id.
    EXPECT_EQ(params.size(), 8u);
    EXPECT_EQ(out, "GA4 請求內容: " + body + "\n成功轉發 GA4 事件至 Azure Function！\n");
}

TEST_F(Analytics, RelayErrorsAreOnlyPrinted) {
    demo.post("/_control/relay", {{"status", 500}});
    auto params = downloadParams();
    ::testing::internal::CaptureStdout();
    Status s = trackBackendEvent(demo.endpoints().analytics, "id", "build_image", params);
    std::string out = ::testing::internal::GetCapturedStdout();
    // A status of 500 is still an answer, so the call succeeds and the code shows up only in the
    // printed text.
    EXPECT_TRUE(s.ok());
    EXPECT_NE(out.find("\nAzure Function 回傳錯誤，狀態碼: 500\n"), std::string::npos) << out;

    ::testing::internal::CaptureStdout();
    Status down = trackBackendEvent(downEndpoints().analytics, "id", "build_image", params);
    ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(down.ok());
}

TEST_F(Analytics, JobsLogTheClientIdAndSendInTheBackground) {
    auto app = makeApp();
    ProductInfo product;
    product.Platform = "Aster";
    product.ChipSetName = "AS7";
    product.BoardName = "AS7-EVK";
    product.SystemVersion = "Debian 12";
    product.DistroVersion = "V1.2.3";
    product.RAMSize = "4GB";  // not part of the event
    app->analytics().trackProductEvent("flash_image", product);
    // Read straight after the call, so the line must be logged before trackProductEvent returns,
    // not by the background send.
    EXPECT_EQ(shell->infoLines().back(), "GA4 tracking at flash_image for clientID: " + GetMachineID());
    // Waits for any count but 0, so that a double send fails at the check for 1 below instead of
    // running out the wait.
    ASSERT_TRUE(testing::eventually([&] { return demo.get("/_control/relay")["count"] != 0; }));
    auto relay = demo.get("/_control/relay");
    ASSERT_EQ(relay["count"], 1);
    EXPECT_EQ(relay["events"][0]["json"]["eventName"], "flash_image");
    EXPECT_EQ(relay["events"][0]["json"]["clientID"], GetMachineID());
    auto params = relay["events"][0]["json"]["params"];
    // The session id depends on the clock, so it is taken out; the rest must be equal as a whole,
    // and an extra field such as the RAM size would fail.
    params.erase("session_id");
    auto expected = downloadParams();
    expected["engagement_time_msec"] = 100;
    EXPECT_EQ(params, expected);
}

TEST_F(Analytics, RelayThatNeverAnswersEndsAfterTheTimeOutWithoutDelayingTheCaller) {
    demo.fault({{"match", "^/api/bsp-ga-relay"}, {"hang", true}});
    std::promise<Status> outcome;
    auto finished = outcome.get_future();
    // The exchange's limit counts from the call, so the time from the call to
    // the answer is what must reach it (the transfer library's own figure starts
    // later and can read a millisecond short).
    const auto called = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point answered;
    sendBackendEvent(demo.endpoints().analytics, "id", "download_image", downloadParams(), [&](const Status& s) {
        // Written before set_value, which makes it visible to the test thread once the future is
        // ready.
        answered = std::chrono::steady_clock::now();
        outcome.set_value(s);
    });
    // The caller is back while the relay still holds the request.
    EXPECT_EQ(finished.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // 120 seconds is only a generous upper limit; the check on the time-out itself is the lower
    // bound of 10 seconds at the end.
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    Status s = finished.get();
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(RE2::PartialMatch(s.error().text(), R"(timed out after \d+ milliseconds)")) << s.error().text();
    EXPECT_GE(answered - called, std::chrono::milliseconds(10000));
}

}  // namespace
}  // namespace tarnwick::ga4
