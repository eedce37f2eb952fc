#include "app/image_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/blob_download.h"
#include "app/download_steps.h"
#include "app/downloads.h"
#include "app/image_records.h"
#include "app/progress.h"
#include "log_stream/child.h"
#include "log_stream/log_stream.h"
#include "log_stream/output.h"
#include "sqlite3/db.h"
#include "utilities/diagnostics.h"
#include "utilities/files.h"
#include "utilities/json.h"
#include "utilities/paths.h"

namespace tarnwick {
namespace {

// Reads of 32 to 128 KiB digest at md5sum's speed; larger ones outgrow the
// processor's second-level cache on some machines, and the copy out of the page
// cache then costs up to three times the kernel time.
constexpr size_t kDigestReadSize = 64 * 1024;

// Lets a unique_ptr own the digest context, so the early error returns in checkMD5 free it too.
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Closes the descriptor on every way out of the scope. A negative value, as a failed open gives,
// is skipped. Do not copy it: each copy would close the same number, which by then may belong to
// another file.
struct FileCloser {
    int fd;
    ~FileCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// Runs a child with its output discarded; "Error executing command: ..." when it
// cannot start or ends badly.
Status runQuiet(const std::string& program, std::vector<std::string> args, std::optional<std::string> input) {
    // The steps that can fail before the child runs share one error prefix, so callers can log the
    // text as it is.
    auto env = childEnvironment({});
    if (!env) return env.error().wrap("Error executing command");
    ChildOptions o;
    o.program = program;
    o.searchPath = true;
    o.args = std::move(args);
    o.environment = std::move(env).value();
    // With nullopt the child is given no input text; extractTarGzOnLinux passes the password line
    // here.
    o.stdinText = std::move(input);
    auto child = ChildProcess::start(o);
    if (!child) return child.error().wrap("Error executing command");
    ChildExit exit = child.value()->wait();
    // A child that started but ended badly is an error as well; its exit text is the only detail
    // kept, since the output is discarded.
    if (!exit.success()) return Error("Error executing command: " + exit.text());
    return {};
}

}  // namespace

std::string partialRecordPath(const std::string& archive) { return archive + kPartialRecordSuffix; }

bool keepsPartial(const std::string& archive, const std::string& record, const std::string& downloadUrl) {
    struct stat st {};
    if (::lstat(archive.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    auto saved = readResumeState(record);
    return saved && saved->address == resumeAddress(downloadUrl);
}

void resetImageFolder(const std::string& folder, const std::vector<std::string>& keep) {
    std::error_code ec;
    if (keep.empty()) {
        std::filesystem::remove_all(folder, ec);
    } else {
        // Everything else goes, as with a fresh folder; the kept entries never
        // leave it, so no moment exists at which a crash could lose them.
        std::filesystem::directory_iterator it(folder, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const std::string entry = it->path().filename().string();
            if (std::find(keep.begin(), keep.end(), entry) != keep.end()) continue;
            std::error_code removeError;
            std::filesystem::remove_all(it->path(), removeError);
        }
    }
    (void)makeDirs(folder, 0777);
}

Result<std::string> checkMD5(const std::string& path) {
    FileCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return Error("failed to open file: open " + path + ": " + std::strerror(errno));
    ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    // OpenSSL can refuse MD5 at run time, for example under a FIPS configuration, so both the
    // allocation and the initialisation are checked before any reading.
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1)
        return Error("error reading file: MD5 unavailable");
    std::vector<unsigned char> buf(kDigestReadSize);
    for (;;) {
        ssize_t n = ::read(file.fd, buf.data(), buf.size());
        if (n < 0) {
            // A signal interrupted the call before any byte was read, so trying again neither
            // skips nor repeats data in the digest.
            if (errno == EINTR) continue;
            return Error("error reading file: read " + path + ": " + std::strerror(errno));
        }
        // Zero means end of file. An empty file therefore yields the MD5 of no bytes and is not an
        // error.
        if (n == 0) break;
        // Only the n bytes just read are hashed; the rest of the buffer may still hold data from
        // an earlier, longer read.
        if (EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n)) != 1)
            return Error("error reading file: MD5 update failed");
    }
    // Sized for the largest digest OpenSSL supports. The final call sets `length`, which is 16 for
    // MD5 and so gives 32 digits.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return Error("error reading file: MD5 final failed");
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first, and always two digits per byte: 0x0A becomes "0a", so leading zeros are
        // kept.
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0xF];
    }
    return out;
}

std::string firstCharacters(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t n = 0; n < count && end < text.size(); ++n) {
        ++end;
        // A sequence's continuation bytes go with its lead byte.
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    return std::string(text.substr(0, end));
}

std::string NormalizeString(std::string_view text) {
    std::string out(trimSpace(text));
    // The cast to unsigned char is required: tolower is undefined for negative values, which bytes
    // above 127 become where char is signed.
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

namespace {

bool isDigest(std::string_view word) {
    return word.size() == 32 && std::all_of(word.begin(), word.end(), [](unsigned char c) { return std::isxdigit(c); });
}

}  // namespace

Result<std::string> checksumDigestFor(std::string_view document, std::string_view fileName) {
    const std::string whole = NormalizeString(document);
    if (whole.find_first_of(" \t\r\n\v\f") == std::string::npos) return whole;
    bool twoColumn = false;
    for (std::string_view rest = document; !rest.empty();) {
        std::size_t end = rest.find('\n');
        std::string_view line = trimSpace(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        std::size_t gap = line.find_first_of(" \t");
        if (gap == std::string_view::npos || !isDigest(line.substr(0, gap))) continue;
        std::string_view name = trimSpace(line.substr(gap));
        if (name.starts_with('*')) name.remove_prefix(1);
        if (name.starts_with("./")) name.remove_prefix(2);
        twoColumn = true;
        if (name == fileName) return NormalizeString(line.substr(0, gap));
    }
    if (twoColumn) return Error("the checksum document has no digest for " + std::string(fileName));
    return Error("the checksum document is neither a digest nor digests with file names");
}

Status extractTarGzOnLinux(const std::string& archive, const std::string& destination, const std::string& password) {
    // -S makes sudo read the password from standard input, and the line feed ends it. No -z is
    // given, so tar itself has to recognise the compression when it opens the archive. `archive`
    // must directly follow the option group that ends in f.
    return runQuiet("sudo", {"-S", "tar", "-xvf", archive, "-C", destination}, password + "\n");
}

Status SudoTarUnpacker::unpack(const std::string& archive, const std::string& destination,
                               const std::string& password) const {
    return extractTarGzOnLinux(archive, destination, password);
}

Status extractTarGzOnLinuxwithStrip(const std::string& archive, const std::string& destination) {
    // With one component stripped, a member "top/src/a.c" lands as "src/a.c" in `destination`.
    // That folder must exist beforehand, because -C changes into it.
    return runQuiet("tar", {"-zxvf", archive, "--strip-components=1", "-C", destination}, std::nullopt);
}

}  // namespace tarnwick

// ---- the image download job

namespace tarnwick {

Result<bool> DownloadService::DownloadImage(const std::string& progressEvent, const std::string& logEvent,
                                            const std::string& fileName, const std::string& markerName, bool restart,
                                            const std::string& password, const ProductInfo& product) {
    // Names from the page become paths: each must name one entry of its folder,
    // or the folder reset below could take the workspace itself.
    const std::string& name = product.BuildFolder;
    auto folderPath = folderInside(product.Workspace, "buildFolder", name);
    if (!folderPath) return folderPath.error();
    if (!isPlainPathElement(fileName)) return Error("DownloadImage: invalid file name " + jsonQuote(fileName));
    if (!isPlainPathElement(markerName)) return Error("DownloadImage: invalid marker name " + jsonQuote(markerName));
    if (product.Workspace.empty()) return Error("DownloadImage: no workspace");

    auto ctx = ctx_.shell();
    const std::string& folder = folderPath.value();
    const std::string archive = joinPath(folder, fileName);
    const std::string logPath = joinPath(folder, name + ".log");
    const std::string marker = joinPath(product.Workspace, markerName);
    const store::DB& store = ctx_.db();

    analytics_.trackProductEvent("download_image", product);

    // Registered before the folder is reset: registering stops an earlier run of
    // this image and waits for its end, so that run never writes into the fresh
    // folder or over this run's record. The registration unfiles this run's own
    // id, and only it, when the job ends.
    CancelRegistry::RegisteredJob job = cancel_.registerJob(name);
    auto desktopRun = desktop_.jobStarted(JobKind::Download, productLabel(product));
    const std::string resume = partialRecordPath(archive);
    resetImageFolder(folder, !restart && keepsPartial(archive, resume, product.DownloadURL)
                                 ? std::vector<std::string>{fileName, fileName + kPartialRecordSuffix}
                                 : std::vector<std::string>{});
    (void)writeWholeFile(logPath, "", 0777);
    ::unlink(marker.c_str());

    auto record = [&](std::optional<std::int64_t> size, std::optional<std::int64_t> progress, const std::string& result,
                      const std::string& jobId) {
        return UpdateBspImageTable(store, store.source.DOWNLOAD, size, progress, result, jobId, product);
    };
    auto log = [&](const std::string& text) { writeLog(ctx, logEvent, logPath, text); };
    auto emit = [&](const char* message, const char* status, int percent) {
        ctx->emit(progressEvent, DownloadResult{message, status, percent, 0, 0}.toJSON());
    };
    bool transferred = false;
    auto finish = [&](bool success) -> bool {
        // A whole archive is no partial to continue: after success it stays as
        // the image's archive, after a failed check or unpack its bytes are bad.
        if (transferred) {
            ::unlink(resume.c_str());
            if (!success) ::unlink(archive.c_str());
        }
        Status s = success ? record(std::nullopt, 100, store.result.SUCCESS, "")
                           : record(std::nullopt, std::nullopt, store.result.FAILURE, "");
        if (!s) diagnostics::debug("UpdateBspImageTable error: " + s.error().text());
        desktopRun.ended(success ? JobEnd::Completed : job.context->raised() ? JobEnd::Cancelled : JobEnd::Failed);
        job.context->raise();
        return success;
    };

    BlobTransfer transfer;
    transfer.ctx = job.context;
    transfer.shell = ctx;
    transfer.progressEvent = progressEvent;
    transfer.logEvent = logEvent;
    transfer.targetPath = archive;
    transfer.product = product;
    transfer.logPath = logPath;
    transfer.restart = restart;
    transfer.jobId = job.id;
    // The dashboard reads the record every 3 s, but a transfer at loopback
    // speed reports many times a second, and a store write for each report
    // held a 1 GiB transfer back by a quarter of its time. The first write
    // (with the job id a cancel looks up), the first to show progress, the
    // last (100 %) and the cancel's (no job id) always go through; the others
    // at most once per interval, and the last one held back is written when the
    // transfer ends.
    struct HeldRecord {
        std::optional<std::int64_t> size, progress;
        std::string jobId;
    };
    std::optional<std::chrono::steady_clock::time_point> lastRecord;
    std::int64_t recordedProgress = 0;
    std::optional<HeldRecord> held;
    transfer.writeRecord = [&](std::optional<std::int64_t> size, std::optional<std::int64_t> progress,
                               const std::string& jobId) -> Status {
        const auto now = std::chrono::steady_clock::now();
        const std::int64_t percent = progress.value_or(recordedProgress);
        const bool always = !lastRecord || jobId.empty() || percent >= 100 || (recordedProgress == 0 && percent > 0);
        if (!always && now - *lastRecord < ctx_.downloads().recordInterval) {
            held = HeldRecord{size, progress, jobId};
            return {};
        }
        lastRecord = now;
        recordedProgress = percent;
        held.reset();
        return record(size, progress, store.result.PROCESSING, jobId);
    };
    auto writeHeld = [&] {
        if (!held) return;
        if (Status s = record(held->size, held->progress, store.result.PROCESSING, held->jobId); !s)
            diagnostics::debug("UpdateBspImageTable error: " + s.error().text());
        held.reset();
    };
    transfer.resumePath = resume;
    transfer.pauseUnit = ctx_.downloads().retryPauseUnit;
    // A blob server that stops sending ends the attempt like any remote call
    // does; the attempts that follow then resume from the file.
    transfer.client.limits = ctx_.netLimits();

    Status copied = downloadPublicBlobWithResume(transfer);
    writeHeld();
    if (Status s = copied; !s) {
        log("[ERROR] Download Failed:" + s.error().text());
        emit("Download failed", "Failed", 0);
        return finish(false);
    }
    transferred = true;
    log("[INFO] Download complete");
    emit("Download completed", "Processing", 100);

    std::vector<DownloadStep> steps;
    if (!product.ChecksumURL.empty()) {
        steps.push_back({[&]() -> Status {
                             log("[INFO] Start checking MD5...");
                             auto document = repository_.FetchUrl(product.ChecksumURL, "GET", "");
                             if (!document) return document.error().wrap("[ERROR] Check MD5 failed");
                             auto expected = checksumDigestFor(document.value(), fileName);
                             if (!expected) return expected.error().wrap("[ERROR] Check MD5 failed");
                             const std::string& legal = expected.value();
                             // The document is the server's: a large one would fill the log and the page's event.
                             log("[INFO] Legal MD5 value: " + firstCharacters(legal, kShownChecksumCharacters));
                             Status s = checkArchiveDigest(
                                 {.archive = archive,
                                  .expected = legal,
                                  .normalise = [](const std::string& d) { return NormalizeString(d); },
                                  .read = [&](const std::string& read) { log("[INFO] Read MD5 value: " + read); },
                                  .failedLine = "[ERROR] Check MD5 failed",
                                  .withCause = true,
                                  .mismatchLine = "[ERROR] MD5 check failed"});
                             if (!s) return s;
                             log("[INFO] MD5 check passed");
                             emit("Check MD5 completed", "Processing", 100);
                             return {};
                         },
                         "MD5 check failed"});
    }
    steps.push_back({[&]() -> Status {
                         log("[INFO] Start extracting file...");
                         Status s = ctx_.downloads().unpacker->unpack(archive, folder, password);
                         if (!s) return s.error().wrap("[ERROR] Extract file failed");
                         log("[INFO] Extract file complete");
                         return {};
                     },
                     "Extract file failed"});
    // The page hears of success only once the marker that makes the image
    // complete is written; without it the image is not complete.
    steps.push_back({[&]() -> Status {
                         if (Status w = writeMarker(marker, fileName + "\n"); !w)
                             return w.error().wrap("[ERROR] Write check file error");
                         log("[SUCCESS] Write check file success.");
                         return {};
                     },
                     "Write check file failed"});
    if (!runDownloadSteps(steps, log, [&](const std::string& event) { emit(event.c_str(), "Failed", 100); }))
        return finish(false);
    emit("Extract file completed", "Success", 100);
    return finish(true);
}

}  // namespace tarnwick
