#include "app/tree_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "utilities/files.h"
#include "utilities/paths.h"

namespace tarnwick {
namespace {

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// The first entry that could not be removed, with the reason.
struct RemoveFailure {
    std::string path;
    int err = 0;
};

// Removes the entry `name` of the open directory `parent` (shown as `path`)
// with everything below it. Symbolic links are removed themselves and never
// followed, so nothing outside the entry is touched even when links inside it
// point elsewhere or the tree changes while it is removed. Whatever can go
// goes; the first entry that stays (files unpacked with sudo belong to root)
// is noted in `first`. An entry that vanished meanwhile is no failure.
void removeTreeAt(int parent, const std::string& name, const std::string& path, std::optional<RemoveFailure>& first) {
    auto note = [&](const std::string& what, int err) {
        if (err != ENOENT && !first) first = RemoveFailure{what, err};
    };
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        note(path, errno);
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(parent, name.c_str(), 0) != 0) note(path, errno);
        return;
    }
    int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        note(path, errno);
    } else {
        std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
        if (!dir) {
            note(path, errno);
            ::close(fd);
        } else {
            // Names first: removing while reading the directory may skip entries.
            std::vector<std::string> children;
            while (dirent* e = ::readdir(dir.get())) {
                std::string child = e->d_name;
                if (child != "." && child != "..") children.push_back(std::move(child));
            }
            for (const auto& child : children) removeTreeAt(::dirfd(dir.get()), child, path + "/" + child, first);
        }
    }
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) note(path, errno);
}

// A file or an empty folder, like a plain remove; failures are ignored.
void removeEntryAt(int parent, const std::string& name) {
    if (::unlinkat(parent, name.c_str(), 0) != 0 && errno == EISDIR) ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

}  // namespace

Status removeTree(const std::string& base, const std::string& name) {
    const std::string path = joinPath(base, name);
    std::optional<RemoveFailure> failed;
    int fd = ::open(base.empty() ? "." : base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        removeTreeAt(fd, name, path, failed);
        ::close(fd);
    } else if (int err = errno; pathExists(path)) {
        failed = RemoveFailure{base, err};
    }
    if (failed) return Error("remove " + failed->path + ": " + std::strerror(failed->err));
    return {};
}

void removeEntry(const std::string& base, const std::string& name) {
    int fd = ::open(base.empty() ? "." : base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    removeEntryAt(fd, name);
    ::close(fd);
}

}  // namespace tarnwick
