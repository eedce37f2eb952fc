/*
 * Reads and writes whole files with POSIX calls and turns a failed call into an Error naming the
 * operation, the path and the errno text. writeWholeFile truncates the target in place, while
 * writeFileAtomic fills a temporary neighbour, syncs it and renames it over the target. The read
 * and write loops carry on after partial transfers and retry on EINTR.
 */
#include "utilities/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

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

}  // namespace

Result<std::string> readWholeFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return sysError("open", path, errno);
    std::string out;
    char buf[64 * 1024];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // close may overwrite errno, so the cause is saved before it.
            int err = errno;
            ::close(fd);
            return sysError("read", path, err);
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

Status writeWholeFile(const std::string& path, std::string_view data, mode_t mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return sysError("open", path, errno);
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return sysError("write", path, err);
        }
        done += static_cast<size_t>(n);
    }
    // Some file systems report a delayed write error only at close, so its result counts too.
    if (::close(fd) != 0) return sysError("close", path, errno);
    return {};
}

bool pathExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

Status writeFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
    // A name of our own beside the target; O_EXCL makes a clash visible.
    std::random_device rd;
    std::string base = path.substr(folderOf(path).size());
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(rd()));
        // "conf/a.json" gives a name like "conf/.a.json.tmp-0012ab34". Staying in the target's
        // folder keeps both names on one file system, which rename needs.
        temp = folderOf(path) + "." + base + ".tmp-" + suffix;
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        // Only a name clash earns another attempt, with a new suffix; after 16 clashes the call
        // gives up with EEXIST.
        if (fd < 0 && errno != EEXIST) return sysError("open", path, errno);
    }
    if (fd < 0) return sysError("open", path, EEXIST);

    // `err` is passed by value, so errno is read before close and unlink can change it.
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
    // The data is synced before the rename, so the new name is not put on content still waiting to
    // be written. EINVAL means the file does not support syncing and is accepted.
    if (::fsync(fd) != 0 && errno != EINVAL) return fail("write", errno);
    // `fail` is not used from here on, because it would close the descriptor a second time.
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
