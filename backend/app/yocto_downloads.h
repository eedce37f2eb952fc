#pragma once
// The source-downloads cache of Yocto systems: the package is fetched with the
// system's wget (continuing a partial file), checked against its MD5 digest,
// unpacked into "downloads", marked complete and recorded.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log_stream/escalate.h"
#include "log_stream/signal.h"
#include "net/http_client.h"
#include "utilities/result.h"
#include "utilities/shell.h"

namespace tarnwick {

namespace store {
class DB;
}

namespace scripts {

inline constexpr const char* kYoctoDownloadsUrl = "yocto_downloads_url.sh";

// `dir` is the folder that holds the script.
std::vector<std::string> yoctoDownloadsUrlArgs(const std::string& dir, const std::string& manifest);

}  // namespace scripts

// "1024K" -> 1048576, "1.5M" -> 1572864, "512" -> 512 (surrounding blanks
// ignored); anything else, "2G" included, is an error.
Result<std::int64_t> sizeStrToInt(std::string_view text);
// "1h2m" -> 3720, "2m3s" -> 123, "45s" -> 45; a text that does not begin with
// such a form reads 0.
Result<std::int64_t> timeStrToSeconds(std::string_view text);

// The four parts of one line of wget's line-by-line progress display: bytes so
// far ("1024K"), percent ("50%"), speed ("1.23M", may be empty) and the time
// left (or, on the last line, the total time after "=").
struct WgetProgressLine {
    std::string bytes;
    std::string percent;
    std::string speed;
    std::string time;
};
std::optional<WgetProgressLine> matchWgetProgress(std::string_view line);
// wget's answer when the partial file already holds the whole package.
bool wgetSaysAlreadyComplete(std::string_view line);

// The marker that tells a complete cache of `systemVersion` in its folder.
std::string downloadsMarkerName(const std::string& systemVersion);

struct SourceDownload {
    std::string url;
    std::string fileName;
    std::string md5;  // expected digest; "" skips the check
    std::string event;
    std::string folder;
    std::string systemVersion;

    std::shared_ptr<Shell> shell;
    const store::DB* db = nullptr;
    // The job's context, from the cancel slot; cancelled on every way out.
    std::shared_ptr<JobContext> ctx;
    std::chrono::milliseconds progressInterval{2000};
    EscalationTimings escalation;
    // wget's own waits, as every other exchange of the program has them: giving
    // up on a connection not made, and on a server that stops sending.
    net::Limits limits;
};

// wget's arguments for `job`: its tries, its time-outs from the job's limits,
// continuation of a partial file.
std::vector<std::string> wgetArgs(const SourceDownload& job);

// The whole download: true when the cache was downloaded, verified, unpacked,
// marked and recorded; false (no error) when a step after the transfer failed;
// an error when wget could not be run or ended badly (a cancel included).
Result<bool> runSourceDownload(const SourceDownload& job);

}  // namespace tarnwick
