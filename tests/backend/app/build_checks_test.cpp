#include "app/build_checks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <iostream>
#include <optional>
#include <thread>

#include "app/build_fixture.h"
#include "docker_engine.h"
#include "sudo_user.h"
#include "utilities/files.h"

namespace tarnwick {
namespace {

using testing::EnvOverride;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

TEST(HostCheckClassification, FieldsFollowMarkersAndTheResultNeverGoesDown) {
    // One result is carried through three lines, so each call builds on what the last one left:
    // Result goes 0, 2, 2.
    BuildDetectionResult r;
    classifyHostCheckLine(r, "[INFO] cores");
    EXPECT_EQ(r.Result, 0);
    // A line with both markers goes whole into Warning and into Error, and the graver marker sets
    // Result to 2. The plain warning that follows would give 1 by itself and must not pull it
    // down.
    classifyHostCheckLine(r, "[WARNING] disk [ERROR] memory");
    EXPECT_EQ(r.Result, 2);
    classifyHostCheckLine(r, "[WARNING] later");
    EXPECT_EQ(r.Result, 2);
    EXPECT_EQ(r.Info, "[INFO] cores\n");
    EXPECT_EQ(r.Warning, "[WARNING] disk [ERROR] memory\n[WARNING] later\n");
    EXPECT_EQ(r.Error, "[WARNING] disk [ERROR] memory\n");
    // Compared as text, not as parsed JSON, so the order of the keys and the escaping of the line
    // feeds are fixed too.
    EXPECT_EQ(r.toJSON(),
              "{\"result\":2,\"info\":\"[INFO] cores\\n\",\"warning\":\"[WARNING] disk [ERROR] memory\\n[WARNING] "
              "later\\n\",\"error\":\"[WARNING] disk [ERROR] memory\\n\"}");
}

struct BuildChecks : testing::BuildFixture {
    // The stream name is built from the build folder, and a test must ask the shell for events
    // under that same name. The parse throws on malformed JSON, so a broken answer fails the test.
    nlohmann::json detect(App& app, const ProductInfo& p) {
        return nlohmann::json::parse(app.buildChecks().BuildDetection("BUILD_LOG_STREAM_" + p.BuildFolder, p));
    }
};

TEST_F(BuildChecks, SimulatedScriptWarningsGiveResultOneAndTheLogStartsAfresh) {
    EnvOverride fail("TARNWICK_DEMO_FAIL", "host_capability_detection:warn");
    auto app = makeBuildApp();
    auto p = product();
    const std::string log = joinPath(folderOf(p), p.BuildFolder + ".log");
    ASSERT_TRUE(makeDirs(folderOf(p), 0777));
    // This old line is the probe for the fresh start: if the check appended to the log instead of
    // replacing it, the line would still be found below.
    writeFile(log, "an earlier build's log\n");
    auto r = detect(*app, p);
    EXPECT_EQ(r["result"], 1);
    EXPECT_TRUE(testing::contains(r["warning"], "[WARNING] Free disk space in " + folderOf(p)));
    EXPECT_TRUE(testing::contains(r["info"], "[INFO] Memory: 32 GB"));
    EXPECT_EQ(r["error"], "");
    // logLines cuts 22 characters, the width of a stamp and its blank, so a line that holds
    // nothing but a stamp comes back empty.
    auto lines = logLines(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_FALSE(hasLine(lines, "an earlier build"));
    // The output ends in a line feed: the piece after it is a last, empty line.
    EXPECT_EQ(lines.back(), "");
    EXPECT_TRUE(testing::contains(readFile(userData.file("app.log")),
                                  "Execute script: /bin/bash " + joinPath(folderOf(p), "host_capability_detection.sh") +
                                      " -w " + folderOf(p) + " -m as7_evk_kirkstone_2g.xml"));
    EXPECT_FALSE(shell->eventsNamed("BUILD_LOG_STREAM_" + p.BuildFolder).empty());
}

TEST_F(BuildChecks, BothMarkersInOneLineFillBothFields) {
    auto p = product();
    ASSERT_TRUE(makeDirs(folderOf(p), 0777));
    // The warning goes to standard error and the rest to standard output, so both streams have to
    // be read. The last piece has no line feed and must still reach the log when the script ends.
    writeFile(joinPath(folderOf(p), "host_capability_detection.sh"),
              "echo '[INFO] ok'\necho '[WARNING] slow disk [ERROR] too small' >&2\nprintf 'no line end'\n");
    auto app = makeBuildApp(/*local=*/true);
    auto r = detect(*app, p);
    EXPECT_EQ(r["result"], 2);
    EXPECT_EQ(r["warning"], "[WARNING] slow disk [ERROR] too small\n");
    EXPECT_EQ(r["error"], "[WARNING] slow disk [ERROR] too small\n");
    auto lines = logLines(joinPath(folderOf(p), p.BuildFolder + ".log"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "no line end");
}

TEST_F(BuildChecks, UnobtainableScriptGivesTheFixedResult) {
    auto app = makeBuildApp(false, /*down=*/true);
    // Result is 1 although the text stands in the error field: this answer is fixed and does not
    // follow the marker rule, by which an error gives 2.
    auto r = detect(*app, product());
    EXPECT_EQ(
        r, nlohmann::json::parse(
               R"({"result":1,"info":"","warning":"","error":"Download host_capability_detection.sh script failed"})"));
}

// A stand-in for sudo that records its arguments and its standard input. The
// password reaches it only on standard input, unchanged; without one (the
// dashboard probes every 3 s without a password) sudo is not asked to
// authenticate at all, since an empty line would be a failed attempt each time.
TEST_F(BuildChecks, ThePasswordReachesSudoOnlyOnStandardInputAndNoneAsksForNoAttempt) {
    TempDir bin;
    const std::string record = bin.file("record");
    writeFile(bin.file("sudo"), "#!/bin/bash\nprintf '%s\\n' \"$*\" > '" + record + "'\ncat >> '" + record + "'\n");
    ::chmod(bin.file("sudo").c_str(), 0755);
    EnvOverride path("PATH", bin.path() + ":/usr/bin:/bin");
    const std::string password = "a'b\"c $HOME `id` \\d";
    struct Case {
        std::string given, sudoGot;
    };
    for (const Case& c : {Case{password, "-S docker ps\n" + password + "\n"}, Case{"", "-n docker ps\n"}}) {
        SCOPED_TRACE(c.given.empty() ? "no password" : "a password");
        auto app = makeBuildApp();
        EXPECT_TRUE(app->buildChecks().SimpleDetectionDocker(c.given));
        EXPECT_EQ(readFile(record), c.sudoGot);
    }
    expectSecretNowhere(password, {work.path()});
}

// Real sudo, for a user whose sudo asks for a password: without one the probe
// is false and sudo says it needs one, without having tried an empty one.
TEST_F(BuildChecks, RealSudoWithoutAPasswordMakesNoAttempt) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to create a throw-away user that sudo knows; the CI runs the suite as root";
    testing::ThrowAwaySudoUser user;
    ASSERT_EQ(user.create("Needs-a-password-1"), "");
    auto answer = user.runAs([] {
        DockerProbe probe = probeDocker("");
        return std::string(probe.ok ? "ok" : "not ok") + "\n" + probe.output;
    });
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->starts_with("not ok\n")) << *answer;
    EXPECT_TRUE(testing::contains(*answer, "a password is required")) << *answer;
    EXPECT_FALSE(testing::contains(*answer, "incorrect password")) << *answer;
    EXPECT_FALSE(testing::contains(*answer, "try again")) << *answer;
}

// DockerDetection's words until `stop` says enough; then cancels it.
std::vector<std::string> detectionWords(App& app, TestShell& shell, size_t count) {
    // The detection gets its own thread so that this one can watch the events and then cancel it.
    auto run = std::async(std::launch::async, [&] { return app.buildChecks().DockerDetection("DOCKER", "pw"); });
    bool arrived = shell.waitForEvents("DOCKER", count, 120000);
    // The cancel has to come before run.get(), which blocks until the detection ends. Whether the
    // events arrived is checked only afterwards, so a timeout still lets the thread finish.
    app.cancel().CancelDockerDetection();
    EXPECT_TRUE(run.get());
    EXPECT_TRUE(arrived);
    std::vector<std::string> words;
    // More words than `count` may have come in before the cancel, so callers should rely on the
    // first ones and not on the size.
    for (const auto& e : shell.eventsNamed("DOCKER")) words.push_back(e.text);
    return words;
}

// A probe that hangs (sudo waiting on something that never comes) is stopped
// with its group by the detection's cancel and by the window's closing, and a
// probe cut short sends no word.
TEST_F(BuildChecks, AHangingProbeStopsOnCancelAndWhenTheWindowCloses) {
    TempDir bin;
    const std::string started = bin.file("started");
    writeFile(bin.file("sudo"), "#!/bin/bash\ncat > /dev/null\necho x >> '" + started + "'\nexec sleep 600\n");
    ::chmod(bin.file("sudo").c_str(), 0755);
    EnvOverride path("PATH", bin.path() + ":/usr/bin:/bin");
    auto probesStarted = [&] { return testing::splitLines(readFile(started)).size(); };
    auto app = makeBuildApp();

    auto detection = std::async(std::launch::async, [&] { return app->buildChecks().DockerDetection("DOCKER", "pw"); });
    ASSERT_TRUE(testing::eventually([&] { return probesStarted() == 1; }));
    EXPECT_TRUE(app->cancel().CancelDockerDetection());
    ASSERT_EQ(detection.wait_for(std::chrono::minutes(2)), std::future_status::ready) << "the probe was not stopped";
    EXPECT_TRUE(detection.get());
    EXPECT_TRUE(shell->eventsNamed("DOCKER").empty());

    auto simple = std::async(std::launch::async, [&] { return app->buildChecks().SimpleDetectionDocker("pw"); });
    ASSERT_TRUE(testing::eventually([&] { return probesStarted() == 2; }));
    app->cancel().windowHasClosed();  // what the shutdown hook does
    ASSERT_EQ(simple.wait_for(std::chrono::minutes(2)), std::future_status::ready) << "the probe was not stopped";
    EXPECT_FALSE(simple.get());
}

// What the client prints decides the word: a stand-in sudo runs the command it
// is given, and a stand-in docker says what the real client says in each case.
TEST_F(BuildChecks, TheProbesWordNamesAStoppedEngineWithItsOwnReason) {
    TempDir bin;
    // The command is looked up in the stand-ins' folder alone, as sudo's own search path would.
    writeFile(bin.file("sudo"),
              "#!/bin/bash\nwhile [[ $1 == -* ]]; do shift; done\ncat > /dev/null\nPATH='" + bin.path() + "' \"$@\"\n");
    ::chmod(bin.file("sudo").c_str(), 0755);
    EnvOverride path("PATH", bin.path() + ":/usr/bin:/bin");
    const std::string engineDown =
        "Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon running?";
    struct Case {
        std::string docker;  // the stand-in's body; "" for none on the path
        std::string word;
    };
    const Case cases[] = {
        {"echo 'CONTAINER ID   IMAGE'", "docker installed"},
        {"echo '" + engineDown + "' >&2; exit 1", "docker not running: " + engineDown},
        {"echo 'time=\"now\" level=warning msg=\"no config\"' >&2; echo '" + engineDown + "  ' >&2; exit 1",
         "docker not running: " + engineDown},
        {"echo 'permission denied while trying to connect to the Docker daemon socket' >&2; exit 1", "command error"},
        {"", "docker not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        ::unlink(bin.file("docker").c_str());
        if (!c.docker.empty()) {
            writeFile(bin.file("docker"), "#!/bin/bash\n" + c.docker + "\n");
            ::chmod(bin.file("docker").c_str(), 0755);
        }
        shell = std::make_shared<TestShell>();
        auto app = makeBuildApp();
        EXPECT_EQ(app->buildChecks().DockerEngineState("pw"), c.word);
        auto words = detectionWords(*app, *shell, 1);
        ASSERT_FALSE(words.empty());
        EXPECT_EQ(words[0], c.word);
    }
}

TEST_F(BuildChecks, DockerMissingFromThePathIsNotFound) {
    EnvOverride path("PATH", "/nonexistent");
    auto app = makeBuildApp();
    EXPECT_FALSE(app->buildChecks().SimpleDetectionDocker(""));
    auto words = detectionWords(*app, *shell, 1);
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words[0], "docker not found");
    EXPECT_TRUE(hasLine(shell->infoLines(), "Error executing command: "));
}

// Real sudo that finds no docker on its own search path (a setting for a
// throw-away user alone): the page hears "docker not found".
TEST_F(BuildChecks, RealSudoWithoutDockerOnItsSearchPathIsNotFound) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to create a throw-away user that sudo knows; the CI runs the suite as root";
    testing::ThrowAwaySudoUser user;
    const std::string password = "Docker-less-1";
    ASSERT_EQ(user.create(password, "secure_path=/nonexistent"), "");
    // The answer comes back from the other user as one string: the probe's word on the first line,
    // its output below.
    auto probeAs = [&](const std::string& given) {
        auto answer = user.runAs([&] {
            DockerProbe probe = probeDocker(given);
            return std::string(dockerProbeWord(probe)) + "\n" + probe.output;
        });
        return answer.value_or("<could not run as the user>");
    };
    const std::string notFound = probeAs(password);
    // The line feed belongs to the prefix, so the whole first line must match, not only its
    // beginning.
    EXPECT_TRUE(notFound.starts_with(std::string(kDockerNotFound) + "\n")) << notFound;
    EXPECT_TRUE(testing::contains(notFound, "docker: command not found")) << notFound;
}

TEST_F(BuildChecks, DockerProbeAgainstARealEngine) {
    testing::DockerEngine engine;
    if (!engine.unavailable().empty()) GTEST_SKIP() << "no Docker engine here: " << engine.unavailable();
    auto app = makeBuildApp();
    if (!testing::DockerEngine::answering()) {
        // The client is there, the engine is not.
        EXPECT_FALSE(app->buildChecks().SimpleDetectionDocker(""));
        auto words = detectionWords(*app, *shell, 1);
        ASSERT_FALSE(words.empty());
        // The client's own reason, not a bare "command error".
        EXPECT_TRUE(words[0].starts_with("docker not running: Cannot connect to the Docker daemon")) << words[0];
        EXPECT_EQ(app->buildChecks().DockerEngineState(""), words[0]);
    } else {
        std::cout << "[ docker ] an engine runs already (not ours): the stopped-engine case is not checked\n";
    }
    std::string started = engine.start();
    ASSERT_EQ(started, "") << started;
    EXPECT_TRUE(app->buildChecks().SimpleDetectionDocker(""));
    EXPECT_EQ(app->buildChecks().DockerEngineState(""), "docker installed");
    const size_t before = shell->eventsNamed("DOCKER").size();
    EXPECT_TRUE(app->buildChecks().DockerDetection("DOCKER", ""));
    auto events = shell->eventsNamed("DOCKER");
    ASSERT_EQ(events.size(), before + 1);
    EXPECT_EQ(events.back().text, "docker installed");
    if (engine.ours()) {
        engine.stop();
        EXPECT_FALSE(app->buildChecks().SimpleDetectionDocker(""));
    }
}

// Stand-ins for the card's probe whose runs are counted (by sudo, which every
// probe starts): sudo knows one password and runs the command as real sudo
// would after it; docker answers as
// the client does for the engine whose socket DOCKER_HOST names. Both are
// rewritten in place (same inode), as a package update or an editor does.
class CountedDocker {
public:
    static constexpr const char* kPassword = "Card-pass'w $1 `x`";

    CountedDocker() {
        writeSudo("");
        writeDocker(answerForTheSocket());
    }
    ~CountedDocker() { stopEngine(); }

    std::string runsFile() const { return bin.file("runs"); }
    size_t probes() const { return testing::splitLines(readFile(runsFile())).size(); }
    void writeDocker(const std::string& body, const std::string& folder = "") const {
        writeExecutable(joinPath(folder.empty() ? bin.path() : folder, "docker"), "#!/bin/bash\n" + body);
    }
    void writeSudo(const std::string& extra) const {
        writeExecutable(bin.file("sudo"), "#!/bin/bash\n" + extra + "echo run >> '" + runsFile() +
                                              "'\n"
                                              "while [[ $1 == -* ]]; do shift; done\n"
                                              "IFS= read -r given\n"
                                              "[[ $given == '" +
                                              escapedPassword() +
                                              "' ]] || { echo 'Sorry, try again.' >&2; exit 1; }\n"
                                              "exec \"$@\"\n");
    }
    std::string answerForTheSocket() const {
        return "if [[ -S ${DOCKER_HOST#unix://} ]]; then echo 'CONTAINER ID   IMAGE'; exit 0; fi\n"
               "echo \"Cannot connect to the Docker daemon at $DOCKER_HOST. Is the docker daemon running?\" >&2\n"
               "exit 1\n";
    }
    std::string engineDown() const {
        return "docker not running: Cannot connect to the Docker daemon at unix://" + socket +
               ". Is the docker daemon running?";
    }
    // A listening socket where the engine's would be, as an engine's start makes it.
    void startEngine() {
        listening_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listening_, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(socket.size(), sizeof(address.sun_path));
        socket.copy(address.sun_path, socket.size());
        ASSERT_EQ(::bind(listening_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(::listen(listening_, 4), 0);
    }
    // As an engine's clean stop does: the socket goes.
    void stopEngine() {
        if (listening_ < 0) return;
        ::close(listening_);
        ::unlink(socket.c_str());
        listening_ = -1;
    }

    TempDir bin;
    TempDir run;
    const std::string socket = run.file("docker.sock");

private:
    static void writeExecutable(const std::string& path, const std::string& text) {
        writeFile(path, text);
        ::chmod(path.c_str(), 0755);
    }
    static std::string escapedPassword() {
        std::string out;
        for (char c : std::string(kPassword)) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out;
    }

    EnvOverride path_{"PATH", bin.path() + ":/usr/bin:/bin"};
    EnvOverride host_{"DOCKER_HOST", "unix://" + socket};
    int listening_ = -1;
};

// The card's answer is its last probe's while nothing it depends on changed;
// every change of what it depends on is a new probe on the next call.
TEST_F(BuildChecks, TheCardProbesAgainOnlyWhenSomethingItDependsOnChanged) {
    CountedDocker d;
    TempDir front;
    std::optional<EnvOverride> frontPath;
    auto app = makeBuildApp();
    auto& checks = app->buildChecks();
    const std::string password = CountedDocker::kPassword;
    struct Step {
        std::string what;
        std::function<void()> change;
        std::string password;
        std::string word;
    };
    const Step steps[] = {
        {"the first call", [] {}, password, d.engineDown()},
        {"the engine's socket made", [&] { d.startEngine(); }, password, "docker installed"},
        {"another password", [] {}, "not-the-password", "command error"},
        {"no password", [] {}, "", "command error"},
        {"the password again", [] {}, password, "docker installed"},
        {"the client rewritten in place", [&] { d.writeDocker("echo 'docker: command not found' >&2\nexit 127\n"); },
         password, "docker not found"},
        {"the client rewritten back", [&] { d.writeDocker(d.answerForTheSocket()); }, password, "docker installed"},
        {"sudo rewritten in place", [&] { d.writeSudo("# a newer sudo\n"); }, password, "docker installed"},
        {"another client put in front on PATH",
         [&] {
             d.writeDocker("echo 'docker: command not found' >&2\nexit 127\n", front.path());
             frontPath.emplace("PATH", front.path() + ":" + d.bin.path() + ":/usr/bin:/bin");
         },
         password, "docker not found"},
        {"that client taken away", [&] { ::unlink(joinPath(front.path(), "docker").c_str()); }, password,
         "docker installed"},
        {"the engine's socket removed", [&] { d.stopEngine(); }, password, d.engineDown()},
    };
    size_t expected = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        EXPECT_EQ(checks.DockerEngineState(step.password), step.word);
        EXPECT_EQ(d.probes(), ++expected);
        // Nothing changed since: both operations answer from that probe.
        for (int again = 0; again < 3; ++again) {
            EXPECT_EQ(checks.DockerEngineState(step.password), step.word);
            EXPECT_EQ(checks.SimpleDetectionDocker(step.password), step.word == "docker installed");
        }
        EXPECT_EQ(d.probes(), expected);
    }
    expectSecretNowhere(password, {work.path(), userData.path()});
}

// The build page's wait probes every round, and its probe is the card's next
// answer: here the engine comes up behind a socket that stays as it was (as a
// socket-started engine does), which the card alone sees only after its age.
TEST_F(BuildChecks, TheBuildPagesProbeRefreshesTheCardsAnswer) {
    CountedDocker d;
    d.startEngine();
    const std::string up = d.run.file("up");
    d.writeDocker("[[ -e '" + up +
                  "' ]] && { echo 'CONTAINER ID   IMAGE'; exit 0; }\n"
                  "echo 'Cannot connect to the Docker daemon at unix:///x.sock. Is the docker daemon running?' >&2\n"
                  "exit 1\n");
    auto app = makeBuildApp();
    auto& checks = app->buildChecks();
    const std::string password = CountedDocker::kPassword;
    const std::string down =
        "docker not running: Cannot connect to the Docker daemon at unix:///x.sock. Is the "
        "docker daemon running?";
    EXPECT_EQ(checks.DockerEngineState(password), down);
    writeFile(up, "");
    EXPECT_EQ(checks.DockerEngineState(password), down);  // from the last probe
    EXPECT_EQ(d.probes(), 1u);
    EXPECT_TRUE(checks.DockerDetection("DOCKER", password));
    EXPECT_EQ(d.probes(), 2u);
    auto words = shell->eventsNamed("DOCKER");
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words.back().text, "docker installed");
    EXPECT_EQ(checks.DockerEngineState(password), "docker installed");
    EXPECT_TRUE(checks.SimpleDetectionDocker(password));
    EXPECT_EQ(d.probes(), 2u);
}

// After the window has closed the check starts no child and keeps nothing to
// answer from: the probe is refused as it always was.
TEST_F(BuildChecks, AfterTheWindowClosedTheCardsProbeIsRefused) {
    CountedDocker d;
    d.startEngine();
    auto app = makeBuildApp();
    const std::string password = CountedDocker::kPassword;
    EXPECT_TRUE(app->buildChecks().SimpleDetectionDocker(password));
    app->cancel().windowHasClosed();
    EXPECT_FALSE(app->buildChecks().SimpleDetectionDocker(password));
    EXPECT_EQ(app->buildChecks().DockerEngineState(password), "command error");
    EXPECT_EQ(d.probes(), 1u);
}

TEST(DockerCardAnswers, AProbeOlderThanTheMaximumAgeIsRepeated) {
    using namespace std::chrono_literals;
    CountedDocker d;
    DockerCardAnswer::Clock::time_point now{};
    DockerCardAnswer card(DockerCardAnswer::kMaxAge, [&] { return now; });
    EXPECT_EQ(DockerCardAnswer::kMaxAge, 30s);
    struct Step {
        DockerCardAnswer::Clock::duration after;
        size_t probes;
    };
    // Each step's time counts from the start of the run, and the age from the last probe's start.
    for (const Step& step : {Step{0s, 1}, Step{29999ms, 1}, Step{30s, 2}, Step{59999ms, 2}, Step{60s, 3}}) {
        SCOPED_TRACE(std::chrono::duration<double>(step.after).count());
        now = DockerCardAnswer::Clock::time_point{} + step.after;
        EXPECT_EQ(card.answer(CountedDocker::kPassword, {}).word, d.engineDown());
        EXPECT_EQ(d.probes(), step.probes);
    }
}

// A docker stand-in that waits, on its first run only, for a line on `gate`.
std::string firstRunWaitsFor(const CountedDocker& d, const std::string& gate) {
    return "[[ $(wc -l < '" + d.runsFile() + "') -eq 1 ]] && read -r _ < '" + gate + "'\n" + d.answerForTheSocket();
}

TEST(DockerCardAnswers, CallersArrivingWhileAProbeRunsShareIt) {
    CountedDocker d;
    d.startEngine();
    const std::string gate = d.run.file("gate");
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    d.writeDocker(firstRunWaitsFor(d, gate));
    DockerCardAnswer card;
    auto stop = newJobContext();
    const std::string password = CountedDocker::kPassword;
    std::vector<std::future<DockerCardAnswer::Answer>> calls;
    // On every way out the probes stop, so no call is left waiting.
    struct Stop {
        std::shared_ptr<JobContext> stop;
        ~Stop() { stop->raise(); }
    };
    auto ask = [&](const std::string& given) {
        return std::async(std::launch::async, [&card, &stop, given] { return card.answer(given, {stop}); });
    };
    Stop stopAll{stop};
    calls.push_back(ask(password));
    ASSERT_TRUE(testing::eventually([&] { return d.probes() == 1; }));
    calls.push_back(ask(password));
    calls.push_back(ask(password));
    ASSERT_TRUE(testing::eventually([&] { return card.waiting() == 2; }));
    // Another question does not wait for that probe: it gets its own.
    auto other = card.answer("not-the-password", {stop});
    EXPECT_EQ(other.word, "command error");
    EXPECT_EQ(d.probes(), 2u);
    EXPECT_EQ(card.waiting(), 2u);
    {
        int fd = ::open(gate.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "go\n", 3), 3);
        ::close(fd);
    }
    for (auto& call : calls) {
        auto answer = call.get();
        EXPECT_TRUE(answer.ok);
        EXPECT_EQ(answer.word, "docker installed");
    }
    EXPECT_EQ(d.probes(), 2u);
    EXPECT_EQ(card.waiting(), 0u);
    // The other question's probe was the last to start, yet it ended first: the
    // shared probe is the newer answer only if it started later, so the next
    // call for the password probes once more and is then answered from it.
    EXPECT_TRUE(card.answer(password, {stop}).ok);
    EXPECT_TRUE(card.answer(password, {stop}).ok);
    EXPECT_EQ(d.probes(), 3u);
}

// A probe that did not end by itself says nothing about the host: the next
// call probes again, and the probe that settled is the one kept.
TEST(DockerCardAnswers, AProbeStoppedOrKilledIsNeverReused) {
    struct Case {
        std::string what;
        bool stopped;  // else the client is killed by a signal
    };
    for (const Case& c : {Case{"stopped by its caller", true}, Case{"killed by a signal", false}}) {
        SCOPED_TRACE(c.what);
        CountedDocker d;
        d.startEngine();
        const std::string gate = d.run.file("gate");
        ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
        d.writeDocker(c.stopped ? firstRunWaitsFor(d, gate)
                                : "[[ $(wc -l < '" + d.runsFile() + "') -eq 1 ]] && kill -KILL $$\n" +
                                      d.answerForTheSocket());
        DockerCardAnswer card;
        auto stop = newJobContext();
        auto first = std::async(std::launch::async, [&] { return card.answer(CountedDocker::kPassword, {stop}); });
        ASSERT_TRUE(testing::eventually([&] { return d.probes() == 1; }));
        if (c.stopped) stop->raise();
        EXPECT_FALSE(first.get().ok);
        for (size_t probes : {2u, 2u}) {
            EXPECT_TRUE(card.answer(CountedDocker::kPassword, {}).ok);
            EXPECT_EQ(d.probes(), probes);
        }
    }
}

// A client that never answers (a wedged engine) is stopped at the limit with
// its process: the card reads a command error instead of keeping its last
// answer for ever, and the next call probes afresh.
TEST(DockerCardAnswers, AProbePastItsLimitIsStoppedAndReadsAsACommandError) {
    using namespace std::chrono_literals;
    CountedDocker d;
    d.startEngine();
    const std::string pidFile = d.run.file("hung.pid");
    d.writeDocker("if [[ $(wc -l < '" + d.runsFile() + "') -eq 1 ]]; then echo $$ > '" + pidFile +
                  "'; exec sleep 600; fi\n" + d.answerForTheSocket());
    DockerCardAnswer card(DockerCardAnswer::kMaxAge, DockerCardAnswer::Clock::now, 500ms);
    auto call = std::async(std::launch::async, [&] { return card.answer(CountedDocker::kPassword, {}); });
    ASSERT_EQ(call.wait_for(std::chrono::minutes(2)), std::future_status::ready) << "the hung probe was not stopped";
    const auto first = call.get();
    EXPECT_FALSE(first.ok);
    EXPECT_EQ(first.word, kDockerCommandError);
    const pid_t hung = static_cast<pid_t>(std::stol(readFile(pidFile)));
    EXPECT_TRUE(testing::eventually([&] { return ::kill(hung, 0) != 0; })) << "the hung client was left running";
    const auto second = card.answer(CountedDocker::kPassword, {});
    EXPECT_TRUE(second.ok);
    EXPECT_EQ(d.probes(), 2u);

    // The build page's wait logs why its round failed.
    ::unlink(d.runsFile().c_str());
    const DockerProbe probe = probeDocker(CountedDocker::kPassword, {}, 500ms);
    EXPECT_FALSE(probe.ok);
    EXPECT_FALSE(probe.settled);
    EXPECT_EQ(probe.error, "no answer within 1 s");
}

TEST(ScriptArguments, HostCapabilityFlagsAsSeparateArguments) {
    using Args = std::vector<std::string>;
    EXPECT_EQ(scripts::hostCapabilityDetectionArgs("/w/img", "/w/img", "m.xml"),
              (Args{"/w/img/host_capability_detection.sh", "-w", "/w/img", "-m", "m.xml"}));
}

}  // namespace
}  // namespace tarnwick
