#include "app/build_checks.h"

#include <chrono>

#include "app/repository.h"
#include "app/script_job.h"
#include "app/scripts.h"
#include "log_stream/child.h"
#include "log_stream/job_runner.h"
#include "log_stream/log_stream.h"
#include "log_stream/output.h"
#include "utilities/app_log.h"
#include "utilities/files.h"
#include "utilities/json.h"
#include "utilities/paths.h"

namespace tarnwick {

std::vector<std::string> scripts::hostCapabilityDetectionArgs(const std::string& dir, const std::string& imageFolder,
                                                              const std::string& manifest) {
    return scriptArgs(dir, kHostCapabilityDetection, {{"-w", imageFolder}, {"-m", manifest}});
}

namespace {

constexpr std::chrono::seconds kDockerRetry{3};
// The probe's whole command text: nothing of the user's ever goes into it. With
// no password given, sudo is not asked to authenticate at all: the dashboard
// probes every 3 s without one, and an empty line on standard input would be a
// failed attempt each time (a line in the system's authentication log, and a
// lock-out of the account where failed attempts are counted). Without a
// password the probe succeeds exactly where sudo needs none for Docker.
constexpr const char* kDockerProbeCommand = "sudo -S docker ps";
constexpr const char* kDockerProbeWithoutPasswordCommand = "sudo -n docker ps";

}  // namespace

std::string BuildDetectionResult::toJSON() const {
    return "{\"result\":" + std::to_string(Result) + ",\"info\":" + jsonQuote(Info) +
           ",\"warning\":" + jsonQuote(Warning) + ",\"error\":" + jsonQuote(Error) + "}";
}

void classifyHostCheckLine(BuildDetectionResult& r, std::string_view piece) {
    if (piece.find("[INFO]") != std::string_view::npos) r.Info.append(piece).push_back('\n');
    if (piece.find("[WARNING]") != std::string_view::npos) {
        r.Warning.append(piece).push_back('\n');
        r.Result = std::max(r.Result, 1);
    }
    if (piece.find("[ERROR]") != std::string_view::npos) {
        r.Error.append(piece).push_back('\n');
        r.Result = 2;
    }
}

DockerProbe probeDocker(const std::string& password, std::vector<std::shared_ptr<JobContext>> stopWhen) {
    DockerProbe probe;
    auto env = childEnvironment({});
    if (!env) {
        probe.error = env.error().text();
        return probe;
    }
    ChildOptions options;
    options.program = scripts::kShell;
    options.environment = env.value();
    if (password.empty()) {
        options.args = {"-c", kDockerProbeWithoutPasswordCommand};
    } else {
        options.args = {"-c", kDockerProbeCommand};
        options.stdinText = password + "\n";
    }
    CombinedOutputStop stop;
    stop.when = std::move(stopWhen);
    auto run = runCombinedOutput(options, stop);
    if (!run) {
        probe.error = run.error().text();
        return probe;
    }
    probe.output = run.value().output;
    probe.ok = run.value().exit.success();
    if (!probe.ok) probe.error = run.value().exit.text();
    return probe;
}

std::string dockerProbeWord(const DockerProbe& probe) {
    if (probe.ok) return kDockerInstalled;
    if (probe.output.find("command not found") != std::string::npos) return kDockerNotFound;
    // The client's own reason, as the user would read it in a terminal.
    constexpr std::string_view kEngineDown = "Cannot connect to the Docker daemon";
    if (size_t at = probe.output.find(kEngineDown); at != std::string::npos) {
        size_t start = probe.output.rfind('\n', at);
        start = start == std::string::npos ? 0 : start + 1;
        std::string_view line = std::string_view(probe.output).substr(start);
        line = trimSpace(line.substr(0, line.find('\n')));
        return std::string(kDockerNotRunning) + ": " + std::string(line);
    }
    return kDockerCommandError;
}

std::string BuildCheckService::BuildDetection(const std::string& logEvent, const ProductInfo& product) const {
    BuildDetectionResult result;
    auto folderPath = buildFolderPath(product);
    if (!folderPath) {
        result.Result = 2;
        result.Error = folderPath.error().text();
        return result.toJSON();
    }
    const std::string& folder = folderPath.value();
    const std::string logPath = joinPath(folder, product.BuildFolder + ".log");
    if (Status s = makeDirs(folder, 0777); !s) ctx_.shell()->logError(s.error().text());
    // The build appends to this log, so a build's log begins with its host check.
    if (Status s = writeWholeFile(logPath, "", 0777); !s) ctx_.shell()->logError(s.error().text());

    const std::string script = scripts::kHostCapabilityDetection;
    if (Status s = fetchProductScript(ctx_, repository_, product, folder, script); !s) {
        result.Result = 1;
        result.Error = "Download host_capability_detection.sh script failed";
        return result.toJSON();
    }
    // The exit status is not used: the markers decide. A script still running
    // when the window closes is stopped with its group.
    const std::string output = runDetectionScript(
        scripts::hostCapabilityDetectionArgs(folder, folder, product.ManifestXML), folder, cancel_.windowClosed());
    const auto shell = ctx_.shell();
    size_t start = 0;
    for (;;) {
        size_t end = output.find('\n', start);
        std::string_view piece =
            std::string_view(output).substr(start, end == std::string::npos ? std::string::npos : end - start);
        writeLog(shell, logEvent, logPath, piece);
        classifyHostCheckLine(result, piece);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return result.toJSON();
}

bool BuildCheckService::DockerDetection(const std::string& event, const std::string& password) const {
    auto context = cancel_.claimCancelSlot(CancelSlot::DockerDetection);
    while (!context->raised()) {
        // A cancel or the window's closing stops a probe that hangs (sudo or
        // the engine not answering), not only the wait between two probes.
        DockerProbe probe = probeDocker(password, {context, cancel_.windowClosed()});
        const auto shell = ctx_.shell();
        if (!probe.ok && (context->raised() || cancel_.windowClosed()->raised())) break;  // cut short: no word
        if (probe.ok) {
            shell->emit(event, kDockerInstalled);
            context->raise();
            return true;
        }
        shell->emit(event, dockerProbeWord(probe));
        shell->logInfo("Error executing command: " + probe.error + "\nOutput: " + probe.output + "\n");
        context->waitFor(kDockerRetry);
    }
    return true;
}

bool BuildCheckService::SimpleDetectionDocker(const std::string& password) const {
    return probeDocker(password, {cancel_.windowClosed()}).ok;
}

std::string BuildCheckService::DockerEngineState(const std::string& password) const {
    return dockerProbeWord(probeDocker(password, {cancel_.windowClosed()}));
}

}  // namespace tarnwick
