/*
 * Fetches the blob's properties, settles whether a file at the target may be continued, then makes
 * up to six attempts that append to one open file. The announced length is the yardstick
 * throughout: it caps what is written, decides when the copy is complete and scales the
 * percentages. A handler made afresh for each attempt takes the stream's pieces, while the file
 * carries the progress from one attempt to the next. The order matters: the resume record is
 * written before the target is opened, and the offset is read from the file just before an attempt
 * starts.
 */
#include "app/blob_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "app/image_records.h"
#include "app/progress.h"
#include "log_stream/log_stream.h"
#include "utilities/diagnostics.h"
#include "utilities/files.h"
#include "utilities/printf_format.h"

namespace tarnwick {
namespace {

using Clock = std::chrono::steady_clock;

// Truncates instead of rounding, so 1999 of 2000 bytes gives 99, and 100 is not shown before the
// last byte. An unknown or zero size gives 0, which avoids the division.
int percentOf(std::int64_t current, std::int64_t size) {
    if (size <= 0) return 0;
    return static_cast<int>(static_cast<double>(current) / static_cast<double>(size) * 100);
}

// The target file, open for all attempts and closed on every way out. A target
// that cannot be opened is reported by the first write.
class TargetFile {
public:
    // With exists true the file is opened for appending and not created, so the bytes already held
    // stay. Otherwise it is created or emptied. O_NOFOLLOW makes the open fail when the target
    // itself is a symbolic link.
    TargetFile(const std::string& path, bool exists) : path_(path) {
        fd_ = exists ? ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW)
                     : ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
        // Kept as text because a constructor has no status to return and errno would be
        // overwritten by later calls.
        if (fd_ < 0) openError_ = std::string("open ") + path + ": " + std::strerror(errno);
    }
    ~TargetFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor twice.
    TargetFile(const TargetFile&) = delete;
    TargetFile& operator=(const TargetFile&) = delete;

    // The file's length now; 0 when it cannot be queried.
    std::int64_t length() const {
        struct stat st {};
        if (::stat(path_.c_str(), &st) != 0) return 0;
        return static_cast<std::int64_t>(st.st_size);
    }

    // write may take fewer bytes than it was given, so the loop drops what was taken and goes on
    // with the rest. A signal that interrupts it is no failure. On an error, bytes written earlier
    // in the loop stay in the file, which is why the next offset comes from the file's length.
    Status append(std::string_view bytes) {
        if (fd_ < 0) return Error(openError_);
        while (!bytes.empty()) {
            ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return Error("write " + path_ + ": " + std::strerror(errno));
            }
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return {};
    }

private:
    std::string path_;
    int fd_ = -1;
    std::string openError_;
};

// One attempt's reader of the stream: appends, counts and reports.
class AttemptHandler final : public net::BlobStreamHandler {
public:
    // The report baseline starts at the offset, not at zero, so resuming at 500 MiB does not
    // trigger a report for bytes fetched earlier. The transfer, the file and both functions are
    // held by reference and must outlive the handler.
    AttemptHandler(
        const BlobTransfer& t, TargetFile& file, std::int64_t offset, std::int64_t size,
        const std::function<void(const std::string&)>& log,
        const std::function<void(std::optional<std::int64_t>, std::optional<std::int64_t>, const std::string&)>& record)
        : t_(t),
          file_(file),
          log_(log),
          record_(record),
          offset_(offset),
          size_(size),
          current_(offset),
          lastBytes_(offset),
          lastPercent_(percentOf(offset, size)),
          start_(Clock::now()) {}

    // Restarts the clock so that the time spent before the stream opened does not lower the
    // reported speed.
    void opened() override { start_ = Clock::now(); }
    bool proceed() override { return !t_.ctx->raised(); }

    bool piece(std::string_view bytes) override {
        // The file ends where the properties said the blob ends: a server that
        // sends more (or never stops) fills no disk.
        const std::int64_t room = std::max<std::int64_t>(0, size_ - current_);
        // With a size of 100 and 90 bytes held, room is 10: a piece of 20 is cut to 10, those are
        // written, and the stream is then stopped as an overrun. A piece that fits exactly is not
        // an overrun.
        const bool over = static_cast<std::int64_t>(bytes.size()) > room;
        if (over) bytes = bytes.substr(0, static_cast<size_t>(room));
        if (!bytes.empty()) {
            // The count moves on after a successful write, so current_ does not include bytes of a
            // failed append.
            if (Status s = file_.append(bytes); !s) {
                writeError_ = Error("[ERROR] Failed to write to file: " + s.error().text());
                return false;
            }
            current_ += static_cast<std::int64_t>(bytes.size());
            int percent = percentOf(current_, size_);
            if (progressDue(current_, lastBytes_, percent, lastPercent_)) report(percent);
        }
        if (over) {
            overrun_ = true;
            return false;
        }
        return true;
    }

    std::int64_t current() const { return current_; }
    const std::optional<Error>& writeError() const { return writeError_; }
    bool overrun() const { return overrun_; }

private:
    // Speed counts the bytes of this attempt alone, since those before offset_ took none of its
    // time. For example, 20 MiB in 4 seconds is 5.00 MB/s, and with 600 MiB left that makes 2.00
    // minutes.
    void report(int percent) {
        double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
        // Keeps the division below defined when the clock has not advanced since the stream
        // opened.
        if (elapsed <= 0) elapsed = 1e-9;
        double speed = static_cast<double>(current_ - offset_) / elapsed;
        double rate = speed / 1024 / 1024;
        double minutesLeft = speed > 0 ? static_cast<double>(size_ - current_) / speed / 60 : 0;
        const std::string done = humanizeBytes(current_), total = humanizeBytes(size_);
        log_(printfFormat("[INFO] %.2f MB/s - Downloaded %s from %s (%d%%), %.2f minutes left", rate, done.c_str(),
                          total.c_str(), percent, minutesLeft));
        DownloadResult event{
            printfFormat("%.2f MB/s - %s / %s, %.2f mins left", rate, done.c_str(), total.c_str(), minutesLeft),
            "Processing", percent, current_, size_};
        t_.shell->emit(t_.progressEvent, event.toJSON());
        // Moves the baseline to this report; without it every later piece would count as due.
        lastBytes_ = current_;
        lastPercent_ = percent;
        record_(current_, percent, t_.jobId);
    }

    const BlobTransfer& t_;
    TargetFile& file_;
    const std::function<void(const std::string&)>& log_;
    const std::function<void(std::optional<std::int64_t>, std::optional<std::int64_t>, const std::string&)>& record_;
    const std::int64_t offset_;
    const std::int64_t size_;
    std::int64_t current_;
    std::int64_t lastBytes_;
    int lastPercent_;
    Clock::time_point start_;
    // Together with overrun_, tells the retry loop why piece() stopped the stream; when neither is
    // set, the stop is taken as a cancel.
    std::optional<Error> writeError_;
    bool overrun_ = false;
};

// First line of the record and its format mark: a file that starts otherwise is not read as a
// record.
constexpr const char* kResumeHeader = "tarnwick partial download 1";
// Bounds the memory taken for a file found at the record's path; a larger one is rejected before
// it is read.
constexpr size_t kResumeStateMax = 16384;

}  // namespace

// Cuts at whichever of the two characters comes first, so "c/b.img?x=1#y" becomes "c/b.img". With
// neither present, find_first_of gives npos and substr keeps the whole text.
std::string resumeAddress(const std::string& downloadUrl) {
    return downloadUrl.substr(0, downloadUrl.find_first_of("?#"));
}

std::string formatResumeState(const ResumeState& state) {
    // One field a line; the values come from a URL and response headers, which
    // hold no line feeds.
    auto line = [](std::string_view key, std::string value) {
        // A line break inside a value would add a line, and readResumeState accepts exactly five.
        std::erase_if(value, [](char c) { return c == '\n' || c == '\r'; });
        return std::string(key) + " " + value + "\n";
    };
    return std::string(kResumeHeader) + "\n" + line("address", state.address) +
           line("length", std::to_string(state.length)) + line("etag", state.etag) +
           line("last-modified", state.lastModified);
}

std::optional<ResumeState> readResumeState(const std::string& path) {
    // O_NONBLOCK keeps the open from hanging on a named pipe at this path. The type is then
    // checked on the open descriptor, so the file examined is the file read.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::string text;
    {
        struct stat st {};
        bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= off_t(kResumeStateMax);
        if (regular) {
            text.resize(static_cast<size_t>(st.st_size));
            ssize_t n = ::read(fd, text.data(), text.size());
            // Fewer bytes than fstat announced means the record changed meanwhile or could not be
            // read whole; it is then treated as absent.
            if (n != static_cast<ssize_t>(text.size())) regular = false;
        }
        ::close(fd);
        if (!regular) return std::nullopt;
    }
    std::vector<std::string_view> lines;
    for (std::string_view rest = text; !rest.empty();) {
        auto end = rest.find('\n');
        if (end == std::string_view::npos) return std::nullopt;  // written whole, or not at all
        lines.push_back(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
    if (lines.size() != 5 || lines[0] != kResumeHeader) return std::nullopt;
    // Expects the key, one space and the value: for "etag abc" the value starts at index 5. A
    // value may be empty, as for a blob without that validator, but the space must still be there.
    auto value = [&](size_t i, std::string_view key) -> std::optional<std::string> {
        std::string_view l = lines[i];
        if (!l.starts_with(key) || l.size() <= key.size() || l[key.size()] != ' ') return std::nullopt;
        return std::string(l.substr(key.size() + 1));
    };
    auto address = value(1, "address");
    auto length = value(2, "length");
    auto etag = value(3, "etag");
    auto modified = value(4, "last-modified");
    // Eighteen digits at most keeps the sum below from overflowing, as 999999999999999999 still
    // fits in 64 signed bits. An empty length is refused, since the loop would read it as 0.
    if (!address || !length || !etag || !modified || length->empty() || length->size() > 18) return std::nullopt;
    ResumeState state{*address, 0, *etag, *modified};
    // Builds the number digit by digit: "120" gives 1, 12, then 120. A sign or a blank rejects the
    // whole record.
    for (char c : *length) {
        if (c < '0' || c > '9') return std::nullopt;
        state.length = state.length * 10 + (c - '0');
    }
    return state;
}

namespace {}  // namespace

// The two limits suit different sizes: a 100 MiB blob reports by percent, about every 3 MiB, while
// a 1 GiB blob reaches the 10 MiB limit first.
bool progressDue(std::int64_t current, std::int64_t lastBytes, int percent, int lastPercent) {
    return current - lastBytes >= kBlobReportBytes || percent - lastPercent >= kBlobReportPercent;
}

std::string humanizeBytes(std::int64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    int k = 0;
    // Counts the units above KB by whole division. For 10485760, q goes from 10240 to 10, so k is
    // 1 and the value is divided twice, giving "10.0 MB". Stopping at 5 keeps the index within the
    // six letters.
    for (std::int64_t q = bytes / 1024; q >= 1024 && k < 5; q /= 1024) ++k;
    double value = static_cast<double>(bytes);
    for (int i = 0; i <= k; ++i) value /= 1024;
    return printfFormat("%.1f %cB", value, "KMGTPE"[k]);
}

// Problems with the address, the client or the properties return before the target is touched, so
// an existing partial survives them. Those steps are not retried; the attempts below cover just
// the transfer itself.
Status downloadPublicBlobWithResume(const BlobTransfer& t) {
    const std::function<void(const std::string&)> log = [&](const std::string& text) {
        writeLog(t.shell, t.logEvent, t.logPath, text);
    };
    const std::function<void(std::optional<std::int64_t>, std::optional<std::int64_t>, const std::string&)> record =
        [&](std::optional<std::int64_t> size, std::optional<std::int64_t> progress, const std::string& jobId) {
            // A job without a writer keeps no record, and a failing write is merely noted, so the
            // record cannot stop the transfer.
            if (!t.writeRecord) return;
            if (Status s = t.writeRecord(size, progress, jobId); !s)
                diagnostics::debug("UpdateBspImageTable error: " + s.error().text());
        };

    bool malformed = false;
    auto address = net::parseBlobAddress(t.product.DownloadURL, &malformed);
    if (!address) return malformed ? address.error().wrap("Failed to parse URL") : Error("Invalid URL format");
    const auto& where = address.value();
    auto client = net::BlobClient::anonymous(where.endpoint, t.client);
    if (!client) return client.error().wrap("Client creation failed");
    auto properties = client.value().properties(where.container, where.blob);
    if (!properties) return properties.error().wrap("Failed to retrieve properties");
    // Taken once and used for all attempts, so the file's limit stays the same from one retry to
    // the next.
    const std::int64_t size = properties.value().contentLength;

    bool exists = pathExists(t.targetPath);
    if (exists && t.restart) {
        t.shell->logInfo("檔案存在，移除檔案");
        if (::unlink(t.targetPath.c_str()) != 0) {
            diagnostics::debug(std::string("無法刪除檔案: remove ") + t.targetPath + ": " + std::strerror(errno));
        } else {
            diagnostics::debug("檔案已移除: " + t.targetPath);
            exists = false;
        }
    }
    // Is more than a log line: the check further down looks at its opening words to tell a
    // continued partial from a fresh start. Changing the "[INFO] Resuming" text here without
    // changing that check would rewrite the record on a resume.
    std::optional<std::string> resumeLine;
    if (!t.resumePath.empty()) {
        // The partial is continued only while the blob is the one it began
        // from; otherwise its bytes belong to another blob and it starts over.
        const ResumeState now{resumeAddress(t.product.DownloadURL), size, properties.value().etag,
                              properties.value().lastModified};
        if (exists) {
            auto saved = readResumeState(t.resumePath);
            struct stat st {};
            // lstat looks at the target itself, so a symbolic link does not count as a regular
            // file and is not continued.
            const bool regular = ::lstat(t.targetPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
            // A file longer than the blob cannot be its beginning, even when address and
            // validators agree.
            if (saved && regular && now.continues(*saved) && st.st_size <= size) {
                resumeLine = "[INFO] Resuming at " + humanizeBytes(st.st_size) + " of " + humanizeBytes(size);
            } else {
                if (saved) resumeLine = "[INFO] Blob changed since the partial download; starting over";
                ::unlink(t.targetPath.c_str());
                exists = false;  // and should the unlink fail, opening it afresh truncates it
            }
        }
        // Written before the first byte, so that a partial never lacks it.
        if (!resumeLine || !resumeLine->starts_with("[INFO] Resuming"))
            if (Status s = writeFileAtomic(t.resumePath, formatResumeState(now), 0644); !s)
                diagnostics::debug("partial download record: " + s.error().text());
    }
    // Opened once the fate of the old partial is settled, because exists chooses between appending
    // and truncating.
    TargetFile file(t.targetPath, exists);

    log("[INFO] Starting file download...");
    if (resumeLine) log(*resumeLine);
    {
        // Puts the bytes already held into the record before the transfer starts, so a resumed job
        // does not begin at zero there.
        const std::int64_t held = file.length();
        record(held, percentOf(held, size), t.jobId);
    }

    std::int64_t current = file.length();
    // Shared by the three places that notice a cancel, so the log, the page event, the record and
    // the returned error agree wherever it is caught.
    auto cancelled = [&](std::int64_t done) -> Status {
        int percent = percentOf(done, size);
        log("[INFO] Download cancelled by user");
        DownloadResult event{"Download cancelled", "Failed", percent, done, size};
        t.shell->emit(t.progressEvent, event.toJSON());
        record(done, percent, "");
        return Error(kContextCanceled);
    };

    for (int attempt = 1; attempt <= kBlobAttempts; ++attempt) {
        // Includes whatever a broken attempt managed to append, so a retry asks just for the rest.
        // If attempt 1 broke off at 40 of 100 bytes, attempt 2 starts at 40.
        const std::int64_t offset = file.length();
        AttemptHandler reader(t, file, offset, size, log, record);
        auto r = client.value().download(where.container, where.blob, offset, reader);
        current = reader.current();
        auto interrupted = [&](const std::string& error) {
            log("[ERROR] Error during download process: " + error);
            log("[INFO] Download interrupted, retry attempt #" + std::to_string(attempt) + ": " + error);
        };
        switch (r.end) {
            // The handler stops a stream for three reasons, told apart in this order. A write
            // error ends the job at once, an overrun counts as a failed attempt, and what remains
            // is a cancel.
            case net::BlobStreamEnd::Stopped:
                if (reader.writeError()) return *reader.writeError();
                if (reader.overrun()) {
                    interrupted("received more than the announced " + std::to_string(size) + " bytes");
                    break;
                }
                return cancelled(current);
            case net::BlobStreamEnd::Ended:
                // The read that reports the end is looked at like any other.
                if (t.ctx->raised()) return cancelled(current);
                // An end of stream alone is no success: a connection closed early may look the
                // same. As piece() caps the count at size, passing this test means exactly size
                // bytes are held.
                if (current < size) {
                    interrupted("the stream ended after " + std::to_string(current) + " of the announced " +
                                std::to_string(size) + " bytes");
                    break;
                }
                log("File ended.");
                return {};
            case net::BlobStreamEnd::OpenFailed: log("[ERROR] Download process error: " + r.error->text()); break;
            case net::BlobStreamEnd::ReadFailed: interrupted(r.error->text()); break;
        }
        // A cancel during the pause takes effect at once.
        if (t.ctx->waitFor(t.pauseUnit * attempt)) return cancelled(current);
    }
    // The message counts retries, not attempts: six attempts are one first try and five retries.
    return Error(
        printfFormat("[ERROR] Exceeded maximum retry limit (%d attempts), operation failed.", kBlobAttempts - 1));
}

}  // namespace tarnwick
