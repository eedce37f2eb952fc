#pragma once
// An App pointed at the loopback simulator, with a scratch user-data folder
// and a test shell.
#include <gtest/gtest.h>

#include <memory>

#include "app/app.h"
#include "demo_services.h"
#include "net/http_client.h"
#include "shell/test/test_shell.h"
#include "test_support.h"

namespace tarnwick::testing {

// Limits that give up on a service that stopped sending after two seconds
// (the default waits a minute).
inline net::Limits quickStallLimits() {
    net::Limits l;
    l.connectTimeout = std::chrono::seconds(10);
    l.lowSpeedTime = std::chrono::seconds(2);
    return l;
}

// An address where nothing listens: the service is down.
inline net::Endpoints downEndpoints() {
    return {"http://127.0.0.1:1", "http://127.0.0.1:1/update", "http://127.0.0.1:1"};
}

struct RemoteFixture : ::testing::Test {
    DemoServices& demo = DemoServices::shared();
    TempDir userData;
    EnvOverride userDataEnv{"BSP_USER_DATA", userData.path()};
    std::shared_ptr<TestShell> shell = std::make_shared<TestShell>();

    void SetUp() override { demo.reset(); }

    struct Options {
        bool local = false;
        bool develop = false;
        bool down = false;
        store::DB* db = nullptr;
        net::Limits limits{};
        bool notificationTask = false;
        std::chrono::milliseconds notificationPeriod{60000};
        DesktopBusOptions desktopBus{};
        std::shared_ptr<const Unpacker> unpacker{};  // null: the program's
    };
    std::unique_ptr<App> makeApp(Options o) {
        AppOptions options;
        options.local = o.local;
        options.env = o.develop ? "develop" : "production";
        options.endpoints = o.down ? downEndpoints() : demo.endpoints();
        options.db = o.db;
        options.netLimits = o.limits;
        options.notificationTask = o.notificationTask;
        options.notificationPeriod = o.notificationPeriod;
        options.desktopBus = o.desktopBus;
        if (o.unpacker) options.downloads.unpacker = o.unpacker;
        auto app = std::make_unique<App>(options);
        app->startup(shell);
        return app;
    }
    std::unique_ptr<App> makeApp() { return makeApp(Options{}); }

    // A repository file as the simulator serves it.
    std::string served(const std::string& repo, const std::string& branch, const std::string& path) {
        auto app = makeApp();
        net::Request r;
        r.url = app->repository().azureFileUrl(repo, path, branch);
        auto response = net::perform(r);
        if (!response || response.value().status != 200) throw std::runtime_error("not served: " + path);
        return response.value().body;
    }
    void serveFile(const std::string& repo, const std::string& branch, const std::string& path,
                   const std::string& content) {
        demo.post("/_control/file", {{"repo", repo}, {"branch", branch}, {"path", path}, {"content", content}});
    }
};

}  // namespace tarnwick::testing
