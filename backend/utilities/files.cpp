#include "utilities/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <random>

#include "utilities/paths.h"
#include "utilities/processes.h"
#include "utilities/system_text.h"

namespace tarnwick {
namespace {

Error sysError(const char* op, const std::string& path, int err) {
    return Error(std::string(op) + " " + path + ": " + errnoText(err));
}

// "a/b.txt" gives "a/" and "b.txt" gives "", so the folder followed by the rest of the name is the
// path again.
std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return path.substr(0, slash + 1);  // keeps the "/"
}

// Opens with O_NOFOLLOW and O_NONBLOCK (a planted pipe never holds us up) and
// then looks at what was opened, before anything is read, written or cut.
Result<FileHandle> openRefusingPlanted(const std::string& path, int flags, mode_t mode) {
    FileHandle fd(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
    if (fd.get() < 0) {
        int err = errno;
        if (err == ELOOP) return Error("open " + path + ": a symbolic link, refused");
        if (err == ENXIO) return Error("open " + path + ": not a regular file, refused");
        return sysError("open", path, err);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return sysError("stat", path, errno);
    if (!S_ISREG(st.st_mode)) return Error("open " + path + ": not a regular file, refused");
    if (st.st_nlink > 1) return Error("open " + path + ": a file with further names (a hard link), refused");
    // Regular files ignore it, but later reads and writes should wait as usual.
    if (int fl = ::fcntl(fd.get(), F_GETFL); fl >= 0) (void)::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

Result<std::string> readAll(int fd, const std::string& path) {
    std::string out;
    char buf[64 * 1024];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return sysError("read", path, errno);
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

}  // namespace

FileHandle::~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

Status FileHandle::close(const std::string& path) {
    if (fd_ < 0) return {};
    if (::close(release()) != 0) return sysError("close", path, errno);
    return {};
}

Result<FileHandle> openOwnFile(const std::string& path, OwnFileWrite how, mode_t mode) {
    auto fd = openRefusingPlanted(path, O_WRONLY | O_CREAT | (how == OwnFileWrite::Append ? O_APPEND : 0), mode);
    if (!fd) return fd;
    if (how == OwnFileWrite::Replace && ::ftruncate(fd.value().get(), 0) != 0) return sysError("truncate", path, errno);
    return fd;
}

Status writeAll(int fd, const std::string& path, std::string_view data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return sysError("write", path, errno);
        }
        done += static_cast<size_t>(n);
    }
    return {};
}

Result<std::string> readWholeFile(const std::string& path) {
    FileHandle fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return sysError("open", path, errno);
    return readAll(fd.get(), path);
}

Result<std::string> readOwnFile(const std::string& path) {
    auto fd = openRefusingPlanted(path, O_RDONLY, 0);
    if (!fd) return fd.error();
    return readAll(fd.value().get(), path);
}

namespace {

Status writeOwn(const std::string& path, std::string_view data, OwnFileWrite how, mode_t mode) {
    auto fd = openOwnFile(path, how, mode);
    if (!fd) return fd.error();
    if (Status s = writeAll(fd.value().get(), path, data); !s) return s;
    return fd.value().close(path);
}

}  // namespace

Status writeWholeFile(const std::string& path, std::string_view data, mode_t mode) {
    return writeOwn(path, data, OwnFileWrite::Replace, mode);
}

Status appendWholeFile(const std::string& path, std::string_view data, mode_t mode) {
    return writeOwn(path, data, OwnFileWrite::Append, mode);
}

bool pathExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";

// The writer of a temporary, from its name: ".NAME.tmp-PID-START-XXXXXXXX".
struct TemporaryWriter {
    pid_t pid = 0;
    unsigned long long start = 0;
};

std::optional<TemporaryWriter> writerOfTemporary(std::string_view name) {
    if (!name.starts_with('.')) return std::nullopt;
    const size_t mark = name.rfind(kTemporaryMark);
    if (mark == std::string_view::npos || mark < 2) return std::nullopt;
    std::string_view rest = name.substr(mark + kTemporaryMark.size());
    auto number = [&rest](unsigned long long& out, bool hex, size_t digits) {
        const size_t end = std::min(rest.find('-'), rest.size());
        if (end == 0 || (digits && end != digits) || end > 20) return false;
        auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + end, out, hex ? 16 : 10);
        if (ec != std::errc() || ptr != rest.data() + end) return false;
        rest.remove_prefix(end == rest.size() ? end : end + 1);
        return true;
    };
    unsigned long long pid = 0, start = 0, random = 0;
    if (!number(pid, false, 0) || !number(start, false, 0) || !number(random, true, 8) || !rest.empty())
        return std::nullopt;
    if (pid == 0 || pid > static_cast<unsigned long long>(std::numeric_limits<pid_t>::max())) return std::nullopt;
    return TemporaryWriter{static_cast<pid_t>(pid), start};
}

// ".NAME.tmp-XXXXXXXX" (eight lower-case hex digits): what the writer made
// before its temporaries named their writer. Never a name of the current form,
// where ".tmp-" is followed by the writer's number.
bool olderFormTemporary(std::string_view name) {
    constexpr size_t digits = 8;
    const size_t tail = kTemporaryMark.size() + digits;
    if (!name.starts_with('.') || name.size() < 1 + 1 + tail) return false;
    if (name.substr(name.size() - tail, kTemporaryMark.size()) != kTemporaryMark) return false;
    return std::all_of(name.end() - digits, name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// An older-form temporary says nothing of its writer, so only its age tells an
// abandoned one: its writer wrote it in one go (one small file, then an fsync
// and the rename), so a day without a write is far past any writer still at
// work, even on a crawling disk. Should one be that slow after all, its rename
// fails and the file it replaces stays as it was: nothing is lost but that write.
constexpr auto kOlderFormAge = std::chrono::hours(24);

bool abandonedOlderFormTemporary(const struct stat& st) {
    const auto written = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec));
    // A time ahead of the clock (the clock set back since) is no age at all.
    return st.st_uid == ::geteuid() && st.st_nlink == 1 && std::chrono::system_clock::now() - written > kOlderFormAge;
}

}  // namespace

Status writeFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
    // A name of our own beside the target; O_EXCL makes a clash visible. It
    // names this process (its number and start), so that what a kill between
    // here and the rename leaves is known for an ended writer's and swept.
    std::random_device rd;
    std::string base = path.substr(folderOf(path).size());
    const pid_t self = ::getpid();
    const auto me = processInfo(self);
    const std::string writer = std::to_string(self) + "-" + std::to_string(me ? me->start : 0) + "-";
    // The target's name is there for a person looking; cut, it leaves room for
    // the writer's part under the longest name a folder takes.
    const size_t room = NAME_MAX - 1 - kTemporaryMark.size() - writer.size() - 8;
    if (base.size() > room) base.resize(room);
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(rd()));
        temp = folderOf(path) + "." + base + std::string(kTemporaryMark) + writer + suffix;
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) return sysError("open", path, errno);
    }
    if (fd < 0) return sysError("open", path, EEXIST);

    auto fail = [&](const char* op, int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        return sysError(op, path, err);
    };
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("write", errno);
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 && errno != EINVAL) return fail("write", errno);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return sysError("close", path, err);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return sysError("rename", path, err);
    }
    return {};
}

Status replaceOwnFile(const std::string& path, std::string_view data, mode_t mode) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) return Error("open " + path + ": a symbolic link, refused");
        if (S_ISDIR(st.st_mode)) return sysError("open", path, EISDIR);  // as writing in place says it
        if (!S_ISREG(st.st_mode)) return Error("open " + path + ": not a regular file, refused");
        if (st.st_nlink > 1) return Error("open " + path + ": a file with further names (a hard link), refused");
    } else if (errno != ENOENT) {
        return sysError("stat", path, errno);
    }
    return writeFileAtomic(path, data, mode);
}

std::vector<std::string> removeAbandonedTemporaries(const std::string& folder) {
    std::vector<std::string> removed;
    DIR* d = folder.empty() ? nullptr : ::opendir(folder.c_str());
    if (!d) return removed;
    std::vector<std::pair<std::string, std::optional<TemporaryWriter>>> found;
    while (dirent* e = ::readdir(d)) {
        if (auto writer = writerOfTemporary(e->d_name)) found.emplace_back(e->d_name, *writer);
        else if (olderFormTemporary(e->d_name)) found.emplace_back(e->d_name, std::nullopt);
    }
    ::closedir(d);
    for (const auto& [name, writer] : found) {
        // The writer is asked after the folder was read: one still running
        // keeps what it is writing, whatever instance or thread it is.
        if (writer && processRunning(writer->pid, writer->start)) continue;
        const std::string path = joinPath(folder, name);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (!writer && !abandonedOlderFormTemporary(st)) continue;
        if (::unlink(path.c_str()) == 0) removed.push_back(path);
    }
    return removed;
}

Status makeDirs(const std::string& path, mode_t mode) {
    if (path.empty()) return {};
    std::string partial;
    size_t i = 0;
    // "/a/b" is taken as "" (skipped), "/a" and "/a/b", so each parent exists before its child.
    while (i <= path.size()) {
        size_t next = path.find('/', i);
        if (next == std::string::npos) next = path.size();
        partial = path.substr(0, next);
        i = next + 1;
        if (partial.empty()) continue;
        if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return sysError("mkdir", partial, errno);
        struct stat st {};
        // mkdir reports EEXIST for a plain file too, so stat confirms a folder; a link to a folder
        // passes, as stat follows links.
        if (::stat(partial.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return sysError("mkdir", partial, ENOTDIR);
    }
    return {};
}

}  // namespace tarnwick
