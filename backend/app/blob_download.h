#pragma once
// The resumable copy of a public blob into a local file: continues what the
// file already holds, retries a broken transfer, reports progress to the page
// and into the image record, and stops when the job is cancelled.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/product.h"
#include "log_stream/signal.h"
#include "net/blob_client.h"
#include "utilities/result.h"
#include "utilities/shell.h"

namespace tarnwick {

inline constexpr size_t kBlobReadBuffer = 32768;
inline constexpr int kBlobAttempts = 6;
inline constexpr std::int64_t kBlobReportBytes = 10485760;
inline constexpr int kBlobReportPercent = 3;

// "512 B", "1.5 KB", "10.0 MB": the unit is chosen before rounding, so 1048575
// bytes read "1024.0 KB".
std::string humanizeBytes(std::int64_t bytes);

// Whether a transfer reports now: 10 MiB or more, or 3 points or more, since
// the last report.
bool progressDue(std::int64_t current, std::int64_t lastBytes, int percent, int lastPercent);

// Writes the image record of the transfer (source "download", result
// "Processing") with the given size, progress and job id. The job supplies it,
// so that it can decline the write once a newer run owns the record.
using TransferRecordWriter = std::function<Status(std::optional<std::int64_t> size,
                                                  std::optional<std::int64_t> progress, const std::string& jobId)>;

struct BlobTransfer {
    std::shared_ptr<JobContext> ctx;  // cancelled by the job's cancel function
    std::shared_ptr<Shell> shell;
    std::string progressEvent;  // "DOWNLOAD_STREAM_" + image folder name
    std::string logEvent;       // "DOWNLOAD_LOG_STREAM_" + image folder name
    std::string targetPath;
    ProductInfo product;  // its DownloadURL is the blob's address
    std::string logPath;
    bool restart = true;  // true: a file at the target is deleted first; false: it is continued
    std::string jobId;
    TransferRecordWriter writeRecord;
    // Where the partial's blob is remembered (see ResumeState); empty: a file at
    // the target is continued without asking which blob it came from.
    std::string resumePath;

    // The pause after failed attempt n is n times this.
    std::chrono::milliseconds pauseUnit{1000};
    net::BlobClientOptions client;
};

// What a partial file at the target was fetched from: the blob's address
// (without query or fragment, so no access token is written down), its length
// and its validators at the properties request that began the partial. A later
// transfer continues the file only when the blob's properties still say the
// same; a blob without a validator is never continued.
struct ResumeState {
    std::string address;
    std::int64_t length = 0;
    std::string etag;
    std::string lastModified;

    bool operator==(const ResumeState&) const = default;
    // Whether a partial recorded as `saved` may be continued from this blob.
    bool continues(const ResumeState& saved) const {
        return saved == *this && (!etag.empty() || !lastModified.empty());
    }
};

// A download address as the resume record keeps it: without query or fragment.
std::string resumeAddress(const std::string& downloadUrl);
// The record's text, one "key value" line per field.
std::string formatResumeState(const ResumeState& state);
// The record at `path`: only a regular file (a link there is not followed) of
// the form formatResumeState writes; nullopt otherwise.
std::optional<ResumeState> readResumeState(const std::string& path);

// The cancellation error of a job's context.
inline constexpr const char* kContextCanceled = "context canceled";

// Copies the blob; no error on success. Cancellation returns kContextCanceled
// after the "Download cancelled" event; the partial file stays. The file never
// grows past the length the properties announced: a stream that brings more, or
// ends short of it, is a failed attempt.
Status downloadPublicBlobWithResume(const BlobTransfer& t);

}  // namespace tarnwick
