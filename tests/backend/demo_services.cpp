/*
 * Runs the Python simulator as a child process and talks to its control path over HTTP. The
 * constructor spawns the server, waits for the file in which it reports its port, and builds the
 * base address that every later request starts from. Calls to the control path go through one
 * helper that turns each failure into an exception, so callers only see parsed JSON. The
 * destructor stops the child and reaps it.
 */
#include "demo_services.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "net/http_client.h"

extern char** environ;

namespace tarnwick::testing {

DemoServices::DemoServices() {
    std::string script = std::string(TARNWICK_SOURCE_DIR) + "/tools/demo-services/server.py";
    std::string portFile = dir_.file("port");
    std::string logFile = dir_.file("server.log");
    // The directory has to exist before the server starts, as its path is passed on the command
    // line.
    std::filesystem::create_directory(staticDir());
    std::vector<std::string> args = {"python3", script, "--port",       "0",        "--port-file", portFile,
                                     "--pace",  "0",    "--static-dir", staticDir()};
    std::vector<char*> argv;
    // These pointers reach into the strings of args, so args must not change or go away before the
    // spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // Output goes to a log file and descriptor 2 then follows descriptor 1 there, which is why the
    // order counts. The exceptions below quote this log.
    posix_spawn_file_actions_addopen(&fa, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "python3", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // posix_spawnp returns its error number directly instead of setting errno.
    if (rc != 0) throw std::runtime_error("cannot start the demo services");
    pid_ = pid;

    // Generous: the machine may be busy; the server answers as soon as the file is there.
    for (int i = 0; i < 1200; ++i) {
        std::string port = readFile(portFile);
        if (!port.empty()) {
            base_ = "http://127.0.0.1:" + port;
            return;
        }
        int status = 0;
        // Checking for an early exit reports a broken start at once, with the log, without sitting
        // out the whole wait.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("demo services ended at start: " + readFile(logFile));
        }
        // 1200 rounds of 50 ms give the server about 60 seconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("demo services did not start: " + readFile(logFile));
}

DemoServices::~DemoServices() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // A server that does not end on its signal (a handler thread it waits for
    // that never finishes) must not hold the test process at its exit.
    int status = 0;
    // Any result but 0 ends the wait: the child's id once it is reaped, or -1 if there is nothing
    // to wait for.
    if (!eventually([&] { return waitpid(pid_, &status, WNOHANG) != 0; }, std::chrono::seconds(20))) {
        std::fprintf(stderr, "demo services did not end on SIGTERM; killing them\n");
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
}

DemoServices& DemoServices::shared() {
    // Built on the first call and destroyed at process exit. If the constructor throws, the next
    // call tries again.
    static DemoServices services;
    return services;
}

namespace {

// A null body sends none. Transport errors, any status but 200 and an answer that is not JSON all
// throw.
nlohmann::json exchange(const std::string& method, const std::string& url, const std::string* body) {
    net::Request r;
    r.method = method;
    r.url = url;
    if (body) {
        r.body = *body;
        r.headers = {{"Content-Type", "application/json"}};
    }
    auto response = net::perform(r);
    if (!response) throw std::runtime_error("control request failed: " + response.error().text());
    if (response.value().status != 200)
        throw std::runtime_error("control request " + url + ": " + response.value().statusText + " " +
                                 response.value().body);
    return nlohmann::json::parse(response.value().body);
}

}  // namespace

nlohmann::json DemoServices::get(const std::string& path) const { return exchange("GET", base_ + path, nullptr); }

nlohmann::json DemoServices::post(const std::string& path, const nlohmann::json& body) const {
    std::string text = body.dump();
    return exchange("POST", base_ + path, &text);
}

std::vector<nlohmann::json> DemoServices::requests(const std::string& regex) const {
    std::string path = "/_control/requests";
    // A regex may hold characters such as & or + that mean something else in a query.
    if (!regex.empty()) path += "?match=" + net::percentEncode(regex);
    auto answer = get(path);
    return answer["requests"].get<std::vector<nlohmann::json>>();
}

std::vector<nlohmann::json> DemoServices::settledRequests(const std::string& regex) const {
    std::vector<nlohmann::json> out;
    // Each round replaces the whole list. An empty list counts as settled at once, and if the time
    // runs out the last list is returned with its unfinished entries.
    eventually([&] {
        out = requests(regex);
        return std::all_of(out.begin(), out.end(), [](const nlohmann::json& r) { return r.value("done", false); });
    });
    return out;
}

}  // namespace tarnwick::testing
