/*
 * Appends stamped lines to log files, opening and closing the file around each line so that no
 * descriptor is held between calls. WriteAppLog takes the mutex, appends to app.log and then
 * echoes on request through diagnostics. appendStampedLine runs the same append on the caller's
 * path, without that mutex.
 */
#include "utilities/app_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "utilities/diagnostics.h"
#include "utilities/paths.h"
#include "utilities/system_text.h"
#include "utilities/time_format.h"

namespace tarnwick {
namespace {

std::mutex& appLogMutex() {
    static std::mutex m;
    return m;
}

// One write may take only part of the data, so the loop goes on from `done`; a signal (EINTR)
// repeats the call from the same offset.
bool writeAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// One open-append-close; returns the error text of a failed open, "" otherwise.
std::string appendLine(const std::string& path, std::string_view message) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return "open " + path + ": " + errnoText(errno);
    std::string line = formatLogStamp(TimePoint::now());
    line += ' ';
    line.append(message);
    line += '\n';
    writeAll(fd, line);
    ::close(fd);
    return {};
}

}  // namespace

std::string appendStampedLine(const std::string& path, std::string_view message) { return appendLine(path, message); }

void WriteAppLog(std::string_view message, bool echo) {
    // Held through the echo as well, so echoed lines come out in the order they have in the file.
    std::lock_guard lock(appLogMutex());
    std::string err = appendLine(userDataPath("app.log"), message);
    if (!err.empty()) {
        diagnostics::error("無法開啟或創建 log 檔案:" + err);
        // _exit flushes no stdio buffers, so all open streams are flushed first.
        std::fflush(nullptr);
        ::_exit(1);  // other threads may still run: skip static destruction
    }
    if (echo) diagnostics::debug(message);
}

}  // namespace tarnwick
