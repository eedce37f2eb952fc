/*
 * Checks how the app runs the container script and opens terminals, using stub programs on PATH in
 * place of real terminal emulators. The enter modes hand a command line to an emulator and return
 * once it is launched, while the other modes run the script to its end and report its exit status.
 * Both write to a container log in the product's folder, which the tests read back. One test needs
 * a Docker engine and is skipped without one. PATH is replaced through EnvOverride for the span of
 * a scope, so it must be set before the call that looks for a program.
 */
#include "app/container_terminal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/build_fixture.h"
#include "docker_engine.h"
#include "utilities/files.h"

namespace tarnwick {
namespace {

using testing::contains;
using testing::EnvOverride;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Children of ours that ended and were never reaped.
int zombieChildren() {
    int zombies = 0;
    // Entries that are not processes mostly have no readable stat file and are skipped, as is a
    // process that ends during the scan.
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(e.path() / "stat");
        std::string stat;
        if (!in || !std::getline(in, stat)) continue;
        // The command name stands in parentheses and may itself hold blanks or a closing
        // parenthesis, so the fields are counted from the last one. From "12 (a) b) Z 7" this
        // reads state Z and parent 7.
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == ::getpid() && state == 'Z')
            ++zombies;
    }
    return zombies;
}

std::vector<std::string> splitNul(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] == '\0') {
            // A word counts only once its NUL is seen, so empty arguments are kept and text after
            // the last NUL is dropped: "a", NUL, NUL gives "a" and an empty word.
            out.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    return out;
}

TEST(ShellQuote, EveryWordStaysOneWord) {
    for (std::string w : {"plain", "with blank", "it's", "$HOME `id` \"q\"", "", "a\\b;c&d|e"}) {
        // Bash's printf repeats its format for each argument, so a word that fell apart would lose
        // its blanks: "with blank" unquoted prints "withblank".
        auto r = testing::runProcess({"/bin/bash", "-c", "printf '%s' " + shellQuote(w)});
        EXPECT_EQ(r.out, w);
    }
}

struct ContainerTerminal : testing::BuildFixture {
    TempDir bin;
    // The common start of the stub's record files: .args, .pw, .out and .done. It is built from
    // bin, so it must be declared after it.
    const std::string rec = bin.file("rec");
    std::string logEvent(const ProductInfo& p) { return "EXECUTE_DOCKER_LOG_STREAM_" + p.BuildFolder; }
    std::string containerLog(const ProductInfo& p) { return joinPath(folderOf(p), p.BuildFolder + "_docker.log"); }

    // A terminal emulator that records its arguments and whether PASSWORD
    // reached it, then runs the command text with no input, as a window would.
    void stubTerminal(const std::string& name) {
        // The last argument is the command text. Input from /dev/null makes the closing "read"
        // return at once, so the stub does not hang. The .done file is written last: whoever has
        // seen it can read the others complete. Only the word "set" is recorded, not the password.
        writeFile(bin.file(name), "#!/bin/bash\nprintf '%s\\0' \"$@\" > '" + rec +
                                      ".args'\n"
                                      "[ -n \"$PASSWORD\" ] && echo set > '" +
                                      rec +
                                      ".pw'\n"
                                      "bash -c \"${@: -1}\" < /dev/null > '" +
                                      rec +
                                      ".out' 2>&1\n"
                                      "echo done > '" +
                                      rec + ".done'\n");
        ::chmod(bin.file(name).c_str(), 0755);
    }
};

TEST_F(ContainerTerminal, EnterModesOpenATerminalThatRunsTheScriptWithThePassword) {
    stubTerminal("xterm");
    // The stub folder comes first; the system folders remain because the stub starts bash by name
    // and the script needs its tools.
    EnvOverride path("PATH", bin.path() + ":/usr/bin:/bin");
    auto p = product(work.file("my workspace"));
    ASSERT_TRUE(makeDirs(folderOf(p), 0777));
    auto app = makeBuildApp();
    // Blank, quotes and dollar sign would all change if the password were pasted into a command
    // line.
    const std::string password = "pw 'Secret' $x";
    auto r = app->containerTerminal().ExecuteOpenDockerCommand(logEvent(p), password, p, "delete+enter");
    ASSERT_TRUE(r) << r.error().text();
    // The call returns when the emulator is launched, not when its command ends, so the records
    // have to be waited for.
    ASSERT_TRUE(testing::eventually([&] { return pathExists(rec + ".done"); }));

    const std::string script = joinPath(folderOf(p), "bsp_docker_container.sh");
    const std::string command =
        "/bin/bash " + shellQuote(script) + " '-t' 'delete+enter' '-w' " + shellQuote(folderOf(p));
    auto args = splitNul(readFile(rec + ".args"));
    ASSERT_EQ(args.size(), 4u);
    EXPECT_EQ(args[0], "-e");
    EXPECT_EQ(args[1], "bash");
    EXPECT_EQ(args[2], "-c");
    // The closing read keeps the window open, so the user can see how the script ended.
    EXPECT_EQ(args[3], command + "; echo \"\"; echo \"--- Session ended. Press Enter to close ---\"; read");
    EXPECT_EQ(readFile(rec + ".pw"), "set\n");
    // The folder with a blank reached the script as one word, the password in PASSWORD.
    const std::string out = readFile(rec + ".out");
    EXPECT_TRUE(contains(out, "(simulated)")) << out;
    EXPECT_FALSE(contains(out, "[ERROR]")) << out;
    EXPECT_TRUE(contains(out, "--- Session ended. Press Enter to close ---"));

    auto lines = logLines(containerLog(p));
    // Just the two launch lines: the script's own output goes to the terminal and not to this log.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[INFO] Opening terminal for Docker container entry: " + command);
    EXPECT_EQ(lines[1], "[INFO] Terminal launched successfully");
    // The emulator ends after the call has returned, so someone must still reap it. It may take a
    // moment after .done appears, hence the wait.
    EXPECT_TRUE(testing::eventually([] { return zombieChildren() == 0; }));
    expectSecretNowhere(password, {work.path(), userData.path()});
}

TEST_F(ContainerTerminal, NoEmulatorRejectsAndSaysSoInTheContainerLog) {
    // Only the empty stub folder is searched, so an emulator installed on the machine cannot be
    // found.
    EnvOverride path("PATH", bin.path());
    auto p = product();
    ASSERT_TRUE(makeDirs(folderOf(p), 0777));
    writeFile(containerLog(p), "an earlier call\n");
    auto app = makeBuildApp();
    auto r = app->containerTerminal().ExecuteOpenDockerCommand(logEvent(p), "pw", p, "enter");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              "Failed to open terminal: no terminal emulator found (tried gnome-terminal, konsole, xfce4-terminal, "
              "lxterminal, xterm)");
    auto lines = logLines(containerLog(p));
    // The earlier line is still there: an attempt to open a terminal appends to the container log.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[1].starts_with("[ERROR] Failed to open terminal: ")) << lines[1];
}

TEST_F(ContainerTerminal, BackgroundModesReturnWhenTheScriptEnds) {
    auto p = product();
    ASSERT_TRUE(makeDirs(folderOf(p), 0777));
    auto app = makeBuildApp();
    for (const std::string mode : {"delete", ""}) {
        auto r = app->containerTerminal().ExecuteOpenDockerCommand(logEvent(p), "pw", p, mode);
        ASSERT_TRUE(r) << r.error().text();
        auto lines = logLines(containerLog(p));
        ASSERT_FALSE(lines.empty());
        // No source-downloads folder: no -d.
        EXPECT_EQ(lines[0], "Execute script: /bin/bash " + joinPath(folderOf(p), "bsp_docker_container.sh") + " -t " +
                                mode + " -w " + folderOf(p));
        EXPECT_TRUE(hasLine(lines, mode == "delete" ? "removed (simulated)" : "nothing to do"));
    }
    // Makes the demo script fail. Its exit status reaches both the caller and the log.
    EnvOverride fail("TARNWICK_DEMO_FAIL", "bsp_docker_container");
    auto r = app->containerTerminal().ExecuteOpenDockerCommand(logEvent(p), "pw", p, "delete");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Error during command execution: exit status 1");
    EXPECT_TRUE(hasLine(logLines(containerLog(p)), "[Error] Error during command execution: exit status 1"));
}

TEST_F(ContainerTerminal, UnobtainableScriptIsAnError) {
    // With the service down and no script fetched before, the call fails before anything is run.
    auto app = makeBuildApp(false, /*down=*/true);
    auto r = app->containerTerminal().ExecuteOpenDockerCommand("E", "pw", product(), "delete");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Failed to fetch Azure repo directories and no local cache available.");
}

TEST_F(ContainerTerminal, ContainerScriptWorksOnARealContainer) {
    testing::DockerEngine engine;
    if (!engine.unavailable().empty()) GTEST_SKIP() << "no Docker engine here: " << engine.unavailable();
    std::string started = engine.start();
    ASSERT_EQ(started, "") << started;
    const std::string image = engine.image();
    // The engine runs: a missing test image is a fault here, not a reason to skip.
    ASSERT_FALSE(image.empty()) << "no test image: " << engine.unavailable();
    EnvOverride useImage("TARNWICK_DEMO_DOCKER_IMAGE", image);
    auto p = product();
    ASSERT_TRUE(makeDirs(folderOf(p), 0777));
    const std::string name = "tarnwick-as7-evk_yocto_v1.0.0_2gb_emmc";
    // Removes a container left by an interrupted run. The result is ignored, since usually there
    // is none.
    testing::DockerEngine::docker({"rm", "-f", name});
    // Whatever the outcome, no container of ours stays behind.
    struct RemoveContainer {
        std::string name;
        ~RemoveContainer() { testing::DockerEngine::docker({"rm", "-f", name}); }
    } removeContainer{name};
    auto listed = [&] {
        // Docker's name filter matches parts of names, so the anchors limit it to this one. The -a
        // option includes stopped containers, which a plain list would miss.
        return testing::DockerEngine::docker({"ps", "-a", "--filter", "name=^" + name + "$", "--format", "{{.Names}}"})
            .out;
    };
    auto app = makeBuildApp();
    // The empty mode creates the container when there is none; the delete run below needs it to
    // exist.
    auto r = app->containerTerminal().ExecuteOpenDockerCommand(logEvent(p), "pw", p, "");
    ASSERT_TRUE(r) << r.error().text() << readFile(containerLog(p));
    EXPECT_EQ(listed(), name + "\n");
    EXPECT_TRUE(hasLine(logLines(containerLog(p)), "[INFO] Container " + name + " created from " + image));

    r = app->containerTerminal().ExecuteOpenDockerCommand(logEvent(p), "pw", p, "delete");
    ASSERT_TRUE(r) << r.error().text() << readFile(containerLog(p));
    EXPECT_EQ(listed(), "");
    auto lines = logLines(containerLog(p));
    EXPECT_TRUE(hasLine(lines, "[SUCCESS] Container " + name + " removed"));
    EXPECT_TRUE(hasLine(lines, "[INFO] No container " + name));
}

TEST_F(ContainerTerminal, AssistantPromptAndTerminal) {
    stubTerminal("gnome-terminal");
    // Succeeds only for --version, which is how the prompt is detected; started in any other way
    // it exits with 1.
    writeFile(bin.file("gemini"), "#!/bin/sh\n[ \"$1\" = --version ] && exit 0\nexit 1\n");
    TempDir dir;
    auto app = makeBuildApp();
    {
        // Neither the prompt nor an emulator can be found here. The block ends the override before
        // the next one is set.
        EnvOverride path("PATH", "/nonexistent");
        EXPECT_FALSE(app->containerTerminal().SimpleDetectionGeminiCLI(""));
        auto r = app->containerTerminal().OpenTerminal(dir.path());
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().text().starts_with("error running terminal: ")) << r.error().text();
    }
    ::chmod(bin.file("gemini").c_str(), 0755);
    EnvOverride path("PATH", bin.path() + ":/usr/bin:/bin");
    EXPECT_TRUE(app->containerTerminal().SimpleDetectionGeminiCLI(""));
    Status s = app->containerTerminal().OpenTerminal(dir.path());
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ(readFile(dir.file("GEMINI.md")), kGeminiMarkdown);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("GEMINI.md").c_str(), &st), 0);
    // Masks out the allowed bits, so a stricter mode passes and a wider one fails: 0600 leaves 0,
    // while 0664 leaves 020.
    EXPECT_EQ(st.st_mode & 0777 & ~0644, 0u);
    // There is no wait here, so the test depends on OpenTerminal returning only after the emulator
    // has written its arguments.
    auto args = splitNul(readFile(rec + ".args"));
    ASSERT_EQ(args.size(), 4u);
    EXPECT_EQ(args[0], "--");
    // The semicolon starts the shell whatever gemini returns, so the window outlives the prompt.
    EXPECT_EQ(args[3], "cd " + shellQuote(dir.path()) + " && gemini; exec bash");
    EXPECT_TRUE(hasLine(shell->infoLines(), "linux"));
}

TEST(ScriptArguments, ContainerFlagsAsSeparateArgumentsAnEmptyModeKept) {
    using Args = std::vector<std::string>;
    EXPECT_EQ(scripts::dockerContainerArgs("/w/img", "delete", "/w/img", ""),
              (Args{"/w/img/bsp_docker_container.sh", "-t", "delete", "-w", "/w/img"}));
    // The empty mode stays as an argument of its own; if it were dropped, -t would take "-w" as
    // its value. The -d pair is added only when a downloads folder is given.
    EXPECT_EQ(scripts::dockerContainerArgs("/w/img", "", "/w/img", "/dl"),
              (Args{"/w/img/bsp_docker_container.sh", "-t", "", "-w", "/w/img", "-d", "/dl"}));
}

}  // namespace
}  // namespace tarnwick
