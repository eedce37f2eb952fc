// Crash-and-restart trials. The command-line program (the window's App, jobs,
// runner and store, without the window) runs real downloads and builds against
// the loopback services and is killed with SIGKILL at a random point of each.
// A restart on the same store must leave everything sound, and the same job run
// once more must succeed, a download continuing the partial archive it left.
//
// TARNWICK_TRIALS_SEED repeats a run (the seed is printed first), TARNWICK_TRIALS
// sets the number of trials, TARNWICK_TRIAL=download:SEED (or build:SEED) runs
// one trial again by the seed the table shows for it.
// `./dev test trials` runs the suite; the backend run leaves it out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <regex>

#include <nlohmann/json.hpp>

#include "app/blob_download.h"
#include "demo_services.h"
#include "docker_engine.h"
#include "log_stream/child.h"
#include "net/http_client.h"
#include "test_support.h"
#include "utilities/uuid.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace tarnwick::testing;
using nlohmann::json;
using Args = std::vector<std::string>;
using Env = std::map<std::string, std::string>;

constexpr const char* kPassword = "Pw-trials-4kQ8-secret";
constexpr const char* kRunVariable = "TARNWICK_TRIAL_RUN";
// The simulated scripts' pause factor: a whole build takes about 2.5 s.
constexpr const char* kScriptPace = "0.1";

std::string envOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : fallback;
}

// ---- what the trials look at: the store, the files, the processes

using Row = std::map<std::string, std::string>;  // one record, columns as text

struct Store {
    std::string path;

    // Read-only, as a second reader beside the program would be.
    std::vector<Row> query(const std::string& sql) const {
        std::vector<Row> rows;
        if (!fs::exists(path)) return rows;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 5000);
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
                while (sqlite3_step(st) == SQLITE_ROW) {
                    Row r;
                    for (int c = 0; c < sqlite3_column_count(st); ++c) {
                        const unsigned char* t = sqlite3_column_text(st, c);
                        r[sqlite3_column_name(st, c)] = t ? reinterpret_cast<const char*>(t) : "";
                    }
                    rows.push_back(std::move(r));
                }
            }
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return rows;
    }

    std::string integrity() const {
        std::string out;
        for (auto& r : query("PRAGMA integrity_check")) out += (out.empty() ? "" : "; ") + r.begin()->second;
        return out.empty() ? "no answer" : out;
    }

    // The record of the image whose folder is in `workspace` (each trial has its own).
    std::optional<Row> record(const std::string& workspace) const {
        std::string quoted;
        for (char c : workspace) quoted += c == '\'' ? std::string("''") : std::string(1, c);
        auto rows = query("SELECT * FROM bsp_image WHERE workspace = '" + quoted + "'");
        if (rows.empty()) return std::nullopt;
        return rows.front();
    }
};

// Live processes (zombies aside) for which `test(its /proc folder)` holds.
std::vector<int> processesWhere(const std::function<bool(const std::string&)>& test) {
    std::vector<int> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        auto st = procStat(std::stoi(name));
        if (st && st->state != 'Z' && test(e.path().string())) out.push_back(std::stoi(name));
    }
    return out;
}

// Every process whose environment holds the entry `marker` ("NAME=value").
std::vector<int> processesMarked(const std::string& marker) {
    return processesWhere([&](const std::string& proc) {
        const std::string env = readFile(proc + "/environ");
        const size_t at = env.find(marker);
        return at != std::string::npos && (at == 0 || env[at - 1] == '\0') &&
               (at + marker.size() == env.size() || env[at + marker.size()] == '\0');
    });
}

// The keepers of job groups whose records lie in `folder` (named in their command line).
std::vector<int> keepersOf(const std::string& folder) {
    return processesWhere([&](const std::string& proc) {
        const std::string cmdline = readFile(proc + "/cmdline");
        return contains(cmdline, "tarnwick-keeper") && contains(cmdline, folder + "/");
    });
}

std::int64_t fileSize(const std::string& path) {
    std::error_code ec;
    auto n = fs::file_size(path, ec);
    return ec ? -1 : static_cast<std::int64_t>(n);
}

// Files under `folder` whose name matches `name`.
std::vector<std::string> filesNamed(const std::string& folder, const std::regex& name) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file(ec) && std::regex_match(it->path().filename().string(), name))
            out.push_back(it->path().string());
    return out;
}

std::string escapeRegex(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// ---- the products the trials work on

struct DownloadProduct {
    Args choice;
    std::int64_t rate;  // bytes per second a transfer is held to, so that it lasts about two seconds
    // Learnt from one whole download before the trials.
    std::string blobPath, fileName, bytes;
};

const Args kBuildChoice = {"--platform",          "Aster",     "--chipset", "AS7",   "--system",
                           "Yocto 4.0 Kirkstone", "--release", "V1.10.0",   "--ram", "2GB"};

enum class Job { Download, Build };

struct Outcome {
    int trial = 0;
    std::uint64_t seed = 0;
    std::string job, killPoint, found, retry, bytes;
};

// The program run as a shell runs a command: a process group of its own,
// output in files, a marker in the environment its children inherit.
struct ProgramRun {
    TempDir io;
    std::shared_ptr<ChildProcess> child;
    std::string marker;
    std::string out() const { return readFile(io.file("out")); }
    std::string err() const { return readFile(io.file("err")); }
    bool ended() const {
        auto s = procStat(child->pid());
        return !s || s->state == 'Z';
    }
};

std::vector<std::pair<std::string, std::string>> pairs(const Env& env) { return {env.begin(), env.end()}; }

struct CrashTrials : ::testing::Test {
    DemoServices& demo = DemoServices::shared();
    TempDir userData, work;
    Store store{userData.file("tarnwick.db")};
    std::vector<DownloadProduct> downloads = {
        {{"--platform", "Aster", "--chipset", "AS7", "--system", "Yocto 4.0 Kirkstone", "--release", "V1.10.0", "--ram",
          "2gb", "--storage", "sd"},
         48 * 1024,
         "",
         "",
         ""},
        // No checksum document: the job goes from the transfer straight to unpacking.
        {{"--platform", "Aster", "--chipset", "AS7", "--system", "Yocto 4.0 Kirkstone", "--release", "V1.10.0", "--ram",
          "4gb", "--storage", "emmc"},
         48 * 1024,
         "",
         "",
         ""},
    };
    std::vector<Outcome> outcomes;

    Env environment() const {
        return {{"BSP_USER_DATA", userData.path()},      {"BSP_DIR", TARNWICK_BUILD_DIR},
                {"TARNWICK_DEVOPS_URL", demo.base()},    {"TARNWICK_UPDATE_STORE_URL", demo.base() + "/update"},
                {"TARNWICK_ANALYTICS_URL", demo.base()}, {"TARNWICK_DEMO_PACE", kScriptPace}};
    }

    Args command(Job job, const std::string& ws, size_t product) const {
        Args a = {job == Job::Download ? "download" : "build", "--workspace", ws, "--password-stdin"};
        const Args& choice = job == Job::Download ? downloads[product].choice : kBuildChoice;
        a.insert(a.end(), choice.begin(), choice.end());
        return a;
    }

    std::unique_ptr<ProgramRun> start(const Args& args, Env env) const {
        auto run = std::make_unique<ProgramRun>();
        const std::string id = newUUIDv4();
        run->marker = std::string(kRunVariable) + "=" + id;
        env[kRunVariable] = id;
        int out = ::open(run->io.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int err = ::open(run->io.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ChildOptions o;
        o.program = TARNWICK_CLI_BINARY;
        o.args = args;
        o.workDir = run->io.path();
        o.environment = childEnvironment(pairs(env)).value();
        o.stdoutFd = out;
        o.stderrFd = err;
        o.stdinText = std::string(kPassword) + "\n";
        auto child = ChildProcess::start(o);
        ::close(out);
        ::close(err);
        if (!child) {
            ADD_FAILURE() << "cannot start the program: " << child.error().text();
            return nullptr;
        }
        run->child = child.value();
        return run;
    }

    // Runs to its end; the exit status (-1: not a plain exit).
    int finish(ProgramRun& run) const {
        ChildExit e = run.child->wait();
        return e.exited ? e.code : -1;
    }

    // Body bytes of `fileName` the server sent since its request log was last reset.
    std::int64_t bytesSent(const std::string& fileName) const {
        std::int64_t sent = 0;
        for (const auto& r : demo.requests("/" + escapeRegex(fileName) + "$"))
            if (r["method"] == "GET") sent += r["bytes"].get<std::int64_t>();
        return sent;
    }

    // One whole download of each product first: the blob each one fetches, and
    // proof that the product runs to its end here at all.
    void learnDownloads() {
        for (size_t i = 0; i < downloads.size(); ++i) {
            auto& d = downloads[i];
            const std::string ws = work.file("reference-" + std::to_string(i));
            fs::create_directories(ws);
            auto run = start(command(Job::Download, ws, i), environment());
            ASSERT_TRUE(run);
            ASSERT_EQ(finish(*run), 0) << run->err();
            auto rec = store.record(ws);
            ASSERT_TRUE(rec);
            const std::string url = (*rec)["download_url"];
            ASSERT_EQ(url.rfind(demo.base(), 0), 0u) << url;
            d.blobPath = url.substr(demo.base().size());
            d.fileName = d.blobPath.substr(d.blobPath.rfind('/') + 1);
            net::Request r;
            r.url = url;
            auto response = net::perform(r);
            ASSERT_TRUE(response && response.value().status == 200) << url;
            d.bytes = response.value().body;
            ASSERT_EQ(readFile(ws + "/" + (*rec)["build_folder"] + "/" + d.fileName), d.bytes);
        }
    }

    void runTrial(int number, std::uint64_t seed, Job job, bool haveEngine);
    void printTable(std::uint64_t seed) const;
};

// The highest "BSP Build Progress: N%" in the job logs under `ws` (-1: none).
int buildPercent(const std::string& ws) {
    static const std::regex progress(R"(BSP Build Progress: (\d+)%)");
    int best = -1;
    for (const auto& log : filesNamed(ws, std::regex(R"(.*\.log)"))) {
        const std::string text = readFile(log);
        for (auto m = std::sregex_iterator(text.begin(), text.end(), progress); m != std::sregex_iterator(); ++m)
            best = std::max(best, std::stoi((*m)[1].str()));
    }
    return best;
}

bool jobLogHas(const std::string& ws, const std::string& text) {
    for (const auto& log : filesNamed(ws, std::regex(R"(.*\.log)")))
        if (contains(readFile(log), text)) return true;
    return false;
}

// Failed checks of the running test so far.
int failedParts() {
    const ::testing::TestResult* r = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int n = 0;
    for (int i = 0; i < r->total_part_count(); ++i) n += r->GetTestPartResult(i).failed() ? 1 : 0;
    return n;
}

std::string kib(std::int64_t n) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f KiB", static_cast<double>(n) / 1024.0);
    return b;
}

void CrashTrials::runTrial(int number, std::uint64_t seed, Job job, bool haveEngine) {
    SCOPED_TRACE("trial " + std::to_string(number) + ", seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    const int failedBefore = failedParts();
    Outcome o;
    o.trial = number;
    o.seed = seed;
    const std::string ws = work.file("trial-" + std::to_string(number));
    fs::create_directories(ws);
    demo.reset();
    Env env = environment();

    // The kill point: its name, and the condition that says it has come.
    std::string point;
    std::function<bool()> reached;
    size_t product = 0;
    bool again = false;  // a download anew over a complete image
    if (job == Job::Download) {
        product = std::uniform_int_distribution<size_t>(0, downloads.size() - 1)(rng);
        const DownloadProduct& d = downloads[product];
        o.job = "download " + d.fileName;
        const auto size = static_cast<std::int64_t>(d.bytes.size());
        const std::string match = "/" + escapeRegex(d.fileName) + "$";
        auto archive = [ws, name = d.fileName] {
            std::int64_t n = -1;
            for (const auto& f : filesNamed(ws, std::regex(escapeRegex(name)))) n = std::max(n, fileSize(f));
            return n;
        };
        const auto at = std::uniform_int_distribution<std::int64_t>(1, size - 1)(rng);
        const int percent = static_cast<int>(100 * at / size);
        const int which = std::uniform_int_distribution<int>(0, 3)(rng);
        again = std::uniform_int_distribution<int>(0, 2)(rng) == 0;
        if (again) {
            // The image complete first, its marker written: the killed run must not leave that marker standing.
            auto first = start(command(job, ws, product), env);
            ASSERT_TRUE(first);
            ASSERT_EQ(finish(*first), 0) << first->err();
            auto rec = store.record(ws);
            ASSERT_TRUE(rec && fs::exists(ws + "/" + (*rec)["build_folder"] + ".check"));
        }
        switch (which) {
            case 0:
                demo.fault({{"match", match}, {"method", "GET"}, {"rate", d.rate}});
                point = "record written";
                reached = [this, ws] {
                    auto r = store.record(ws);
                    return r && (*r)["result"] == "Processing" && !(*r)["job_id"].empty();
                };
                break;
            case 1:
                demo.fault({{"match", match}, {"method", "GET"}, {"rate", d.rate}});
                point = "transfer at " + std::to_string(percent) + " %";
                reached = [archive, at] { return archive() >= at; };
                break;
            case 2:
                // The server sends that much and then nothing: the file stops exactly there.
                demo.fault({{"match", match}, {"method", "GET"}, {"stall_after", at}, {"times", 1}});
                point = "stalled at " + std::to_string(percent) + " %";
                reached = [archive, at] { return archive() == at; };
                break;
            default:
                // The whole blob is there: the check, the unpacking or the marker is under way.
                demo.fault({{"match", match}, {"method", "GET"}, {"rate", d.rate}});
                point = "transfer complete";
                reached = [archive, size] { return archive() == size; };
        }
        if (again) {
            // The old archive is whole until the new run resets the folder, which it does
            // before its first record.
            point = "again: " + point;
            reached = [this, ws, inner = reached] {
                auto r = store.record(ws);
                return r && (*r)["result"] == "Processing" && inner();
            };
        }
    } else {
        o.job = "build";
        if (!haveEngine) {
            o.killPoint = "-";
            o.found = "skipped: no Docker engine";
            outcomes.push_back(o);
            return;
        }
        const int percent = std::uniform_int_distribution<int>(0, 99)(rng);
        switch (std::uniform_int_distribution<int>(0, 4)(rng)) {
            case 0:
                point = "Docker check";
                reached = [ws] { return fs::exists(ws); };
                break;
            case 1:
                point = "build " + std::to_string(percent) + " %";
                reached = [ws, percent] { return buildPercent(ws) >= percent; };
                break;
            case 2:
                point = "build started";
                reached = [ws] { return jobLogHas(ws, "[INFO] Build BSP image started."); };
                break;
            case 3:
                // The script stops at 50 % until a signal ends it: a live child group for sure.
                env["TARNWICK_DEMO_FAIL"] = "bsp_build:hang";
                point = "build held at 50 %";
                reached = [ws] { return jobLogHas(ws, "Waiting for a signal"); };
                break;
            default:
                point = "script's success line";
                reached = [ws] { return jobLogHas(ws, "[SUCCESS] BSP image build completed."); };
        }
    }
    o.killPoint = point;

    // ---- the run, killed
    Args killed = command(job, ws, product);
    if (again) killed.push_back("--again");
    auto run = start(killed, env);
    ASSERT_TRUE(run);
    if (point == "Docker check") {
        const std::string seen = "checking Docker";
        reached = [&run, seen] { return contains(run->err(), seen); };
    }
    ASSERT_TRUE(eventually([&] { return reached() || run->ended(); })) << run->err();
    const bool endedFirst = run->ended();
    // The job's own processes at the kill, the program aside.
    std::vector<int> children = processesMarked(run->marker);
    std::erase(children, run->child->pid());
    ::kill(run->child->pid(), SIGKILL);
    const int status = finish(*run);
    if (point == "build held at 50 %") {
        EXPECT_FALSE(children.empty()) << "the held build script was not running at the kill";
    }
    std::int64_t partial = -1;
    if (job == Job::Download)
        for (const auto& f : filesNamed(ws, std::regex(escapeRegex(downloads[product].fileName))))
            partial = std::max(partial, fileSize(f));
    auto before = store.record(ws);
    demo.post("/_control/reset", {{"faults", true}, {"requests", true}});

    // ---- the restart: the program's start-up repair on the same store
    const size_t logBefore = readFile(userData.file("app.log")).size();
    auto restart = runProcess({TARNWICK_CLI_BINARY, "--json", "jobs"}, environment(), work.path());
    EXPECT_EQ(restart.exitCode, 0) << restart.err;
    // What the restart's look at the killed run's job groups said of each.
    std::string groups;
    for (const auto& line : splitLines(readFile(userData.file("app.log")).substr(logBefore))) {
        static const std::regex said(R"(Job processes of the previous run, group \d+ \(([^)]*)\): (.*))");
        std::smatch m;
        if (!std::regex_search(line, m, said)) continue;
        std::string what = m[2].str();
        if (contains(what, "keeper")) what = contains(what, "SIGKILL") ? "keeper, SIGKILL" : "keeper";
        else if (contains(what, "stopped now")) what = "stopped by the restart";
        else what = "had ended";
        groups += (groups.empty() ? "" : "; ") + m[1].str() + ": " + what;
    }
    EXPECT_TRUE(filesNamed(userData.file("job-groups"), std::regex(R"(.*\.json)")).empty())
        << "a record of the killed run's job groups was left";
    const std::string integrity = store.integrity();
    EXPECT_EQ(integrity, "ok");
    auto processing = store.query("SELECT unique_name FROM bsp_image WHERE result = 'Processing'");
    EXPECT_TRUE(processing.empty()) << processing.front()["unique_name"] << " stays Processing";
    auto after = store.record(ws);
    // Every marker stands for a finished job, and every finished record has its marker.
    std::vector<std::string> lies;
    for (const auto& marker : filesNamed(ws, std::regex(R"(.*\.check)"))) {
        const std::string folder = marker.substr(0, marker.size() - 6);
        bool whole = false;
        if (job == Job::Download) {
            const auto& d = downloads[product];
            whole = readFile(folder + "/" + d.fileName) == d.bytes &&
                    !filesNamed(folder, std::regex("flash_layout\\.txt")).empty() &&
                    readFile(marker) == d.fileName + "\n";
        } else {
            whole = !filesNamed(folder + "/output", std::regex(R"(.*\.img)")).empty() &&
                    jobLogHas(folder, "[SUCCESS] BSP image build completed.");
        }
        if (!whole) lies.push_back(marker);
    }
    EXPECT_TRUE(lies.empty()) << "a marker claims an unfinished job: " << lies.front();
    bool markerThere = false;
    if (after) {
        markerThere = fs::exists(ws + "/" + (*after)["build_folder"] + ".check");
        EXPECT_EQ((*after)["enable"], markerThere ? "1" : "0") << "the record's enable follows its marker";
        if ((*after)["result"] == "Success") {
            EXPECT_TRUE(markerThere) << "a finished record without its marker";
        }
        // A job killed between its marker and its last record write finished its image.
        if (markerThere) {
            EXPECT_EQ((*after)["result"], "Success") << "a marker whose record does not say the image is complete";
        }
    }
    // The job's processes (they inherit the marker) and the groups' keepers (they do not).
    const bool leftoversGone = eventually(
        [&] { return processesMarked(run->marker).empty() && keepersOf(userData.file("job-groups")).empty(); });
    EXPECT_TRUE(leftoversGone) << "processes of the killed run remain";
    // With its keepers gone, nothing of theirs may be left for a later start.
    std::vector<std::string> groupFiles = filesNamed(userData.file("job-groups"), std::regex(".*"));
    EXPECT_TRUE(groupFiles.empty()) << "left in job-groups: " << groupFiles.front();
    // Nor of the killed run's file replacements in the workspace (the restart ran none).
    std::vector<std::string> temporaries = filesNamed(ws, std::regex(R"(\..+\.tmp-\d+-\d+-[0-9a-f]{8})"));
    EXPECT_TRUE(temporaries.empty()) << "a temporary of the killed run was left: " << temporaries.front();

    {
        std::string f = endedFirst ? "ended first (" + std::to_string(status) + "); " : "";
        f += before ? (*before)["result"] : std::string("no record");
        if (after && (!before || (*after)["result"] != (*before)["result"])) f += "->" + (*after)["result"];
        if (markerThere) f += ", marker";
        if (partial >= 0) f += ", " + kib(partial) + " kept";
        f += ", " + std::to_string(children.size()) + " job processes->" + (leftoversGone ? "0" : "some");
        if (!groups.empty()) f += " (" + groups + ")";
        if (integrity != "ok") f += ", store: " + integrity;
        o.found = f;
    }

    // ---- the same job once more
    auto retry = start(command(job, ws, product), environment());
    ASSERT_TRUE(retry);
    const int retryStatus = finish(*retry);
    EXPECT_EQ(retryStatus, 0) << retry->err();
    auto done = store.record(ws);
    ASSERT_TRUE(done) << "no record after the retry";
    EXPECT_TRUE(fs::exists(ws + "/" + (*done)["build_folder"] + ".check"));
    EXPECT_TRUE(eventually([&] { return processesMarked(retry->marker).empty(); }));
    // A download whose marker was written before the kill is complete: the
    // command says so and leaves it, and the record says so as well.
    const bool alreadyComplete = job == Job::Download && markerThere;
    bool succeeded = retryStatus == 0;
    if (alreadyComplete) {
        EXPECT_TRUE(contains(retry->err(), " is already complete in ")) << retry->err();
        EXPECT_EQ((*done)["enable"], "1");
        EXPECT_EQ((*done)["result"], "Success");
        o.retry = "already complete, " + (*done)["result"];
    } else {
        EXPECT_EQ((*done)["result"], "Success");
        succeeded = succeeded && (*done)["result"] == "Success";
        o.retry = succeeded ? "success" : "FAILED";
    }
    o.retry += " (" + std::to_string(retryStatus) + ")";
    if (job == Job::Download) {
        const auto& d = downloads[product];
        const auto size = static_cast<std::int64_t>(d.bytes.size());
        const std::int64_t sent = bytesSent(d.fileName);
        if (done) {
            EXPECT_EQ(readFile(ws + "/" + (*done)["build_folder"] + "/" + d.fileName), d.bytes);
        }
        if (alreadyComplete) {
            EXPECT_EQ(sent, 0) << "a complete image fetched again";
        } else if (partial > 0 && !endedFirst) {
            // Only the rest comes again (a read buffer's worth of slack where the write stopped).
            EXPECT_LT(sent, size) << "the partial was not continued";
            EXPECT_LE(sent, size - partial + static_cast<std::int64_t>(kBlobReadBuffer));
        }
        o.bytes = std::to_string(sent) + " of " + std::to_string(size);
    } else {
        o.bytes = "-";
    }
    if (failedParts() > failedBefore) o.retry += " [check failed]";
    outcomes.push_back(o);
}

void CrashTrials::printTable(std::uint64_t seed) const {
    std::printf("\nCrash-and-restart trials, seed %llu (TARNWICK_TRIALS_SEED=%llu repeats them)\n",
                static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed));
    std::printf("| %-5s | %-20s | %-40s | %-24s | %-96s | %-30s | %-20s |\n", "trial", "seed", "job", "kill point",
                "what the restart found", "retry", "retry's blob bytes");
    std::printf("|%s|%s|%s|%s|%s|%s|%s|\n", std::string(7, '-').c_str(), std::string(22, '-').c_str(),
                std::string(42, '-').c_str(), std::string(26, '-').c_str(), std::string(98, '-').c_str(),
                std::string(32, '-').c_str(), std::string(22, '-').c_str());
    for (const auto& o : outcomes)
        std::printf("| %5d | %20llu | %-40s | %-24s | %-96s | %-30s | %-20s |\n", o.trial,
                    static_cast<unsigned long long>(o.seed), o.job.c_str(), o.killPoint.c_str(), o.found.c_str(),
                    o.retry.c_str(), o.bytes.c_str());
    std::fflush(stdout);
}

TEST_F(CrashTrials, KilledJobsLeaveASoundStoreAndRunAgain) {
    const std::uint64_t seed = std::stoull(envOr("TARNWICK_TRIALS_SEED", std::to_string(std::random_device{}())));
    const int count = std::stoi(envOr("TARNWICK_TRIALS", "25"));
    std::printf("[ trials   ] seed %llu, %d trials\n", static_cast<unsigned long long>(seed), count);
    std::fflush(stdout);
    RecordProperty("seed", std::to_string(seed));

    // The engine is shared with other test processes: waiting for it is not the trials' time.
    const auto asked = std::chrono::steady_clock::now();
    DockerEngine engine;
    const bool haveEngine = engine.unavailable().empty() && engine.start().empty();
    if (!haveEngine) std::printf("[ trials   ] no Docker engine: the build trials are skipped\n");
    const auto began = std::chrono::steady_clock::now();
    std::printf("[ trials   ] the Docker engine after %.1f s\n", std::chrono::duration<double>(began - asked).count());
    learnDownloads();
    if (HasFatalFailure()) return;

    // One trial again, by the job and the seed the table shows: "download:SEED" or "build:SEED".
    if (const std::string one = envOr("TARNWICK_TRIAL", ""); !one.empty()) {
        const size_t colon = one.find(':');
        ASSERT_NE(colon, std::string::npos) << "TARNWICK_TRIAL=download:SEED or build:SEED";
        runTrial(1, std::stoull(one.substr(colon + 1)), one.substr(0, colon) == "build" ? Job::Build : Job::Download,
                 haveEngine);
        printTable(seed);
        return;
    }
    std::mt19937_64 master(seed);
    for (int i = 1; i <= count; ++i) {
        // Three downloads to two builds.
        const Job job = i % 5 == 2 || i % 5 == 4 ? Job::Build : Job::Download;
        runTrial(i, master(), job, haveEngine);
        if (HasFatalFailure()) break;
    }
    printTable(seed);
    std::printf("[ trials   ] %zu trials in %.1f s\n", outcomes.size(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    EXPECT_GE(static_cast<int>(outcomes.size()), count);
}

}  // namespace
}  // namespace tarnwick
