/*
 * Exercises reading, saving and defaulting of a product's module selection. Some tests pass text
 * straight to the path-line parser, the JSON formatter and the argument builder; the fixture tests
 * drive the same steps through an App. A defaults call runs a shell script from the product's
 * folder, takes the last folder it prints and returns the JSON file found there. A script that
 * fails or is stopped shows up as output with no path line, so those tests expect the parser's own
 * error.
 */
#include "app/modules.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <future>

#include "app/build_fixture.h"
#include "bindings/operations.h"
#include "utilities/files.h"

namespace tarnwick {
namespace {

using testing::readFile;
using testing::writeFile;

TEST(KernelDefaultFolder, ReadsTheLastPathLine) {
    // When several path lines appear the last wins, so the first case gives "/b". The prefix must
    // start the line, which is why the indented case finds nothing. Trailing spaces and carriage
    // returns are dropped but inner spaces stay: "/w/k d  \r\n" gives "/w/k d".
    struct Case {
        std::string output;
        std::string folder;  // "" : no path line
    } cases[] = {
        {"[PATH] The kernel-default.json file at: /a\n[PATH] The kernel-default.json file at: /b\n", "/b"},
        {"[INFO] x\r\n[PATH] The kernel-default.json file at: /w/k d  \r\n", "/w/k d"},
        {"[PATH] The kernel-default.json file at: /c\r", "/c"},
        {"[PATH] The kernel-default.json file at: /end", "/end"},
        {"  [PATH] The kernel-default.json file at: /indented\n", ""},
        {"[ERROR] nothing\n", ""},
    };
    for (const auto& c : cases) {
        auto r = kernelDefaultFolder(c.output);
        if (c.folder.empty()) {
            ASSERT_FALSE(r) << c.output;
            EXPECT_EQ(r.error().text(), "Prefix not found");
        } else {
            ASSERT_TRUE(r) << c.output;
            EXPECT_EQ(r.value(), c.folder);
        }
    }
}

TEST(FormatModularSelection, KeepsKeyOrderIndentsAndEscapes) {
    auto r = formatModularSelection(
        R"({"Zeta":{"m2":{"enabled":"1","dependencies":[]},"a1":{"enabled":"0","dependencies":["x"],"d":"<&>"}},"Alpha":{}})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r.value(),
              "{\n"
              "  \"Zeta\": {\n"
              "    \"m2\": {\n"
              "      \"enabled\": \"1\",\n"
              "      \"dependencies\": []\n"
              "    },\n"
              "    \"a1\": {\n"
              "      \"enabled\": \"0\",\n"
              "      \"dependencies\": [\n"
              "        \"x\"\n"
              "      ],\n"
              "      \"d\": \"\\u003c\\u0026\\u003e\"\n"
              "    }\n"
              "  },\n"
              "  \"Alpha\": {}\n"
              "}");
    // The text ends where a value is due. Only the prefix of the message is compared, since the
    // rest depends on the parser.
    auto bad = formatModularSelection("{\"a\": ");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().text().starts_with("Parse JSON failure: ")) << bad.error().text();
}

struct Modules : testing::BuildFixture {};

TEST_F(Modules, SavedSelectionReadsBackInItsOrder) {
    auto app = makeBuildApp();
    auto p = product();
    // Nothing has been saved for this product yet, so the read must fail rather than return an
    // empty selection.
    auto before = app->modules().GetModularSetting(p);
    ASSERT_FALSE(before);
    EXPECT_TRUE(before.error().text().starts_with("Error reading file: ")) << before.error().text();

    auto saved = app->modules().SaveModularSetting(R"({"b":{"z":1,"a":2},"a":[3]})", p);
    ASSERT_TRUE(saved) << saved.error().text();
    auto back = app->modules().GetModularSetting(p);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(back.value(), "{\n  \"b\": {\n    \"z\": 1,\n    \"a\": 2\n  },\n  \"a\": [\n    3\n  ]\n}");

    // Text that is not JSON saves nothing.
    EXPECT_FALSE(app->modules().SaveModularSetting("not json", p));
    // Comparing with the earlier read shows that the failed save left the stored selection as it
    // was.
    EXPECT_EQ(app->modules().GetModularSetting(p).value(), back.value());
}

TEST_F(Modules, DefaultsComeFromTheProductsScript) {
    auto app = makeBuildApp();
    auto p = product();
    auto r = app->modules().GetDefaultModularSetting(p);
    ASSERT_TRUE(r) << r.error().text();
    // The script reports a folder below the product's own, and the file there must come back byte
    // for byte, without reformatting.
    const std::string dir = joinPath(folderOf(p), "kernel_defaults/as7_evk_kirkstone_2g");
    EXPECT_EQ(r.value(), readFile(joinPath(dir, "kernel-default.json")));
    EXPECT_TRUE(testing::contains(r.value(), "\"Networking\""));
    EXPECT_TRUE(hasLine(shell->infoLines(), "buildFolderPath: " + folderOf(p)));
}

TEST_F(Modules, LocalModeRunsTheExistingCopyWithoutARequest) {
    auto p = product();
    const std::string folder = folderOf(p);
    ASSERT_TRUE(makeDirs(folder, 0777));
    writeFile(joinPath(folder, "kernel-default.json"), "{\"local\": true}");
    // The script prints its working directory, so the test passes only if it runs inside the
    // product's folder. The space and carriage return after the path must be trimmed before the
    // file name is joined on.
    writeFile(joinPath(folder, "modular_kernel_default_json.sh"),
              "printf '[PATH] The kernel-default.json file at: %s \\r\\n' \"$PWD\"\n");
    auto app = makeBuildApp(/*local=*/true);
    // Clears the recorded requests after the app is built, so the last check covers the defaults
    // call alone.
    demo.post("/_control/reset", {{"requests", true}});
    auto r = app->modules().GetDefaultModularSetting(p);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r.value(), "{\"local\": true}");
    EXPECT_TRUE(demo.requests("modular_kernel_default_json").empty());
}

TEST_F(Modules, UnreachableServiceWithoutACopyIsAnError) {
    auto app = makeBuildApp(false, /*down=*/true);
    auto r = app->modules().GetDefaultModularSetting(product());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("failed to download azure files: ")) << r.error().text();
}

TEST_F(Modules, ScriptWithoutAPathLineIsPrefixNotFound) {
    auto p = product();
    ASSERT_TRUE(makeDirs(folderOf(p), 0777));
    // The exit status 3 does not choose the error; the missing path line does. The output must
    // still reach the info log.
    writeFile(joinPath(folderOf(p), "modular_kernel_default_json.sh"), "echo '[ERROR] no defaults'; exit 3\n");
    auto app = makeBuildApp(/*local=*/true);
    auto r = app->modules().GetDefaultModularSetting(p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Prefix not found");
    EXPECT_TRUE(hasLine(shell->infoLines(), "[ERROR] no defaults"));
}

// Closing the window stops a defaults script that would run on: the page's
// call returns instead of holding its thread and the script past the shutdown.
TEST_F(Modules, AScriptStillRunningWhenTheWindowClosesIsStopped) {
    auto p = product();
    ASSERT_TRUE(makeDirs(folderOf(p), 0777));
    const std::string started = joinPath(folderOf(p), "started");
    // The process id is written to a side file and then renamed, so once "started" exists it holds
    // the whole number. exec keeps that id for the sleep, which makes it the right process to
    // kill.
    writeFile(joinPath(folderOf(p), "modular_kernel_default_json.sh"),
              "echo '[INFO] reading the manifest'\necho $$ > '" + started + ".part'\nmv '" + started + ".part' '" +
                  started + "'\nexec sleep 600\n");
    auto app = makeBuildApp(/*local=*/true);
    // The call blocks while the script runs, so it needs its own thread for the test to close the
    // window meanwhile.
    auto call = std::async(std::launch::async, [&] { return app->modules().GetDefaultModularSetting(p); });
    ASSERT_TRUE(testing::eventually([&] { return pathExists(started); }));
    app->cancel().windowHasClosed();  // what the shutdown hook does
    // Two minutes is well short of the 600-second sleep, so a script that simply ran out cannot
    // pass for a stopped one. On failure the future's destructor would wait for the call, hence
    // the kill first.
    if (call.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
        ::kill(std::stoi(readFile(started)), SIGKILL);  // lets the failed test end
        FAIL() << "the script was not stopped";
    }
    auto r = call.get();
    // The script had printed only an [INFO] line when it was stopped, so the parser finds no path.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Prefix not found");
}

// Runs `fn` on a thread with a stack of `bytes`, the least a page call's thread
// may get (2 MB, the default when the stack limit is unlimited).
void onThreadWithStack(std::size_t bytes, const std::function<void()>& fn) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
    pthread_t thread;
    auto body = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    // The thread receives only the address of fn, which stays valid because the join below comes
    // before this function returns.
    ASSERT_EQ(pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&fn)), 0);
    pthread_attr_destroy(&attr);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

TEST_F(Modules, ASelectionNestedTooDeepIsRefusedAndTheProgramGoesOn) {
    auto app = makeBuildApp();
    auto p = product();
    const auto productJson = productInfoToJson(p);
    ASSERT_TRUE(app->modules().SaveModularSetting(R"({"kept":{}})", p));
    // Kept in its formatted form, as the baseline that each refused save must leave in place.
    const std::string kept = app->modules().GetModularSetting(p).value();

    // Depth 2 gives [[1]] for arrays and {"a":{"a":1}} for objects.
    auto nested = [](std::size_t depth, bool objects) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i) text += objects ? "{\"a\":" : "[";
        text += "1";
        for (std::size_t i = 0; i < depth; ++i) text += objects ? "}" : "]";
        return text;
    };
    // Depth 1000 is the last accepted and 1001 the first refused. The much deeper texts would
    // exhaust a small stack if they were parsed by unbounded recursion.
    struct Case {
        std::size_t depth;
        bool objects;
        bool saved;
    } cases[] = {
        {1000, false, true},    {1000, true, true},      {1001, false, false},
        {100000, false, false}, {1000000, false, false}, {1000000, true, false},
    };
    for (const auto& c : cases) {
        const std::string text = nested(c.depth, c.objects);
        // Starts as an error, so a thread that never ran cannot look like a successful save.
        Result<nlohmann::json> answer = Error("not run");
        onThreadWithStack(std::size_t{2} << 20, [&] {
            answer = bindings::dispatch(*app, "SaveModularSetting", {text, productJson});
        });
        if (c.saved) {
            ASSERT_TRUE(answer) << c.depth << ": " << answer.error().text();
            // Compared as parsed values, because saving reindents the text.
            auto back = nlohmann::json::parse(app->modules().GetModularSetting(p).value());
            EXPECT_EQ(back, nlohmann::json::parse(text)) << c.depth;
        } else {
            ASSERT_FALSE(answer) << c.depth;
            EXPECT_EQ(answer.error().text(), "Parse JSON failure: nested deeper than 1000 levels") << c.depth;
            EXPECT_EQ(app->modules().GetModularSetting(p).value(), kept) << c.depth;
        }
        if (c.saved) {
            // Puts the baseline back, since the next refused case compares the stored text with
            // it.
            ASSERT_TRUE(app->modules().SaveModularSetting(R"({"kept":{}})", p));
        }
    }
    EXPECT_EQ(app->modules().GetModularSetting(p).value(), kept);
}

TEST_F(Modules, ASelectionFilePlantedAsALinkIsNeitherWrittenNorRead) {
    auto app = makeBuildApp();
    auto p = product();
    const std::string folder = folderOf(p);
    std::filesystem::create_directories(folder);
    testing::TempDir elsewhere;
    writeFile(elsewhere.file("target.txt"), "not the program's");
    const std::string modular = folder + "/modular.json";
    // The link sits exactly where the selection is stored, so following it would overwrite or
    // reveal the target.
    std::filesystem::create_symlink(elsewhere.file("target.txt"), modular);

    auto saved = app->modules().SaveModularSetting(R"({"a":{}})", p);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text(), "Write file failure: open " + modular + ": a symbolic link, refused");
    auto read = app->modules().GetModularSetting(p);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text(), "Error reading file: open " + modular + ": a symbolic link, refused");
    EXPECT_EQ(readFile(elsewhere.file("target.txt")), "not the program's");
}

TEST(ScriptArguments, ModuleDefaultsFlagsAsSeparateArguments) {
    using Args = std::vector<std::string>;
    // The flag and its value must be separate entries; "-m m.xml" as one entry would reach the
    // script as a single argument.
    EXPECT_EQ(scripts::modularKernelDefaultArgs("/w", "m.xml"),
              (Args{"/w/modular_kernel_default_json.sh", "-m", "m.xml"}));
}

}  // namespace
}  // namespace tarnwick
