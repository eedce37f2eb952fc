// The resumable blob transfer and the archive digest, as the download job runs
// them, for comparison with curl and md5sum on the same blob and file.
//   bench_blob_download download URL TARGET LOG   copy the blob into TARGET
//   bench_blob_download md5 FILE                  digest of FILE
// Prints one line of figures: seconds, bytes, events, peak resident KiB.
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/blob_download.h"
#include "app/image_download.h"

namespace {

using namespace tarnwick;

class CountingShell final : public Shell {
public:
    std::atomic<long> events{0};
    void emit(std::string_view, std::string_view) override { events.fetch_add(1, std::memory_order_relaxed); }
    void on(std::string_view, EventHandler) override {}
    void logInfo(std::string_view) override {}
    void logError(std::string_view m) override { std::fprintf(stderr, "error: %.*s\n", int(m.size()), m.data()); }
    Result<std::string> questionDialog(const QuestionDialogOptions&) override { return Error("none"); }
    Result<std::string> directoryDialog(const DirectoryDialogOptions&) override { return Error("none"); }
    Result<std::string> openFileDialog(const FileDialogOptions&) override { return Error("none"); }
    Result<std::string> saveFileDialog(const FileDialogOptions&) override { return Error("none"); }
    EnvironmentInfo environment() override { return {"production", "linux", "amd64"}; }
};

long peakKiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    using Clock = std::chrono::steady_clock;
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "download" && argc == 5) {
        auto shell = std::make_shared<CountingShell>();
        BlobTransfer t;
        t.ctx = newJobContext();
        t.shell = shell;
        t.progressEvent = "DOWNLOAD_STREAM_bench";
        t.logEvent = "DOWNLOAD_LOG_STREAM_bench";
        t.product.DownloadURL = argv[2];
        t.targetPath = argv[3];
        t.logPath = argv[4];
        t.jobId = "bench";
        // An experiment's knob: libcurl's receive buffer (the pieces the transfer gets).
        if (const char* b = std::getenv("BENCH_BLOB_BUFFER")) t.client.bufferSize = std::atol(b);
        t.writeRecord = [](std::optional<std::int64_t>, std::optional<std::int64_t>, const std::string&) {
            return Status{};
        };
        auto start = Clock::now();
        Status s = downloadPublicBlobWithResume(t);
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!s) {
            std::fprintf(stderr, "download failed: %s\n", s.error().text().c_str());
            return 1;
        }
        struct stat st {};
        stat(argv[3], &st);
        std::printf("seconds=%.4f bytes=%lld events=%ld peak_kib=%ld\n", seconds, static_cast<long long>(st.st_size),
                    shell->events.load(), peakKiB());
        return 0;
    }
    if (mode == "md5" && argc == 3) {
        auto start = Clock::now();
        auto digest = checkMD5(argv[2]);
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!digest) {
            std::fprintf(stderr, "%s\n", digest.error().text().c_str());
            return 1;
        }
        std::printf("seconds=%.4f digest=%s peak_kib=%ld\n", seconds, digest.value().c_str(), peakKiB());
        return 0;
    }
    std::fprintf(stderr, "usage: %s download URL TARGET LOG | md5 FILE\n", argv[0]);
    return 2;
}
