#include "app/container_terminal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "app/repository.h"
#include "app/script_job.h"
#include "app/scripts.h"
#include "log_stream/child.h"
#include "log_stream/job_runner.h"
#include "log_stream/log_stream.h"
#include "utilities/app_log.h"
#include "utilities/diagnostics.h"
#include "utilities/files.h"
#include "utilities/paths.h"

namespace tarnwick {

std::vector<std::string> scripts::dockerContainerArgs(const std::string& dir, const std::string& mode,
                                                      const std::string& imageFolder, const std::string& downloadsDir) {
    return scriptArgs(dir, kDockerContainer, {{"-t", mode}, {"-w", imageFolder}, {"-d", downloadsDir, kOmitEmpty}});
}

namespace {

// Begins with a semicolon, not "&&", so the closing message and the wait for Enter follow a failed
// command too. The final read keeps bash alive; without it the window could close before an error
// is seen.
constexpr const char* kSessionTail = "; echo \"\"; echo \"--- Session ended. Press Enter to close ---\"; read";

}  // namespace

// Single quotes switch off expansion in the shell, so only the single quote itself needs care. An
// empty word becomes '' and so still counts as an argument.
std::string shellQuote(const std::string& word) {
    std::string out = "'";
    for (char c : word) {
        // A single quote can't be escaped inside single quotes, so the string is closed, an
        // escaped quote is added and the string is opened again: it's becomes 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// The command is read by bash as shell text, so callers must quote its words beforehand. Success
// means only that the emulator was started; the command's own exit status never comes back here.
Status launchTerminalWithCommand(const std::string& command, const std::string& workDir,
                                 const std::vector<std::string>& environment) {
    const std::string text = command + kSessionTail;
    struct Emulator {
        const char* program;
        std::vector<std::string> args;
    };
    // Order is preference. Each entry passes the whole text as one argument after "-c", so bash
    // parses it rather than the emulator's argument list. The last two entries carry no directory
    // flag and depend on the working directory set for the child.
    const std::vector<Emulator> emulators = {
        {"gnome-terminal", {"--working-directory=" + workDir, "--", "bash", "-c", text}},
        {"konsole", {"--workdir", workDir, "-e", "bash", "-c", text}},
        {"xfce4-terminal", {"--working-directory=" + workDir, "-e", "bash", "-c", text}},
        {"lxterminal", {"--working-directory=" + workDir, "-e", "bash", "-c", text}},
        {"xterm", {"-e", "bash", "-c", text}},
        {"x-terminal-emulator", {"-e", "bash", "-c", text}},
    };
    for (const auto& e : emulators) {
        // An emulator that isn't found is skipped, but the first one found settles the outcome: if
        // starting it fails, that error is returned and no later entry is tried.
        auto found = lookPath(e.program, &environment);
        if (!found) continue;
        ChildOptions options;
        options.program = found.value();
        options.args = e.args;
        options.workDir = workDir;
        options.environment = environment;
        // In a session of its own, not waited for, reaped when it ends.
        return ChildProcess::startDetached(std::move(options));
    }
    return Error("no terminal emulator found (tried gnome-terminal, konsole, xfce4-terminal, lxterminal, xterm)");
}

Result<bool> ContainerTerminalService::ExecuteOpenDockerCommand(const std::string& logEvent,
                                                                const std::string& password, const ProductInfo& product,
                                                                const std::string& mode) const {
    const auto shell = ctx_.shell();
    auto folderPath = buildFolderPath(product);
    if (!folderPath) return folderPath.error();
    const std::string& folder = folderPath.value();
    const std::string logPath = joinPath(folder, product.BuildFolder + "_docker.log");
    if (Status s = writeWholeFile(logPath, "", 0777); !s) shell->logError(s.error().text());

    const std::string script = scripts::kDockerContainer;
    shell->logInfo("filePath: " + joinPath(folder, script));
    if (Status s = fetchProductScript(ctx_, repository_, product, folder, script); !s) {
        if (ctx_.local()) return Error("Failed to fetch Azure repo directories.");
        return Error("Failed to fetch Azure repo directories and no local cache available.");
    }
    const auto words = scripts::dockerContainerArgs(folder, mode, folder, product.YoctoDownloadsPath);
    // The password goes only into the environment of the child started for the script.
    auto env = childEnvironment({{"PASSWORD", password}});
    if (!env) return Error("Set environment variable failed.");

    if (mode.find("enter") != std::string::npos) {
        std::string command = scripts::kShell;
        for (const auto& w : words) {
            command += ' ';
            command += shellQuote(w);
        }
        writeLog(shell, logEvent, logPath, "[INFO] Opening terminal for Docker container entry: " + command);
        if (Status s = launchTerminalWithCommand(command, folder, env.value()); !s) {
            writeLog(shell, logEvent, logPath, "[ERROR] Failed to open terminal: " + s.error().text());
            return s.error().wrap("Failed to open terminal");
        }
        writeLog(shell, logEvent, logPath, "[INFO] Terminal launched successfully");
        return true;
    }

    ScriptJob<NoRecord> job;
    job.place = {shell, folder, logPath, logEvent, ""};
    job.environment = std::move(env).value();
    job.args = words;
    job.echo = true;
    job.logFailedExit = false;
    job.failures.stopped = "Failed to start command.";
    return runScriptJob(job);
}

bool writeGeminiMarkdown(const std::string& path) {
    if (Status s = replaceOwnFile(path, kGeminiMarkdown, 0644); !s) {
        diagnostics::debug("寫入檔案失敗: " + s.error().text());
        return false;
    }
    diagnostics::debug("成功寫入 GEMINI.md 到: " + path);
    return true;
}

// The prompt file is written before the terminal starts, so it is in place when the assistant is
// launched in that folder. A failed write does not stop the terminal from opening.
Status ContainerTerminalService::OpenTerminal(const std::string& dir) const {
    writeGeminiMarkdown(joinPath(dir, "GEMINI.md"));
    ctx_.shell()->logInfo("linux");
    auto env = childEnvironment({});
    if (!env) return env.error().wrap("error running terminal");
    auto program = lookPath("gnome-terminal", &env.value());
    if (!program) return program.error().wrap("error running terminal");
    ChildOptions options;
    options.program = program.value();
    // The assistant runs only if the change of directory works, while "exec bash" follows in
    // either case and leaves a usable shell in the window. For /tmp/it's the text begins cd
    // '/tmp/it'\''s' && gemini.
    options.args = {"--", "bash", "-c", "cd " + shellQuote(dir) + " && gemini; exec bash"};
    options.environment = env.value();
    auto child = ChildProcess::start(options);
    if (!child) return child.error().wrap("error running terminal");
    // The launcher returns once the window is open.
    ChildExit exit = child.value()->wait();
    if (!exit.success()) return Error("error running terminal: " + exit.text());
    return {};
}

// Finding the program is not enough: it must also run with "--version" and exit successfully.
// Every failure on the way gives plain false, and the call blocks until the child exits.
bool ContainerTerminalService::SimpleDetectionGeminiCLI(const std::string&) const {
    auto env = childEnvironment({});
    if (!env) return false;
    auto program = lookPath("gemini", &env.value());
    if (!program) return false;
    ChildOptions options;
    options.program = program.value();
    options.args = {"--version"};
    options.environment = env.value();
    auto child = ChildProcess::start(options);
    if (!child) return false;
    return child.value()->wait().success();
}

}  // namespace tarnwick
