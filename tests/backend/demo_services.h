#pragma once
// The loopback simulator of the outside services (tools/demo-services), started
// once per test process on a free port, with its control path.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/endpoints.h"
#include "test_support.h"

namespace tarnwick::testing {

class DemoServices {
public:
    DemoServices();
    ~DemoServices();
    DemoServices(const DemoServices&) = delete;
    DemoServices& operator=(const DemoServices&) = delete;

    // The one server of this test process, started on first use.
    static DemoServices& shared();

    const std::string& base() const { return base_; }  // "http://127.0.0.1:PORT"
    net::Endpoints endpoints() const { return {base_, base_ + "/update", base_}; }

    // Files put here are served as blobs "/blob/static/<name>" (with their
    // checksum documents), each read once when first asked for: give every
    // file a name of its own.
    std::string staticDir() const { return dir_.file("static"); }

    // One request to the control path ("/_control/..."); the JSON answer.
    nlohmann::json get(const std::string& path) const;
    nlohmann::json post(const std::string& path, const nlohmann::json& body) const;

    // Forgets requests, fault switches, relay records, update and file changes.
    void reset() const { post("/_control/reset", nlohmann::json::object()); }
    // Requests received (the control path aside) whose raw target matches `regex`.
    std::vector<nlohmann::json> requests(const std::string& regex = "") const;
    // The same once every one of them has ended its answer, so their "bytes"
    // are final: a client can have read the last byte before the server counts it.
    std::vector<nlohmann::json> settledRequests(const std::string& regex = "") const;
    // Adds a fault switch (see the simulator's README).
    void fault(const nlohmann::json& faultSwitch) const { post("/_control/faults", faultSwitch); }

private:
    TempDir dir_;
    int pid_ = -1;
    std::string base_;
};

}  // namespace tarnwick::testing
