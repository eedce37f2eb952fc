// Every remote exchange of the program against every way a service fails: the
// operation answers (an error with its text, or the fall-back where there is
// one), nothing crashes or hangs, and the program still answers afterwards.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/images.h"
#include "app/unpacker.h"
#include "bindings/operations.h"
#include "demo_image.h"
#include "demo_services.h"
#include "remote_fixture.h"
#include "shell/test/test_shell.h"
#include "store_fixture.h"
#include "test_support.h"

namespace tarnwick {
namespace {

using nlohmann::json;
using namespace tarnwick::testing;

// How a service fails: a switch of the demo services for the requests of one
// exchange (nothing listening, for "refused").
enum class FaultKind { Refused, NotFound, ServerError, Drop, Stall, Longer };

struct Fault {
    FaultKind kind;
    const char* name;
    json sw;  // the switch, less its "match"
};

const Fault kFaults[] = {
    {FaultKind::Refused, "Refused", json()},
    {FaultKind::NotFound, "NotFound", {{"status", 404}}},
    {FaultKind::ServerError, "ServerError", {{"status", 500}}},
    {FaultKind::Drop, "DropAfterTwoBytes", {{"drop_after", 2}}},
    {FaultKind::Stall, "StallAfterTwoBytes", {{"stall_after", 2}}},
    // A body longer than its announced length: the server announces 3 bytes.
    {FaultKind::Longer, "LongerThanAnnounced", {{"length", 3}}},
};

// What the page may get: an error whose text begins so, or a value.
struct Expect {
    enum { ErrorText, Value } kind;
    std::string text;  // the error's beginning, or the value's JSON
    static Expect error(std::string begins) { return {ErrorText, std::move(begins)}; }
    static Expect value(json v) { return {Value, v.dump()}; }
};

struct FaultMatrix;

struct Exchange {
    const char* name;
    const char* match;   // the requests of this exchange, for the switch
    const char* method;  // "" for any
    // Which services are down for "refused": the ones this exchange talks to.
    enum Down { Devops, Update, Blobs, Analytics } down;
    std::function<Result<json>(FaultMatrix&, App&)> call;
    std::function<Expect(FaultKind)> expect;
    // Done first, with every service up: what the fall-back needs.
    std::function<void(FaultMatrix&, App&)> before = nullptr;
    // Checked after the call: what a fall-back must have brought.
    std::function<void(FaultMatrix&, const Result<json>&, FaultKind)> after = nullptr;
};

struct FaultMatrix : ::testing::TestWithParam<std::pair<size_t, size_t>> {
    StoreFixture store;
    DemoServices& demo = DemoServices::shared();
    TempDir workspace;
    std::shared_ptr<TestShell> shell = std::make_shared<TestShell>();
    std::string cached;  // what `before` fetched

    void SetUp() override { demo.reset(); }

    std::unique_ptr<App> makeApp(const net::Endpoints& endpoints) {
        AppOptions o;
        o.db = &store.db;
        o.endpoints = endpoints;
        o.netLimits = quickStallLimits();
        o.downloads.retryPauseUnit = std::chrono::milliseconds(10);
        o.downloads.unpacker = std::make_shared<UserTar>();
        o.downloads.sourceProgressInterval = std::chrono::milliseconds(0);
        auto a = std::make_unique<App>(o);
        a->startup(shell);
        return a;
    }

    bool blobsDown = false;
    std::string blobBase() const { return blobsDown ? std::string("http://127.0.0.1:1") : demo.base(); }

    Result<json> downloadImage(App& a) {
        ProductInfo p = demoImageProduct(workspace.path());
        p.DownloadURL = blobBase() + "/blob/test/archive/300000.tar.gz";
        p.ChecksumURL = p.DownloadURL + ".MD5.txt";
        return bindings::dispatch(
            a, "DownloadImage",
            json::array({"DL", "LOG", "300000.tar.gz", p.BuildFolder + ".check", true, "pw", productInfoToJson(p)}));
    }
};

// A fetched document with its local copy to fall back on: every failure of the
// exchange answers the copy, a body longer than its announced length too (cut
// there it would be a part of the document, taken for the whole).
Exchange cachedDocument(const char* name, const char* match, const char* operation) {
    return {name,
            match,
            "GET",
            Exchange::Devops,
            [operation](FaultMatrix&, App& a) { return bindings::dispatch(a, operation, json::array()); },
            [](FaultKind) { return Expect::value(json()); },  // checked by `after`
            [operation](FaultMatrix& f, App& a) {
                auto first = bindings::dispatch(a, operation, json::array());
                ASSERT_TRUE(first.ok()) << first.error().text();
                f.cached = first.value().get<std::string>();
            },
            [](FaultMatrix& f, const Result<json>& r, FaultKind) {
                ASSERT_TRUE(r.ok()) << r.error().text();
                EXPECT_EQ(r.value().get<std::string>(), f.cached);
            }};
}

// The failures of a plain exchange and the texts the page gets for them. A body
// longer than its announced length is a body that does not match its answer.
Expect plainError(FaultKind kind) {
    switch (kind) {
        case FaultKind::Refused: return Expect::error("request failed: ");
        case FaultKind::NotFound: return Expect::error("bad status code: 404");
        case FaultKind::ServerError: return Expect::error("bad status code: 500");
        case FaultKind::Drop:
        case FaultKind::Stall:
        case FaultKind::Longer: return Expect::error("read body failed: ");
    }
    return Expect::error("");
}

const std::vector<Exchange>& exchanges() {
    static const std::vector<Exchange> list = {
        cachedDocument("Catalogue", "configuration\\.json", "FetchBSPConfiguration"),
        cachedDocument("GuiSettings", "gui_setting\\.json", "FetchGUISettings"),
        {"Listing", "recursionLevel", "GET", Exchange::Devops,
         [](FaultMatrix&, App& a) {
             return bindings::dispatch(a, "FetchAzureRepoFileList", json::array({"Aster", "aster_as7_yocto"}));
         },
         [](FaultKind k) { return plainError(k); }},
        {"RepositoryFile", "gui_setting\\.json", "GET", Exchange::Devops,
         [](FaultMatrix&, App& a) {
             return bindings::dispatch(a, "FetchAzureFile", json::array({"QOR_Linux_Tarnwick", "/gui_setting.json"}));
         },
         [](FaultKind k) { return plainError(k); }},
        {"UpdateVersion", "version\\.txt", "GET", Exchange::Update,
         [](FaultMatrix&, App& a) { return bindings::dispatch(a, "CheckSystemUpdate", json::array()); },
         [](FaultKind k) { return plainError(k); }},
        {"ReleaseNotes", "RELEASE_NOTE", "GET", Exchange::Update,
         [](FaultMatrix&, App& a) { return bindings::dispatch(a, "FetchSystemUpdateNotes", json::array()); },
         [](FaultKind k) { return plainError(k); }},
        {"UpdateArchive", "Tarnwick_.*\\.zip", "GET", Exchange::Update,
         [](FaultMatrix&, App& a) {
             return bindings::dispatch(a, "PerformSystemUpdate", json::array({"v1.1.0", "pw"}));
         },
         [](FaultKind) { return Expect::error(""); }},
        // The image download: a failure of any of its exchanges is a failed job
        // (false, its record and events say why), never a success.
        {"BlobProperties", "^/blob/test/archive/300000\\.tar\\.gz$", "HEAD", Exchange::Blobs,
         [](FaultMatrix& f, App& a) { return f.downloadImage(a); },
         [](FaultKind k) {
             // A HEAD has no body to cut or stall.
             return Expect::value(k == FaultKind::Drop || k == FaultKind::Stall);
         }},
        {"BlobStream", "^/blob/test/archive/300000\\.tar\\.gz$", "GET", Exchange::Blobs,
         [](FaultMatrix& f, App& a) { return f.downloadImage(a); }, [](FaultKind) { return Expect::value(false); }},
        {"Checksum", "300000\\.tar\\.gz\\.MD5", "GET", Exchange::Blobs,
         [](FaultMatrix& f, App& a) { return f.downloadImage(a); }, [](FaultKind) { return Expect::value(false); }},
        // Usage events never hold up or fail a job.
        {"Analytics", "bsp-ga-relay", "POST", Exchange::Analytics,
         [](FaultMatrix& f, App& a) { return f.downloadImage(a); }, [](FaultKind) { return Expect::value(true); }},
        {"SourceDownloadsPackage", "^/blob/yocto/", "GET", Exchange::Blobs,
         [](FaultMatrix& f, App& a) {
             return bindings::dispatch(
                 a, "DownloadWithResume",
                 json::array(
                     {f.blobBase() + "/blob/yocto/yocto-4-0-kirkstone/yocto-downloads-yocto-4-0-kirkstone.tar.gz",
                      "yocto-downloads-yocto-4-0-kirkstone.tar.gz", "", "SRC", f.workspace.path(),
                      "Yocto 4.0 Kirkstone", "pw"}));
         },
         // wget ends badly on every failure; a body cut to its announced length
         // arrives whole as far as wget can tell, and the unpacking then fails.
         [](FaultKind k) {
             return k == FaultKind::Longer ? Expect::value(false) : Expect::error("Failed to wait command");
         }},
    };
    return list;
}

TEST_P(FaultMatrix, AnswersAndTheProgramGoesOn) {
    const Exchange& ex = exchanges()[GetParam().first];
    const Fault& fault = kFaults[GetParam().second];
    net::Endpoints endpoints = demo.endpoints();
    if (ex.before) {
        auto up = makeApp(endpoints);
        ex.before(*this, *up);
        if (HasFatalFailure()) return;
    }
    if (fault.kind == FaultKind::Refused) {
        const std::string nowhere = "http://127.0.0.1:1";
        switch (ex.down) {
            case Exchange::Devops: endpoints.devops = nowhere; break;
            case Exchange::Update: endpoints.updateStore = nowhere + "/update"; break;
            case Exchange::Analytics: endpoints.analytics = nowhere; break;
            case Exchange::Blobs: blobsDown = true; break;
        }
    } else {
        json sw = fault.sw;
        sw["match"] = ex.match;
        if (*ex.method) sw["method"] = ex.method;
        demo.fault(sw);
    }
    auto app = makeApp(endpoints);
    auto call = std::async(std::launch::async, [&] { return ex.call(*this, *app); });
    // Bounded by the stall limit and the retries: a hang would keep the page's call forever.
    ASSERT_EQ(call.wait_for(std::chrono::seconds(240)), std::future_status::ready) << "the call never answered";
    auto r = call.get();
    if (fault.kind != FaultKind::Refused) {
        EXPECT_GE(demo.requests(ex.match).size(), 1u) << "the switch never met the exchange";
    }
    if (ex.after) {
        ex.after(*this, r, fault.kind);
    } else {
        Expect want = ex.expect(fault.kind);
        if (want.kind == Expect::ErrorText) {
            ASSERT_FALSE(r.ok()) << "answered " << r.value().dump();
            EXPECT_FALSE(r.error().text().empty());
            EXPECT_EQ(r.error().text().rfind(want.text, 0), 0u) << r.error().text();
        } else if (want.text != "null") {
            ASSERT_TRUE(r.ok()) << r.error().text();
            EXPECT_EQ(r.value().dump(), want.text);
        } else {
            EXPECT_TRUE(r.ok()) << r.error().text();
        }
    }
    // The program answers the page's next call at once.
    auto version = bindings::dispatch(*app, "GetVersion", json::array());
    ASSERT_TRUE(version.ok());
    EXPECT_EQ(version.value(), "v1.0.13");
}

std::vector<std::pair<size_t, size_t>> cells() {
    std::vector<std::pair<size_t, size_t>> out;
    for (size_t e = 0; e < exchanges().size(); ++e)
        for (size_t f = 0; f < std::size(kFaults); ++f) out.emplace_back(e, f);
    return out;
}

INSTANTIATE_TEST_SUITE_P(EveryExchange, FaultMatrix, ::testing::ValuesIn(cells()),
                         [](const ::testing::TestParamInfo<std::pair<size_t, size_t>>& info) {
                             return std::string(exchanges()[info.param.first].name) + "_" +
                                    kFaults[info.param.second].name;
                         });

}  // namespace
}  // namespace tarnwick
