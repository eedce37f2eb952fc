#pragma once
// Checks before a build: whether Docker can be used through sudo, and whether
// the host meets the product's build requirements as the product's host
// capability script judges them.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/cancel.h"
#include "app/context.h"
#include "app/product.h"

namespace tarnwick {

class RepositoryService;

namespace scripts {

inline constexpr const char* kHostCapabilityDetection = "host_capability_detection.sh";

// `dir` is the folder that holds the script.
std::vector<std::string> hostCapabilityDetectionArgs(const std::string& dir, const std::string& imageFolder,
                                                     const std::string& manifest);

}  // namespace scripts

inline constexpr const char* kDockerInstalled = "docker installed";
inline constexpr const char* kDockerNotFound = "docker not found";
inline constexpr const char* kDockerCommandError = "command error";
// Followed by ": " and the engine's own line, e.g. "Cannot connect to the Docker daemon at ...".
inline constexpr const char* kDockerNotRunning = "docker not running";

struct BuildDetectionResult {
    int Result = 0;  // 0 fit, 1 warnings, 2 errors
    std::string Info;
    std::string Warning;
    std::string Error;
    // {"result":…,"info":…,"warning":…,"error":…}
    std::string toJSON() const;
};

// Adds one output piece to the result: to every field whose marker it holds;
// the result only ever goes up.
void classifyHostCheckLine(BuildDetectionResult& r, std::string_view piece);

struct DockerProbe {
    bool ok = false;
    std::string output;
    std::string error;  // the failed end or start, as text
    // The client ran and ended by itself with an exit status: its answer tells
    // something about the host. Not so for a probe refused or failed at its
    // start, stopped by its caller or the window's closing, or killed by a signal.
    bool settled = false;
};
// An engine that hangs (a wedged daemon, a full disk under it) keeps its
// client waiting for ever: the card would show its last answer for as long,
// and the build page's wait would send no word. A probe past this limit is
// stopped and reads as a command error.
inline constexpr std::chrono::seconds kDockerProbeLimit{20};
// `sudo -S docker ps` with the password on standard input only; the command
// text is fixed. Any of `stopWhen` raised, or the probe running past `limit`,
// stops the probe's process group.
DockerProbe probeDocker(const std::string& password, std::vector<std::shared_ptr<JobContext>> stopWhen = {},
                        std::chrono::steady_clock::duration limit = kDockerProbeLimit);
// The word a probe gives the page: kDockerInstalled, kDockerNotFound when the
// output says a command was not found, kDockerNotRunning with the client's line
// when the client is there and the engine does not answer, else
// kDockerCommandError.
std::string dockerProbeWord(const DockerProbe& probe);

// One file as stat sees it: its identity and change times, or its absence.
struct FileStamp {
    std::string path;  // "" for a program not found on PATH
    bool present = false;
    std::uint64_t device = 0, inode = 0, mode = 0, size = 0;
    std::int64_t mtimeNs = 0, ctimeNs = 0;
    bool operator==(const FileStamp&) const = default;
};
FileStamp stampOf(const std::string& path);

// What a probe's answer depends on, as a few stat calls see it (no child): the
// `sudo` and `docker` found on PATH, the engine's socket (the unix path of
// DOCKER_HOST, else the two default places), sudo's policy and the groups.
struct DockerProbeFingerprint {
    std::string dockerHost;  // the variable's text: a tcp:// engine has no socket here to look at
    std::vector<FileStamp> files;
    bool operator==(const DockerProbeFingerprint&) const = default;
};
DockerProbeFingerprint dockerProbeFingerprint();

// The dashboard's Docker card asks every 3 s, and a probe costs a shell, sudo
// and the Docker client (about 24 ms of CPU, and on a real host work for the
// engine). The card is answered from the last probe while nothing the answer
// depends on can have changed: the same password, the same fingerprint, a
// probe younger than the maximum age and one that settled. Callers that arrive
// while a probe for the same question runs share it.
class DockerCardAnswer {
public:
    struct Answer {
        bool ok = false;
        std::string word;  // dockerProbeWord's
    };
    using Clock = std::chrono::steady_clock;
    // A crashed engine leaves its socket behind, an engine started through its
    // socket (systemd's socket unit) leaves it as it was, and sudo's policy can
    // come from places no stat reaches (a directory service, PAM's lock-outs):
    // such a change shows within this age (plus a poll).
    static constexpr Clock::duration kMaxAge = std::chrono::seconds(30);

    explicit DockerCardAnswer(Clock::duration maxAge = kMaxAge, std::function<Clock::time_point()> now = Clock::now,
                              Clock::duration probeLimit = kDockerProbeLimit);
    DockerCardAnswer(const DockerCardAnswer&) = delete;
    DockerCardAnswer& operator=(const DockerCardAnswer&) = delete;

    // The card's answer for `password`. Any of `stopWhen` raised (the window
    // has closed) is no question for the last answer: the probe is refused as
    // before. The password is only digested (keyed with a secret of this
    // object's) and handed to the probe; it is kept nowhere.
    Answer answer(const std::string& password, const std::vector<std::shared_ptr<JobContext>>& stopWhen);
    // A probe of its own (the build page's wait probes every round), whose
    // outcome becomes the card's answer when it is the newest.
    DockerProbe probe(const std::string& password, std::vector<std::shared_ptr<JobContext>> stopWhen);
    // Callers waiting on a probe under way that another caller started.
    size_t waiting() const;

private:
    using Digest = std::array<unsigned char, 32>;
    struct Question {
        Digest password{};
        bool digested = false;
        DockerProbeFingerprint fingerprint;
        bool operator==(const Question& o) const;
    };
    struct Kept {
        Question question;
        Clock::time_point ranAt;
        Answer answer;
    };
    struct Flight {
        Question question;
        bool done = false;
        Answer answer;
    };

    Question questionFor(const std::string& password) const;
    // The probe's answer, kept when it settled and is the newest.
    Answer keep(const Question& question, Clock::time_point ranAt, const DockerProbe& probe);

    const Clock::duration maxAge_;
    const std::function<Clock::time_point()> now_;
    const Clock::duration probeLimit_;
    std::array<unsigned char, 32> key_{};
    mutable std::mutex mu_;
    std::condition_variable landed_;
    std::optional<Kept> last_;
    std::shared_ptr<Flight> flight_;
    size_t waiting_ = 0;
};

class BuildCheckService {
public:
    BuildCheckService(const AppContext& ctx, CancelRegistry& cancel, const RepositoryService& repository)
        : ctx_(ctx), cancel_(cancel), repository_(repository) {}

    // ---- operations
    std::string BuildDetection(const std::string& logEvent, const ProductInfo& product) const;
    bool DockerDetection(const std::string& event, const std::string& password) const;
    // The dashboard's card: both answer from the card's last probe while nothing
    // it depends on can have changed (DockerCardAnswer).
    bool SimpleDetectionDocker(const std::string& password) const;
    // The probe's word, as the detection sends it: the dashboard's Docker card
    // tells a stopped engine from a missing one by it.
    std::string DockerEngineState(const std::string& password) const;

private:
    const AppContext& ctx_;
    CancelRegistry& cancel_;
    const RepositoryService& repository_;
    // A cache with its own lock: the operations stay const.
    mutable DockerCardAnswer dockerCard_;
};

}  // namespace tarnwick
