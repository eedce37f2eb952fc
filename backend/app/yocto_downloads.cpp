/*
 * Fetches an archive of Yocto source downloads with wget and makes it ready for use. wget's output
 * is read line by line: each progress line updates shared counters, which feed the events sent to
 * the page and decide whether the transfer was complete. Only then do the later steps run, in a
 * fixed order: digest check, unpacking, completion marker, database record. The service methods at
 * the end check what the page sent and start this work, or run the script that finds the archive's
 * address.
 */
#include "app/yocto_downloads.h"

#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/blob_download.h"
#include "app/download_steps.h"
#include "app/downloads.h"
#include "app/image_download.h"
#include "app/image_records.h"
#include "app/progress.h"
#include "app/script_job.h"
#include "app/scripts.h"
#include "log_stream/child.h"
#include "log_stream/job_runner.h"
#include "net/http_client.h"
#include "sqlite3/db.h"
#include "utilities/app_log.h"
#include "utilities/files.h"
#include "utilities/json.h"
#include "utilities/paths.h"
#include "utilities/printf_format.h"

namespace tarnwick {

std::vector<std::string> scripts::yoctoDownloadsUrlArgs(const std::string& dir, const std::string& manifest) {
    return scriptArgs(dir, kYoctoDownloadsUrl, {{"-m", manifest}});
}

namespace {

using Clock = std::chrono::steady_clock;

// wget's line-by-line progress: bytes so far, percent, speed, and the time left
// or, after "=", the total time. The total of a transfer under ten seconds is
// printed with a decimal ("=1.1s"), so the last alternative takes one.
const RE2& progressPattern() {
    // On " 51200K .......... 42% 3.10M 25s" the groups are "51200K", "42%", "3.10M" and "25s". The
    // speed is optional and comes out empty when wget prints none. Times with minutes, such as
    // "1m25s" or "1h2m", take the first alternative of the last group.
    static const RE2 re(R"((\d+K).*?(\d+%)!?.*?\s+([\d\.]+[KM])?\s*[=]?((?:\d+h)?\d+m\d*s?|\d+(?:\.\d+)?s))");
    return re;
}

const RE2& timePattern() {
    // Every part is optional, so the pattern matches any text, if need be with nothing. "1.1s" has
    // no whole number directly before the "s" and so yields no parts.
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

// Reads a whole decimal number. from_chars refuses a leading "+", so one is taken off, while the
// error still quotes the text as given. A number too big for 64 bits gets the range error and
// stray characters the syntax error.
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

// Multiplies a decimal number by `factor` and drops the fraction: "1.5" with 1024 gives 1536.
Result<std::int64_t> scaled(std::string_view number, double factor) {
    std::string_view digits = number;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    double v = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
        return syntaxError("strconv.ParseFloat", number);
    double product = std::trunc(v * factor);
    // Converting a double outside the 64-bit range is undefined, so the limit lies a little below
    // 2^63 (about 9.22e18). from_chars also accepts "inf" and "nan", which the first test stops.
    if (!std::isfinite(product) || product >= 9.2e18 || product <= -9.2e18)
        return rangeError("strconv.ParseFloat", number);
    return static_cast<std::int64_t>(product);
}

// What the job has read of wget's progress.
struct Progress {
    // The last values read; the cancel and failure events report them too, so the page keeps the
    // position where the download ended.
    std::int64_t bytes = 0;
    int percent = 0;
};

// wget's failures before it runs, and its cancel before the start (which ends
// like a cancel while it runs).
const JobFailureTexts kWgetFailures{.stdoutPipe = "Failed to create stdout pipe",
                                    .stderrPipe = "Failed to create stderr pipe",
                                    .start = "Failed to start command",
                                    .stopped = "Failed to wait command",
                                    .cancelledBeforeStart = "Failed to wait command"};

}  // namespace

// K and M count in steps of 1024: "51200K" is 52428800 and "3.10M" is 3250585, its fraction
// dropped. Without a suffix the text has to be a whole number of bytes. Empty text is a syntax
// error, which the progress code turns into 0.
Result<std::int64_t> sizeStrToInt(std::string_view text) {
    std::string_view s = trimmed(text);
    if (s.ends_with('K')) return scaled(s.substr(0, s.size() - 1), 1024.0);
    if (s.ends_with('M')) return scaled(s.substr(0, s.size() - 1), 1024.0 * 1024.0);
    return parseInteger(s);
}

// Adds up hours, minutes and seconds: "1m25s" is 60 + 25 = 85 and "1h2m" is 3720. Matching starts
// at the front and ignores what follows, so text in another form, "1.1s" included, gives 0 and no
// error.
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
        // Both the product and the sum are checked, since a long row of digits can fit 64 bits and
        // still overflow once multiplied by 3600.
        if (__builtin_mul_overflow(v.value(), unit, &product) || __builtin_add_overflow(total, product, &total))
            return rangeError("strconv.Atoi", *part);
    }
    return total;
}

std::optional<WgetProgressLine> matchWgetProgress(std::string_view line) {
    WgetProgressLine p;
    // A partial match, because wget puts spaces before the byte count and dots after it.
    if (!RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), progressPattern(), &p.bytes, &p.percent,
                           &p.speed, &p.time))
        return std::nullopt;
    return p;
}

// With -c and a file that is already whole, wget transfers nothing and so prints no 100 % line;
// this message is then the only sign of completion.
bool wgetSaysAlreadyComplete(std::string_view line) {
    return line.find("The file is already fully retrieved; nothing to do.") != std::string_view::npos;
}

std::string downloadsMarkerName(const std::string& systemVersion) { return systemVersion + "_downloads.check"; }

std::vector<std::string> wgetArgs(const SourceDownload& job) {
    using std::chrono::ceil;
    using std::chrono::seconds;
    // wget's defaults wait 15 minutes for a byte and try 20 times: a stalled
    // server would hold the job for hours.
    const auto connect = std::max<long long>(1, ceil<seconds>(job.limits.connectTimeout).count());
    // wget takes a timeout of 0 as "no limit", so both values are at least 1. The connect limit is
    // rounded up to whole seconds: 1500 ms becomes 2.
    const auto read = std::max<long long>(1, job.limits.lowSpeedTime.count());
    // "-c" continues a partial file from its present length, which is what lets a later call
    // resume. Each element reaches wget as its own argument, with no shell in between.
    return {"--tries=5",
            "--connect-timeout=" + std::to_string(connect),
            "--read-timeout=" + std::to_string(read),
            "-c",
            job.url,
            "-O",
            job.fileName};
}

// Three outcomes: an error when wget could not be started, was cancelled or exited with a failure;
// false when wget ended well but the download was incomplete or a later step failed; true when
// everything is done.
Result<bool> runSourceDownload(const SourceDownload& job) {
    const auto& shell = job.shell;
    const auto& ctx = job.ctx;
    // The job's context ends on every way out.
    struct CancelOnExit {
        const std::shared_ptr<JobContext>& ctx;
        ~CancelOnExit() { ctx->raise(); }
    } cancelOnExit{ctx};

    const std::vector<std::string> args = wgetArgs(job);
    std::string line = "Execute script: wget";
    for (const auto& a : args) line += " " + a;
    WriteAppLog(line);

    // The C locale keeps wget's progress lines and messages in the form they are read in.
    auto env = childEnvironment({{"LC_ALL", "C"}});
    // wget is looked up with the environment the child will get. A failed environment is passed on
    // as the lookup's error, so the one test below covers both cases.
    auto program = env ? lookPath("wget", &env.value()) : Result<std::string>(env.error());
    if (!program) {
        shell->logError("Failed to start command");
        return Error("Failed to start command");
    }
    ChildJob wget;
    wget.shell = shell;
    wget.infoLog = true;  // every line of wget's goes to the shell's info log
    // wget writes its progress to standard error, and the line hook has to see it.
    wget.mergedOutput = true;
    wget.program = program.value();
    wget.args = args;
    // The file name given to wget is relative, so this folder decides where the archive lands.
    wget.workDir = job.folder;
    wget.environment = std::move(env).value();
    wget.context = ctx;
    wget.cancelLine = "[INFO] Downloads cancelled by user";
    wget.escalation = job.escalation;

    // Progress lines are counted, and an event goes out at most once per interval.
    Progress progress;
    // Set by a 100 % line or by wget's message that nothing is left to do, and asked once wget has
    // ended.
    bool complete = false;
    // Counting from now means that the first event, too, waits a full interval.
    auto lastEvent = Clock::now();
    ChildJobHooks hooks;
    // Called with each line of wget's output. The hook refers to local variables of this function,
    // so it must not be used after the function returns.
    hooks.classify = [&](const std::string& line, logStream&) {
        if (wgetSaysAlreadyComplete(line)) complete = true;
        auto m = matchWgetProgress(line);
        if (!m) return;
        // Text that cannot be read counts as 0 and does not end the job.
        progress.bytes = sizeStrToInt(m->bytes).valueOr(0);
        // The pattern guarantees at least one digit and the "%", so cutting off the last character
        // leaves a number: "42%" becomes "42".
        progress.percent =
            static_cast<int>(parseInteger(std::string_view(m->percent).substr(0, m->percent.size() - 1)).valueOr(0));
        if (Clock::now() - lastEvent >= job.progressInterval) {
            // "3.10M" becomes bytes and is divided back to 3.10 MB/s, so that speeds given in K
            // come out in the same unit. A time of "1m30s" is 90 seconds, shown as 1.5 minutes. A
            // missing speed shows as 0.00.
            double speed = static_cast<double>(sizeStrToInt(m->speed).valueOr(0)) / 1024 / 1024;
            double minutesLeft = static_cast<double>(timeStrToSeconds(m->time).valueOr(0)) / 60;
            DownloadResult event{printfFormat("%.2f MB/s, %s downloaded, %.1f mins left", speed,
                                              humanizeBytes(progress.bytes).c_str(), minutesLeft),
                                 "Processing", progress.percent, progress.bytes, 0};
            shell->emit(job.event, event.toJSON());
            lastEvent = Clock::now();
        }
        // Stands outside the interval test, so a 100 % line that is too early for an event still
        // counts.
        if (progress.percent == 100) complete = true;
    };
    hooks.cancelled = [&](logStream&) {
        shell->emit(job.event,
                    DownloadResult{"Download cancelled", "Failed", progress.percent, progress.bytes, 0}.toJSON());
    };
    ChildJobOutcome outcome = runChildJob(wget, hooks);
    // These two returns send no event of their own; the caller learns of the failure from the
    // error.
    if (auto failure = jobFailure(outcome, kWgetFailures)) return *failure;
    if (!outcome.exit.success()) return Error("Failed to wait command");

    auto emitFailure = [&](const std::string& message) {
        shell->emit(job.event, DownloadResult{message, "Failed", progress.percent, progress.bytes, 0}.toJSON());
    };

    // An exit status of 0 is not enough: one of the two signs of completion must have been read as
    // well.
    if (!complete) {
        WriteAppLog("[ERROR] Download downloads failure ❌");
        emitFailure("Download Failure");
        return false;
    }

    const std::string archive = joinPath(job.folder, job.fileName);
    const std::string cache = joinPath(job.folder, "downloads");
    // The order matters: the digest comes before unpacking, so that a damaged archive is not
    // unpacked, and the marker after it, so that it stands only for a finished folder. The steps
    // refer to local variables and have to run before this function returns.
    std::vector<DownloadStep> steps;
    // With no digest given the step is left out, and unpacking comes first.
    if (!job.md5.empty()) {
        steps.push_back({[&]() -> Status {
                             WriteAppLog("[INFO] Start checking md5 ...");
                             Status s = checkArchiveDigest({.archive = archive,
                                                            .expected = job.md5,
                                                            .read =
                                                                [&](const std::string& read) {
                                                                    shell->logInfo("[INFO] MD5: " + job.md5);
                                                                    shell->logInfo("[INFO] MD5 test: " + read);
                                                                },
                                                            .failedLine = "[ERROR] Check md5 failure ❌",
                                                            .mismatchLine = "[ERROR] Check md5 failure ❌"});
                             if (s) WriteAppLog("[INFO] md5 is correct ✅");
                             return s;
                         },
                         "Check md5 failure"});
    }
    steps.push_back({[&]() -> Status {
                         WriteAppLog("[INFO] Start extracting tar.gz file ...");
                         struct stat st {};
                         // A folder from an earlier run is kept and unpacked into again. mkdir
                         // makes only the last element, so the job's folder has to exist; the
                         // umask narrows the 0777.
                         if (::stat(cache.c_str(), &st) != 0 && ::mkdir(cache.c_str(), 0777) != 0)
                             return Error("[ERROR] Create downloads failure ❌");
                         return {};
                     },
                     "Create downloads failure"});
    steps.push_back({[&]() -> Status {
                         if (Status s = extractTarGzOnLinuxwithStrip(archive, cache); !s)
                             return Error("[ERROR] Extract tar.gz failure ❌ " + s.error().text());
                         WriteAppLog("[INFO] Extracting tar.gz file successfully");
                         return {};
                     },
                     "Extract tar.gz failure"});
    steps.push_back({[&]() -> Status {
                         WriteAppLog("[INFO] Start writing check file for downloads ...");
                         // The marker is named after the system version and holds the address the
                         // archive came from: version "5.0" gives "5.0_downloads.check".
                         const std::string marker = joinPath(job.folder, downloadsMarkerName(job.systemVersion));
                         if (!writeMarker(marker, job.url + "\n"))
                             return Error("[ERROR] Write Check file failure for downloads ❌");
                         WriteAppLog("[INFO] writing check file for downloads successfully");
                         return {};
                     },
                     "Check file write failure"});
    steps.push_back({[&]() -> Status {
                         WriteAppLog("[INFO] Start writing database for downloads ...");
                         // Comes last, so the record is updated only once the files and the marker
                         // are in place.
                         if (!UpdateDownloadsTable(*job.db, job.systemVersion, job.folder, job.fileName))
                             return Error("[ERROR] Update database failure for downloads ❌");
                         WriteAppLog("[INFO] Update database for downloads successfully");
                         return {};
                     },
                     "Update database failure"});
    auto log = [](const std::string& line) { WriteAppLog(line); };
    if (!runDownloadSteps(steps, log, emitFailure)) return false;
    // The 100 is written out because an archive that was already complete brings no progress
    // lines: the counters, and with them the byte count sent here, are then still 0.
    shell->emit(job.event, DownloadResult{"Download completed", "Success", 100, progress.bytes, 0}.toJSON());
    WriteAppLog("[INFO] Download downloads completed ✅");
    return true;
}

}  // namespace tarnwick

// ---- the operations

namespace tarnwick {

// Fetches the script into `folder`, runs it there with the manifest and returns everything it
// printed, unparsed. The exit status is not examined here, so the caller has to judge the text.
Result<std::string> DownloadService::GetYoctoDownloadsUrl(const std::string& folder, const std::string& platform,
                                                          const std::string& branch,
                                                          const std::string& manifest) const {
    const std::string script = scripts::kYoctoDownloadsUrl;
    // A local context passes the error on as it is; otherwise it gains a prefix saying that the
    // fetch failed.
    if (Status s = fetchRootScript(ctx_, repository_, platform, ctx_.branchFor(branch), folder, script); !s)
        return ctx_.local() ? s.error() : s.error().wrap("failed to download azure files");
    const auto args = scripts::yoctoDownloadsUrlArgs(folder, manifest);
    WriteAppLog("Execute script: " + scripts::commandLine(args));
    auto env = childEnvironment({});
    if (!env) return env.error();
    ChildOptions o;
    o.program = scripts::kShell;
    o.args = args;
    o.workDir = folder;
    o.environment = std::move(env).value();
    auto run = runCombinedOutput(o);
    if (!run) return run.error();
    ctx_.shell()->logInfo("腳本執行完成，輸出: \n" + run.value().output);
    return run.value().output;
}

// Refuses bad input before anything is started or claimed, then runs the whole job on the calling
// thread and returns when it has ended. The last parameter has no name because no step here uses
// it.
Result<bool> DownloadService::DownloadWithResume(const std::string& url, const std::string& fileName,
                                                 const std::string& md5, const std::string& event,
                                                 const std::string& folder, const std::string& systemVersion,
                                                 const std::string& /*password*/) {
    // The address and the names reach wget's arguments and our paths: an
    // address is a remote one the program may contact, the names stay inside
    // the chosen folder.
    if (Status s = net::checkAddress(url); !s) return s.error().wrap("DownloadWithResume: invalid address");
    // The name becomes both wget's output file and part of the archive's path, so it has to be a
    // single path element. The error shows it quoted.
    if (!isPlainPathElement(fileName)) return Error("DownloadWithResume: invalid file name " + jsonQuote(fileName));
    if (!isPlainPathElement(downloadsMarkerName(systemVersion)) || systemVersion.find('/') != std::string::npos)
        return Error("DownloadWithResume: invalid system version " + jsonQuote(systemVersion));

    // Held in a variable so that it lives until the job has returned; as a temporary it would end
    // on this line.
    auto awake = desktop_.jobStarted(JobKind::SourceDownload, fileName);
    // The cancel slot is claimed only here, after the checks, so a refused call leaves it alone.
    // runSourceDownload raises the claimed context on its way out.
    return runSourceDownload({.url = url,
                              .fileName = fileName,
                              .md5 = md5,
                              .event = event,
                              .folder = folder,
                              .systemVersion = systemVersion,
                              .shell = ctx_.shell(),
                              .db = &ctx_.db(),
                              .ctx = cancel_.claimCancelSlot(CancelSlot::DownloadWithResume),
                              .progressInterval = ctx_.downloads().sourceProgressInterval,
                              .escalation = ctx_.downloads().sourceEscalation,
                              .limits = ctx_.netLimits()});
}

}  // namespace tarnwick
