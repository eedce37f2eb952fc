#pragma once
// Whole-file reads and writes with errors as values ("open PATH: reason").
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "utilities/result.h"

namespace tarnwick {

// Modes of files the program later runs (scripts) or trusts (catalogue and
// listing copies). Neither carries group or world write, so even under a
// umask of 0 no other local user can change what runs with the sudo password.
inline constexpr mode_t kScriptFileMode = 0755;
inline constexpr mode_t kTrustedDataFileMode = 0644;

// An open file descriptor, closed when it goes.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) noexcept : fd_(fd) {}
    ~FileHandle();
    FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    int get() const noexcept { return fd_; }
    int release() noexcept {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now; the error ("close PATH: reason") is a write that did not land.
    Status close(const std::string& path);

private:
    int fd_ = -1;
};

// How openOwnFile opens: emptied first, or written at the end.
enum class OwnFileWrite { Replace, Append };

// One of the program's own files (job logs, completion markers, the image path
// file, the module selection), opened for writing and created with `mode` (less
// the process's mask) when missing. At that name a symbolic link, anything but a
// regular file, and a regular file with further names (a hard link) are refused
// before a byte is written or cut: an archive unpacked as root lives in the same
// folder and could plant one, to have the job write through it somewhere else.
Result<FileHandle> openOwnFile(const std::string& path, OwnFileWrite how, mode_t mode);

// All of `data` to `fd` (the errors name `path`).
Status writeAll(int fd, const std::string& path, std::string_view data);

// The whole content of a file.
Result<std::string> readWholeFile(const std::string& path);
// The whole content of one of the program's own files, refused as openOwnFile
// refuses (a link, anything but a regular file of one name).
Result<std::string> readOwnFile(const std::string& path);
// Replaces a file's content, creating it with `mode` (less the process's mask);
// refused as openOwnFile refuses.
Status writeWholeFile(const std::string& path, std::string_view data, mode_t mode);
// Appends to a file, creating it with `mode`; refused as openOwnFile refuses.
Status appendWholeFile(const std::string& path, std::string_view data, mode_t mode);
// Whether the file system reports the path as present (links followed).
bool pathExists(const std::string& path);

// Replaces `path` with `data` atomically: the text goes to a fresh temporary
// file in the same folder (".NAME.tmp-PID-START-XXXXXXXX": the writer's process
// number and start time), which is then renamed over the old file. A reader
// sees the old content or the new one, never a missing or partial file. The
// file gets `mode` less the process's mask. On failure the old file is left;
// killed before the rename, the temporary is left for
// removeAbandonedTemporaries.
Status writeFileAtomic(const std::string& path, std::string_view data, mode_t mode);

// Replaces one of the program's own files (completion markers, the image path
// file, the module selection) as writeFileAtomic does: a reader, or the next
// start after a crash, finds the old content or the new, never a part. Refused
// as openOwnFile refuses (a link, anything but a regular file, a regular file
// with further names at that name), before anything is written; the rename
// replaces the name itself, so even what is planted there meanwhile is replaced,
// never written through.
Status replaceOwnFile(const std::string& path, std::string_view data, mode_t mode);

// Removes from `folder` (not below it) the temporaries of the two above whose
// writer has ended: killed between creating one and its rename. A temporary of
// a writer still running (another instance, another thread) is kept, and a
// later process that got an ended writer's number does not count as it. A
// temporary of the older form (".NAME.tmp-XXXXXXXX", which names no writer)
// goes once nothing has written it for a day, and only a plain file of ours.
// Returns the paths removed.
std::vector<std::string> removeAbandonedTemporaries(const std::string& folder);

// Creates a folder with its parents; existing folders are fine.
Status makeDirs(const std::string& path, mode_t mode);

}  // namespace tarnwick
