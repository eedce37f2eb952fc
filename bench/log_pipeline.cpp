// The job log pipeline under a flood: a child prints N lines of 100 bytes; its
// output goes through the readers, the queue, the consumer and the log stream
// into the job log file, with an event sink that only counts. Prints one line
// of figures: seconds, bytes of child output, events, peak resident KiB.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/scripts.h"
#include "log_stream/job_runner.h"

namespace {

using namespace tarnwick;

class CountingShell final : public Shell {
public:
    std::atomic<long> events{0};
    std::atomic<long> bytes{0};
    void emit(std::string_view, std::string_view text) override {
        events.fetch_add(1, std::memory_order_relaxed);
        bytes.fetch_add(static_cast<long>(text.size()), std::memory_order_relaxed);
    }
    void on(std::string_view, EventHandler) override {}
    void logInfo(std::string_view) override {}
    void logError(std::string_view m) override { std::fprintf(stderr, "error: %.*s\n", int(m.size()), m.data()); }
    Result<std::string> questionDialog(const QuestionDialogOptions&) override { return Error("none"); }
    Result<std::string> directoryDialog(const DirectoryDialogOptions&) override { return Error("none"); }
    Result<std::string> openFileDialog(const FileDialogOptions&) override { return Error("none"); }
    Result<std::string> saveFileDialog(const FileDialogOptions&) override { return Error("none"); }
    EnvironmentInfo environment() override { return {"production", "linux", "amd64"}; }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s LINE_SOURCE LINES LOG_FILE [classify]\n", argv[0]);
        return 2;
    }
    auto shell = std::make_shared<CountingShell>();
    ChildJob job;
    job.shell = shell;
    job.logEvent = "BUILD_LOG_STREAM_bench";
    job.logPath = argv[3];
    job.program = argv[1];
    job.args = {argv[2]};
    job.environment = childEnvironment({}).value();
    job.startedLine = "[INFO] Build BSP image started.";
    job.context = newJobContext();
    job.cancelLine = "[INFO] Build BSP image cancelled by user";

    ChildJobHooks hooks;
    long classified = 0;
    if (argc > 4 && std::string(argv[4]) == "classify") {
        // What the build job does with every line: progress number and markers.
        hooks.classify = [&](const std::string& text, logStream&) {
            if (scripts::buildProgress(text) || scripts::hasSuccessMarker(text) || scripts::hasErrorMarker(text) ||
                scripts::finalImagePath(text))
                ++classified;
        };
    }
    auto start = std::chrono::steady_clock::now();
    auto outcome = runChildJob(job, hooks);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (outcome.failure != ChildJobFailure::None || !outcome.exit.success()) {
        std::fprintf(stderr, "the child failed\n");
        return 1;
    }
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("seconds=%.4f lines=%s events=%ld event_bytes=%ld peak_kib=%ld classified=%ld\n", seconds, argv[2],
                shell->events.load(), shell->bytes.load(), ru.ru_maxrss, classified);
    return 0;
}
