#include "app/yocto_downloads.h"

#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "app/blob_download.h"
#include "app/downloads.h"
#include "app/image_download.h"
#include "app/images.h"
#include "app/script_job.h"
#include "log_stream/child.h"
#include "log_stream/job_runner.h"
#include "log_stream/output.h"
#include "log_stream/progress.h"
#include "net/http_client.h"
#include "sqlite3/db.h"
#include "utilities/app_log.h"
#include "utilities/files.h"
#include "utilities/json.h"
#include "utilities/paths.h"
#include "utilities/printf_format.h"

namespace tarnwick {
namespace {

using Clock = std::chrono::steady_clock;

// Longest line of wget's output taken as one; a longer one is cut there.
constexpr size_t kWgetLineMax = 65536;

// wget's line-by-line progress: bytes so far, percent, speed, and the time left
// or, after "=", the total time. The total of a transfer under ten seconds is
// printed with a decimal ("=1.1s"), so the last alternative takes one.
const RE2& progressPattern() {
    static const RE2 re(R"((\d+K).*?(\d+%)!?.*?\s+([\d\.]+[KM])?\s*[=]?((?:\d+h)?\d+m\d*s?|\d+(?:\.\d+)?s))");
    return re;
}

const RE2& timePattern() {
    static const RE2 re(R"((?:(\d+)h)?(?:(\d+)m)?(?:(\d+)s)?)");
    return re;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

Error rangeError(const char* function, std::string_view text) {
    return Error(std::string(function) + ": parsing \"" + std::string(text) + "\": value out of range");
}
Error syntaxError(const char* function, std::string_view text) {
    return Error(std::string(function) + ": parsing \"" + std::string(text) + "\": invalid syntax");
}

Result<std::int64_t> parseInteger(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty() || digits.front() == '+') return syntaxError("strconv.Atoi", text);
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec == std::errc::result_out_of_range) return rangeError("strconv.Atoi", text);
    if (ec != std::errc() || end != digits.data() + digits.size()) return syntaxError("strconv.Atoi", text);
    return v;
}

Result<std::int64_t> scaled(std::string_view number, double factor) {
    std::string_view digits = number;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    double v = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
        return syntaxError("strconv.ParseFloat", number);
    double product = std::trunc(v * factor);
    if (!std::isfinite(product) || product >= 9.2e18 || product <= -9.2e18)
        return rangeError("strconv.ParseFloat", number);
    return static_cast<std::int64_t>(product);
}

// Progress shared by the job, its watcher and its reader.
struct Progress {
    std::mutex mu;
    std::int64_t bytes = 0;
    int percent = 0;
};

}  // namespace

Result<std::int64_t> sizeStrToInt(std::string_view text) {
    std::string_view s = trimmed(text);
    if (s.ends_with('K')) return scaled(s.substr(0, s.size() - 1), 1024.0);
    if (s.ends_with('M')) return scaled(s.substr(0, s.size() - 1), 1024.0 * 1024.0);
    return parseInteger(s);
}

Result<std::int64_t> timeStrToSeconds(std::string_view text) {
    re2::StringPiece input(text.data(), text.size());
    std::string h, m, s;
    if (!RE2::Consume(&input, timePattern(), &h, &m, &s)) return std::int64_t{0};
    std::int64_t total = 0;
    const std::pair<const std::string*, std::int64_t> parts[] = {{&h, 3600}, {&m, 60}, {&s, 1}};
    for (const auto& [part, unit] : parts) {
        if (part->empty()) continue;
        auto v = parseInteger(*part);
        if (!v) return v.error();
        std::int64_t product = 0;
        if (__builtin_mul_overflow(v.value(), unit, &product) || __builtin_add_overflow(total, product, &total))
            return rangeError("strconv.Atoi", *part);
    }
    return total;
}

std::optional<WgetProgressLine> matchWgetProgress(std::string_view line) {
    WgetProgressLine p;
    if (!RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), progressPattern(), &p.bytes, &p.percent,
                           &p.speed, &p.time))
        return std::nullopt;
    return p;
}

bool wgetSaysAlreadyComplete(std::string_view line) {
    return line.find("The file is already fully retrieved; nothing to do.") != std::string_view::npos;
}

std::string downloadsMarkerName(const std::string& systemVersion) { return systemVersion + "_downloads.check"; }

Result<bool> runSourceDownload(const SourceDownload& job) {
    const auto& shell = job.shell;
    const auto& ctx = job.ctx;
    // The job's context ends on every way out.
    struct CancelOnExit {
        const std::shared_ptr<JobContext>& ctx;
        ~CancelOnExit() { ctx->raise(); }
    } cancelOnExit{ctx};

    WriteAppLog("Execute script: wget --tries=5 -c " + job.url + " -O " + job.fileName);

    auto pipe = OutputPipe::create();
    if (!pipe) {
        shell->logError("Failed to create stdout pipe");
        return Error("Failed to create stdout pipe");
    }
    const std::shared_ptr<OutputPipe> out = pipe.value();

    // The command's set-up and its interruption are ordered by this lock.
    std::mutex setupMu;
    std::shared_ptr<ChildProcess> child;
    {
        std::lock_guard lock(setupMu);
        // The C locale keeps wget's progress lines and messages in the form they are read in.
        auto env = childEnvironment({{"LC_ALL", "C"}});
        auto program = env ? lookPath("wget", &env.value()) : Result<std::string>(env.error());
        if (!program) {
            shell->logError("Failed to start command");
            return Error("Failed to start command");
        }
        ChildOptions o;
        o.program = program.value();
        o.args = {"--tries=5", "-c", job.url, "-O", job.fileName};
        o.workDir = job.folder;
        o.environment = std::move(env).value();
        o.ownProcessGroup = true;
        o.stdoutFd = out->writeFd();
        o.stderrFd = out->writeFd();
        auto started = ChildProcess::start(o);
        out->closeWriteEnd();
        if (!started) {
            shell->logError("Failed to start command");
            return Error("Failed to start command");
        }
        child = started.value();
    }

    Progress progress;
    auto ended = std::make_shared<Signal>();  // the child has ended (reported by the job)
    auto wake = std::make_shared<Signal>();
    ctx->watch([wake] { wake->raise(); });
    ended->watch([wake] { wake->raise(); });

    std::thread escalation;
    std::thread watcher([&] {
        wake->wait();
        if (ended->raised() || !ctx->raised()) return;
        shell->logInfo("[INFO] Downloads cancelled by user");
        {
            std::lock_guard lock(setupMu);
            if (child->signalGroup(SIGINT)) shell->logInfo("[INFO] Send SIGINT command successfully");
            else shell->logInfo("[ERROR] Send SIGINT command failed");
            LineSink sink = [shell](const std::string& line) { shell->logInfo(line); };
            escalation = std::thread([child, ended, sink, out, timings = job.escalation] {
                escalateCancel(*child, *ended, sink, {out}, timings);
            });
        }
        std::lock_guard lock(progress.mu);
        shell->emit(job.event,
                    DownloadResult{"Download cancelled", "Failed", progress.percent, progress.bytes, 0}.toJSON());
    });

    // The reader: every line is logged; progress lines are counted, and an event
    // goes out at most once per interval.
    bool complete = false;
    {
        auto lastEvent = Clock::now();
        std::string pending;
        std::vector<char> buf(65536);
        auto handleLine = [&](std::string_view line) {
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (ctx->raised()) return;
            shell->logInfo(line);
            if (wgetSaysAlreadyComplete(line)) complete = true;
            auto m = matchWgetProgress(line);
            if (!m) return;
            std::int64_t bytes = sizeStrToInt(m->bytes).valueOr(0);
            int percent = static_cast<int>(
                parseInteger(std::string_view(m->percent).substr(0, m->percent.size() - 1)).valueOr(0));
            {
                // Events go out under the progress lock, as the watcher's cancel
                // event does: none follows "Download cancelled".
                std::lock_guard lock(progress.mu);
                progress.bytes = bytes;
                progress.percent = percent;
                if (!ctx->raised() && Clock::now() - lastEvent >= job.progressInterval) {
                    double speed = static_cast<double>(sizeStrToInt(m->speed).valueOr(0)) / 1024 / 1024;
                    double minutesLeft = static_cast<double>(timeStrToSeconds(m->time).valueOr(0)) / 60;
                    DownloadResult event{printfFormat("%.2f MB/s, %s downloaded, %.1f mins left", speed,
                                                      humanizeBytes(bytes).c_str(), minutesLeft),
                                         "Processing", percent, bytes, 0};
                    shell->emit(job.event, event.toJSON());
                    lastEvent = Clock::now();
                }
            }
            if (percent == 100) complete = true;
        };
        for (;;) {
            auto n = out->read(buf.data(), buf.size());
            if (!n || n.value() == 0) break;
            std::string_view chunk(buf.data(), n.value());
            while (!chunk.empty()) {
                auto lf = chunk.find('\n');
                size_t take = lf == std::string_view::npos ? chunk.size() : lf;
                if (pending.size() + take > kWgetLineMax) take = kWgetLineMax - pending.size();
                pending.append(chunk.substr(0, take));
                chunk.remove_prefix(take);
                bool lineEnd = !chunk.empty() && chunk.front() == '\n';
                if (lineEnd) chunk.remove_prefix(1);
                if (lineEnd || pending.size() >= kWgetLineMax) {
                    handleLine(pending);
                    pending.clear();
                }
            }
        }
        if (!pending.empty()) handleLine(pending);
    }

    ChildExit exit = child->wait();
    ended->raise();
    watcher.join();
    if (escalation.joinable()) escalation.join();
    if (!exit.success()) return Error("Failed to wait command");

    auto emitFailure = [&](const char* message) {
        DownloadResult event;
        {
            std::lock_guard lock(progress.mu);
            event = {message, "Failed", progress.percent, progress.bytes, 0};
        }
        shell->emit(job.event, event.toJSON());
    };

    if (!complete) {
        WriteAppLog("[ERROR] Download downloads failure ❌");
        emitFailure("Download Failure");
        return false;
    }

    const std::string archive = joinPath(job.folder, job.fileName);
    if (!job.md5.empty()) {
        WriteAppLog("[INFO] Start checking md5 ...");
        auto digest = checkMD5(archive);
        if (!digest) {
            WriteAppLog("[ERROR] Check md5 failure ❌");
            emitFailure("Check md5 failure");
            return false;
        }
        shell->logInfo("[INFO] MD5: " + job.md5);
        shell->logInfo("[INFO] MD5 test: " + digest.value());
        if (digest.value() != job.md5) {
            WriteAppLog("[ERROR] Check md5 failure ❌");
            emitFailure("Check md5 failure");
            return false;
        }
        WriteAppLog("[INFO] md5 is correct ✅");
    }

    WriteAppLog("[INFO] Start extracting tar.gz file ...");
    const std::string cache = joinPath(job.folder, "downloads");
    struct stat st {};
    if (::stat(cache.c_str(), &st) != 0 && ::mkdir(cache.c_str(), 0777) != 0) {
        WriteAppLog("[ERROR] Create downloads failure ❌");
        emitFailure("Create downloads failure");
        return false;
    }
    if (Status s = extractTarGzOnLinuxwithStrip(archive, cache); !s) {
        WriteAppLog("[ERROR] Extract tar.gz failure ❌ " + s.error().text());
        emitFailure("Extract tar.gz failure");
        return false;
    }
    WriteAppLog("[INFO] Extracting tar.gz file successfully");
    WriteAppLog("[INFO] Start writing check file for downloads ...");
    const std::string marker = joinPath(job.folder, downloadsMarkerName(job.systemVersion));
    ::unlink(marker.c_str());
    if (Status s = writeWholeFile(marker, job.url + "\n", 0777); !s) {
        WriteAppLog("[ERROR] Write Check file failure for downloads ❌");
        emitFailure("Check file write failure");
        return false;
    }
    WriteAppLog("[INFO] writing check file for downloads successfully");
    WriteAppLog("[INFO] Start writing database for downloads ...");
    if (Status s = UpdateDownloadsTable(*job.db, job.systemVersion, job.folder, job.fileName); !s) {
        WriteAppLog("[ERROR] Update database failure for downloads ❌");
        emitFailure("Update database failure");
        return false;
    }
    WriteAppLog("[INFO] Update database for downloads successfully");
    {
        DownloadResult event;
        {
            std::lock_guard lock(progress.mu);
            event = {"Download completed", "Success", 100, progress.bytes, 0};
        }
        shell->emit(job.event, event.toJSON());
    }
    WriteAppLog("[INFO] Download downloads completed ✅");
    return true;
}

}  // namespace tarnwick

// ---- the operations

namespace tarnwick {

Result<std::string> DownloadService::GetYoctoDownloadsUrl(const std::string& folder, const std::string& platform,
                                                          const std::string& branch,
                                                          const std::string& manifest) const {
    const std::string script = "yocto_downloads_url.sh";
    const std::string path = joinPath(folder, script);
    if (Status s = fetchRootScript(ctx_, repository_, platform, ctx_.branchFor(branch), folder, script); !s)
        return ctx_.local() ? s.error() : s.error().wrap("failed to download azure files");
    WriteAppLog("Execute script: /bin/bash " + path + " -m " + manifest);
    auto env = childEnvironment({});
    if (!env) return env.error();
    ChildOptions o;
    o.program = "/bin/bash";
    o.args = {path, "-m", manifest};
    o.workDir = folder;
    o.environment = std::move(env).value();
    auto run = runCombinedOutput(o);
    if (!run) return run.error();
    ctx_.shell()->logInfo("腳本執行完成，輸出: \n" + run.value().output);
    return run.value().output;
}

Result<bool> DownloadService::DownloadWithResume(const std::string& url, const std::string& fileName,
                                                 const std::string& md5, const std::string& event,
                                                 const std::string& folder, const std::string& systemVersion,
                                                 const std::string& /*password*/) {
    // The address and the names reach wget's arguments and our paths: an
    // address is a remote one the program may contact, the names stay inside
    // the chosen folder.
    if (Status s = net::checkAddress(url); !s) return s.error().wrap("DownloadWithResume: invalid address");
    if (!isPlainPathElement(fileName)) return Error("DownloadWithResume: invalid file name " + jsonQuote(fileName));
    if (!isPlainPathElement(downloadsMarkerName(systemVersion)) || systemVersion.find('/') != std::string::npos)
        return Error("DownloadWithResume: invalid system version " + jsonQuote(systemVersion));

    SourceDownload job;
    job.url = url;
    job.fileName = fileName;
    job.md5 = md5;
    job.event = event;
    job.folder = folder;
    job.systemVersion = systemVersion;
    job.shell = ctx_.shell();
    job.db = &ctx_.db();
    job.progressInterval = ctx_.downloads().sourceProgressInterval;
    job.escalation = ctx_.downloads().sourceEscalation;
    job.ctx = cancel_.claimCancelSlot(CancelSlot::DownloadWithResume);
    return runSourceDownload(job);
}

}  // namespace tarnwick
