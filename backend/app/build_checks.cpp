#include "app/build_checks.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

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

DockerProbe probeDocker(const std::string& password, std::vector<std::shared_ptr<JobContext>> stopWhen,
                        std::chrono::steady_clock::duration limit) {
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
    auto overdue = newJobContext();
    auto ended = newJobContext();
    stop.when.push_back(overdue);
    // Joined before the probe returns, whichever way it ends.
    std::jthread limiter([overdue, ended, limit] {
        if (!ended->waitFor(limit)) overdue->raise();
    });
    auto run = runCombinedOutput(options, stop);
    ended->raise();
    limiter.join();
    if (overdue->raised()) {
        probe.error =
            "no answer within " + std::to_string(std::chrono::ceil<std::chrono::seconds>(limit).count()) + " s";
        if (run) probe.output = run.value().output;
        return probe;
    }
    if (!run) {
        probe.error = run.error().text();
        return probe;
    }
    probe.output = run.value().output;
    probe.ok = run.value().exit.success();
    probe.settled = !run.value().stopped && run.value().exit.exited;
    if (!probe.ok) probe.error = run.value().exit.text();
    return probe;
}

FileStamp stampOf(const std::string& path) {
    FileStamp stamp;
    stamp.path = path;
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return stamp;
    constexpr std::int64_t kNs = 1000000000;
    stamp.present = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.mode = st.st_mode;
    stamp.size = static_cast<std::uint64_t>(st.st_size);
    stamp.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * kNs + st.st_mtim.tv_nsec;
    stamp.ctimeNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * kNs + st.st_ctim.tv_nsec;
    return stamp;
}

DockerProbeFingerprint dockerProbeFingerprint() {
    DockerProbeFingerprint fp;
    // The shell finds sudo on our PATH and hands it the same PATH; a program
    // newly put in front, removed or rewritten in place changes its stamp.
    for (const char* program : {"sudo", "docker"}) {
        auto found = lookPath(program);
        fp.files.push_back(found ? stampOf(found.value()) : FileStamp{});
    }
    const char* host = std::getenv("DOCKER_HOST");
    fp.dockerHost = host ? host : "";
    constexpr std::string_view kUnix = "unix://";
    if (fp.dockerHost.starts_with(kUnix)) {
        fp.files.push_back(stampOf(fp.dockerHost.substr(kUnix.size())));
    } else if (fp.dockerHost.empty()) {
        // An engine's start makes its socket anew, its clean stop removes it.
        fp.files.push_back(stampOf("/var/run/docker.sock"));
        fp.files.push_back(stampOf("/run/docker.sock"));
    }
    // Who may run what through sudo, and who is in the docker group. A drop-in
    // added or removed under sudoers.d changes the folder's times.
    for (const char* file : {"/etc/sudoers", "/etc/sudoers.d", "/etc/group"}) fp.files.push_back(stampOf(file));
    return fp;
}

bool DockerCardAnswer::Question::operator==(const Question& o) const {
    return digested && o.digested && CRYPTO_memcmp(password.data(), o.password.data(), password.size()) == 0 &&
           fingerprint == o.fingerprint;
}

DockerCardAnswer::DockerCardAnswer(Clock::duration maxAge, std::function<Clock::time_point()> now,
                                   Clock::duration probeLimit)
    : maxAge_(maxAge), now_(std::move(now)), probeLimit_(probeLimit) {
    // The key makes the kept digest useless for guessing the password elsewhere.
    std::random_device rd;
    for (auto& b : key_) b = static_cast<unsigned char>(rd());
}

DockerCardAnswer::Question DockerCardAnswer::questionFor(const std::string& password) const {
    Question q;
    unsigned int length = 0;
    // Without a digest the question matches no other: it is never answered
    // from what was kept.
    q.digested = HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
                      reinterpret_cast<const unsigned char*>(password.data()), password.size(), q.password.data(),
                      &length) != nullptr &&
                 length == q.password.size();
    q.fingerprint = dockerProbeFingerprint();
    return q;
}

DockerCardAnswer::Answer DockerCardAnswer::keep(const Question& question, Clock::time_point ranAt,
                                                const DockerProbe& probe) {
    Answer answer{probe.ok, dockerProbeWord(probe)};
    if (!probe.settled) return answer;  // a refused, stopped or killed probe says nothing about the host
    std::lock_guard lock(mu_);
    if (!last_ || last_->ranAt <= ranAt) last_ = Kept{question, ranAt, answer};  // else a later probe answered
    return answer;
}

DockerCardAnswer::Answer DockerCardAnswer::answer(const std::string& password,
                                                  const std::vector<std::shared_ptr<JobContext>>& stopWhen) {
    for (const auto& s : stopWhen) {
        if (s && s->raised()) {
            DockerProbe refused = probeDocker(password, stopWhen, probeLimit_);
            return {refused.ok, dockerProbeWord(refused)};
        }
    }
    // Taken before the probe runs: a change while it runs shows on the next call.
    Question question = questionFor(password);
    const Clock::time_point asked = now_();
    std::unique_lock lock(mu_);
    if (last_ && last_->question == question && asked - last_->ranAt < maxAge_) return last_->answer;
    if (flight_ && flight_->question == question) {
        auto flight = flight_;
        ++waiting_;
        landed_.wait(lock, [&] { return flight->done; });
        --waiting_;
        return flight->answer;
    }
    auto flight = std::make_shared<Flight>();
    flight->question = question;
    flight_ = flight;
    lock.unlock();
    // However the probe ends, those waiting on it are released.
    struct Land {
        DockerCardAnswer& card;
        const std::shared_ptr<Flight>& flight;
        ~Land() {
            {
                std::lock_guard lock(card.mu_);
                flight->done = true;
                if (card.flight_ == flight) card.flight_.reset();
            }
            card.landed_.notify_all();
        }
    } land{*this, flight};
    Answer answer = keep(question, asked, probeDocker(password, stopWhen, probeLimit_));
    {
        std::lock_guard guard(mu_);
        flight->answer = answer;
    }
    return answer;
}

DockerProbe DockerCardAnswer::probe(const std::string& password, std::vector<std::shared_ptr<JobContext>> stopWhen) {
    Question question = questionFor(password);
    const Clock::time_point asked = now_();
    DockerProbe probe = probeDocker(password, std::move(stopWhen), probeLimit_);
    keep(question, asked, probe);
    return probe;
}

size_t DockerCardAnswer::waiting() const {
    std::lock_guard lock(mu_);
    return waiting_;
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
        DockerProbe probe = dockerCard_.probe(password, {context, cancel_.windowClosed()});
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
    return dockerCard_.answer(password, {cancel_.windowClosed()}).ok;
}

std::string BuildCheckService::DockerEngineState(const std::string& password) const {
    return dockerCard_.answer(password, {cancel_.windowClosed()}).word;
}

}  // namespace tarnwick
