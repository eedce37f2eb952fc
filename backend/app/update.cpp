// Self-update from the update store: the check, the release notes and the
// update itself (download, unpack, installation script, restart script, exit).
#include "app/update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "app/repository.h"
#include "log_stream/child.h"
#include "log_stream/job_runner.h"
#include "net/http_client.h"
#include "utilities/diagnostics.h"
#include "utilities/files.h"
#include "utilities/json.h"
#include "utilities/paths.h"
#include "utilities/row_map.h"

namespace tarnwick {
namespace {

// Strips ASCII white space at both ends. Text of nothing but white space returns early as an empty
// string, so the length worked out below has a real first and last character to count between.
std::string trim(std::string_view s) {
    const char* ws = " \t\r\n\v\f";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

// Every "v" goes, wherever it stands: "v1.5.0" becomes "1.5.0". The release notes compare against
// this form and the installation script gets it as its argument.
std::string withoutV(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != 'v') out += c;
    return out;
}

// Empty pieces are kept, so n separators give n + 1 pieces: "1..2" cut at "." is "1", "", "2", and
// empty text gives one empty piece. `sep` must not be empty, since the search position would then
// never move on.
std::vector<std::string> split(std::string_view s, std::string_view sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t at = s.find(sep, start);
        if (at == std::string_view::npos) {
            out.emplace_back(s.substr(start));
            return out;
        }
        out.emplace_back(s.substr(start, at - start));
        start = at + sep.size();
    }
}

// A decimal integer with an optional sign and nothing else.
bool parseInt(const std::string& s, long long& out) {
    std::string_view v = s;
    // from_chars reads a leading "-" but refuses "+", so the plus is taken off first.
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    if (v.empty()) return false;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
    // Success needs the whole text used up: "3-rc1" reads as 3 but stops short of the end, so it
    // is refused.
    return ec == std::errc() && end == v.data() + v.size();
}

void print(const std::string& line) { diagnostics::debug(line); }

// Owns one file descriptor and closes it on every way out of a scope; -1 stands for none. A writer
// calls close() itself to see the result, because the destructor drops it.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset() { (void)close(); }
    // Closes now; the result of close(2).
    int close() {
        int rc = fd_ >= 0 ? ::close(fd_) : 0;
        // Forgotten even when close fails: the number may already belong to another open file, and
        // the destructor must not close that one.
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

// ---- unpacking

struct ZipCloser {
    // Discarding closes the archive without writing anything back, which suits one opened
    // read-only.
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// For a failed zip_open, which leaves a bare code and no archive to ask. The text belongs to the
// error object, so it is copied before zip_error_fini releases it.
std::string zipErrorText(int code) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    std::string text = zip_error_strerror(&e);
    zip_error_fini(&e);
    return text;
}

// Permission bits of an entry: the Unix mode when the archive was made on
// Unix, else read/write (read-only when the DOS attribute says so).
mode_t entryMode(zip_t* z, zip_uint64_t i, bool isDir) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    if (zip_file_get_external_attributes(z, i, 0, &opsys, &attr) == 0 && opsys == ZIP_OPSYS_UNIX) {
        // The upper 16 bits hold the Unix mode: 0100755 there gives 0755. The mask also drops the
        // set-user, set-group and sticky bits. A mode without permission bits counts as not given
        // and falls through to the defaults below.
        mode_t mode = (attr >> 16) & 0777;
        if (mode != 0) return mode;
    } else if (!isDir && (attr & 0x01)) {
        return 0444;
    }
    // unzip still takes group and world write off these: 0777 becomes 0755 and 0666 becomes 0644.
    return isDir ? 0777 : 0666;
}

// A trailing "/" marks a folder whatever system made the archive. Only for archives made on Unix
// is the file type in the upper attribute bits asked as well, which finds a folder stored without
// the slash.
bool isDirectoryEntry(zip_t* z, zip_uint64_t i, const std::string& name) {
    if (!name.empty() && name.back() == '/') return true;
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    if (zip_file_get_external_attributes(z, i, 0, &opsys, &attr) == 0 && opsys == ZIP_OPSYS_UNIX)
        return S_ISDIR((attr >> 16) & S_IFMT);
    return false;
}

// Unpacks entry `i` into the file `out`, piece by piece, so its size does not matter to memory.
// The folder above `out` has to exist already. An error part way leaves what was written so far.
Status copyEntry(zip_t* z, zip_uint64_t i, const std::string& out, mode_t mode) {
    std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen_index(z, i, 0));
    if (!in) return Error("open entry " + out + ": " + zip_strerror(z));
    // Never through a link: everything written stays inside the destination.
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return Error("open " + out + ": " + std::strerror(errno));
    Fd file(fd);
    char buf[65536];
    for (;;) {
        zip_int64_t n = zip_fread(in.get(), buf, sizeof buf);
        if (n < 0) return Error("read " + out + ": " + zip_file_strerror(in.get()));
        if (n == 0) break;
        zip_int64_t done = 0;
        // write may take less than it was offered, so the rest is offered again from `done` on; a
        // call interrupted by a signal is simply repeated.
        while (done < n) {
            ssize_t w = ::write(file.get(), buf + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return Error("write " + out + ": " + std::strerror(errno));
            }
            done += w;
        }
    }
    // Closed by hand because some file systems report a failed write only here; left to the
    // destructor, that error would be lost.
    if (file.close() != 0) return Error("close " + out + ": " + std::strerror(errno));
    return {};
}

// The folder the update unpacks into, never reached through a link: a link at
// its name is removed and the folder made; an existing folder must be the
// process user's own and not writable by everyone, since what lies below it
// (and any link planted there) decides where the unpacked files land.
Status makeOwnFolder(const std::string& destination) {
    // Trailing slashes go first, since lstat on "folder/" would follow a link named "folder"
    // instead of showing the link itself. A lone "/" is kept.
    std::string path = destination;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::unlink(path.c_str()) != 0)
        return Error("remove link " + path + ": " + std::strerror(errno));
    if (Status s = makeDirs(path, 0755); !s) return s;
    // Looked at afresh, because the first lstat may have described a link since removed, or
    // nothing at all. A link that came back in between shows up here as "not a folder".
    if (::lstat(path.c_str(), &st) != 0) return Error("stat " + path + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return Error("unpack into " + path + ": not a folder");
    if (st.st_uid != ::geteuid()) return Error("unpack into " + path + ": the folder belongs to another user");
    if (st.st_mode & S_IWOTH) return Error("unpack into " + path + ": the folder is writable by everyone");
    return {};
}

}  // namespace

// Compares the three parts as numbers from left to right, and the first difference decides: for
// "v1.9.3" against "v1.10.0", 1 equals 1 and 9 is less than 10, so the answer is true, where a
// text comparison would say otherwise. Equal versions give false. A part is parsed only when those
// before it were equal.
Result<bool> compareVersions(const std::string& current, const std::string& remote) {
    auto pieces = [](const std::string& v) {
        return split(v.starts_with("v") ? std::string_view(v).substr(1) : v, ".");
    };
    auto cur = pieces(current), rem = pieces(remote);
    if (cur.size() != 3 || rem.size() != 3) return Error("invalid version format (expected vX.Y.Z)");
    for (size_t i = 0; i < 3; ++i) {
        long long c = 0, r = 0;
        if (!parseInt(cur[i], c) || !parseInt(rem[i], r)) return Error("invalid number in version string");
        if (c < r) return true;
        if (c > r) return false;
    }
    return false;
}

// Cuts the document at rows of 66 dashes and turns each block into an object of version, date and
// sections, in document order. A block lacking a version or a date line is passed over.
std::string releaseNotesJson(std::string_view document, std::string_view runningVersion) {
    static const RE2 versionLine(R"(Version\s*:\s*(.+))");
    static const RE2 dateLine(R"(Release Date\s*:\s*(.+))");
    static const RE2 heading(R"(\*\*(New Features|Enhancement|Bug Fix)\*\*)");
    static const RE2 numbering(R"(^\d+\.\s*)");

    const std::string running = withoutV(runningVersion);
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& raw : split(document, std::string(66, '-'))) {
        std::string block = trim(raw);
        std::string version, date;
        // "." does not match a line break in RE2, so each capture ends with its line.
        if (block.empty() || !RE2::PartialMatch(block, versionLine, &version) ||
            !RE2::PartialMatch(block, dateLine, &date))
            continue;
        version = trim(version);
        date = trim(date);
        // Stops instead of skipping: everything from the running version's block on is left out,
        // which relies on the document listing the newest release first. The block's version is
        // compared as written, so "1.5.0" matches a running "v1.5.0".
        if (version == running) break;

        // All three names are there from the start, so a section the block does not have still
        // appears in the answer, as an empty list.
        std::map<std::string, std::vector<std::string>> notes{
            {"New Features", {}}, {"Enhancement", {}}, {"Bug Fix", {}}};
        // Sections run from one heading to the next.
        struct Heading {
            std::string name;
            size_t begin, end;
        };
        std::vector<Heading> headings;
        // match[0] is the whole heading with its asterisks, match[1] the name between them. Both
        // point into `block`, which is why subtracting its start gives an offset; `block` must not
        // change while they are used.
        re2::StringPiece text(block), match[2];
        size_t pos = 0;
        while (pos <= block.size() && heading.Match(text, pos, block.size(), RE2::UNANCHORED, match, 2)) {
            size_t begin = static_cast<size_t>(match[0].data() - block.data());
            headings.push_back({std::string(match[1]), begin, begin + match[0].size()});
            // The next search begins behind this heading; a match is never empty, so the loop
            // moves on each time.
            pos = begin + match[0].size();
        }
        for (size_t h = 0; h < headings.size(); ++h) {
            // The last section has no heading after it and runs to the block's end. A heading that
            // occurs twice adds to the same list.
            size_t stop = h + 1 < headings.size() ? headings[h + 1].begin : block.size();
            std::string section = trim(std::string_view(block).substr(headings[h].end, stop - headings[h].end));
            for (const auto& rawLine : split(section, "\n")) {
                std::string line = trim(rawLine);
                if (line.empty()) continue;
                // The list number goes: "3. Faster start" becomes "Faster start".
                RE2::Replace(&line, numbering, "");
                notes[headings[h].name].push_back(line);
            }
        }
        nlohmann::ordered_json entry;
        entry["version"] = version;
        entry["date"] = date;
        nlohmann::ordered_json sections = nlohmann::ordered_json::object();
        for (const auto& [name, lines] : notes) sections[name] = lines;  // std::map: alphabetical
        entry["releaseNotes"] = sections;
        list.push_back(entry);
    }
    if (list.empty()) return "null";
    // Bytes that are not valid UTF-8 are replaced; with the default handler, dump would throw on
    // them.
    return list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Writes the body to disk as it arrives. A failure after the creation leaves the file there, empty
// or partial; the next call with the same name removes it first.
Status downloadFile(const std::string& localPath, const std::string& url, const net::Limits& limits) {
    // Only the name goes: a link or a hard link planted there keeps its target
    // untouched, and one planted again before the creation makes it fail.
    (void)::unlink(localPath.c_str());
    int fd = ::open(localPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return Error("open " + localPath + ": " + std::strerror(errno));
    Fd file(fd);
    // The sink can only say "stop", so the reason for a failed write is kept here until the
    // transfer has returned.
    std::string writeError;
    net::Request request;
    request.url = url;
    request.limits = limits;
    request.sink = [&](long status, std::string_view piece) {
        if (status != 200) return true;  // the body of a failure is not kept
        while (!piece.empty()) {
            ssize_t n = ::write(file.get(), piece.data(), piece.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                writeError = "write " + localPath + ": " + std::strerror(errno);
                return false;
            }
            piece.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    };
    auto response = net::perform(request);
    // Asked before the response, so that the caller learns of the write's own error, not of a
    // transfer that was broken off.
    if (!writeError.empty()) return Error(writeError);
    if (!response) return response.error();
    if (response.value().status != 200) return Error("bad status: " + response.value().statusText);
    if (file.close() != 0) return Error("close " + localPath + ": " + std::strerror(errno));
    return {};
}

// Makes sure of the destination first, then unpacks entry by entry in archive order. The first
// error ends the run, and what was unpacked before it stays.
Status unzip(const std::string& archive, const std::string& destination) {
    namespace fs = std::filesystem;
    int code = 0;
    std::unique_ptr<zip_t, ZipCloser> z(zip_open(archive.c_str(), ZIP_RDONLY, &code));
    if (!z) return Error("open " + archive + ": " + zipErrorText(code));
    if (Status s = makeOwnFolder(destination); !s) return s;

    // The check below compares path elements, so the root is normalised like each entry's path and
    // loses a trailing slash: "dest/" becomes "dest".
    fs::path root = fs::path(destination).lexically_normal();
    if (!root.has_filename() && root.has_parent_path() && root != root.root_path())
        root = root.parent_path();  // "dest/"
    zip_int64_t count = zip_get_num_entries(z.get(), 0);
    for (zip_int64_t k = 0; k < count; ++k) {
        auto i = static_cast<zip_uint64_t>(k);
        // The name is taken as the bytes in the archive, with no character set conversion.
        const char* rawName = zip_get_name(z.get(), i, ZIP_FL_ENC_RAW);
        if (!rawName) return Error("read entry " + std::to_string(k) + ": " + zip_strerror(z.get()));
        std::string name = rawName;
        // Joined as text, so a leading "/" stays below the destination too.
        fs::path outPath = fs::path(destination + "/" + name).lexically_normal();
        // With the destination "dest", the name "../x" normalises to "x", which is "../x" relative
        // to the root, so it is refused. "a/../b" comes out as "b" and is accepted.
        fs::path relative = outPath.lexically_relative(root);
        bool dir = isDirectoryEntry(z.get(), i, name);
        bool inside = !relative.empty() && *relative.begin() != ".." &&
                      (relative != "." || dir);  // the destination itself only as a folder
        if (!inside) return Error("illegal file path: " + name);
        std::string out = outPath.string();
        while (out.size() > 1 && out.back() == '/') out.pop_back();

        // What the update unpacks it runs: nobody else may change it.
        mode_t mode = entryMode(z.get(), i, dir) & ~mode_t{022};
        // The result of making a folder entry is not looked at: each file makes its own parent
        // folders below and reports a failure there, which also serves archives that list no
        // folders.
        if (dir) {
            (void)makeDirs(out, mode);
            continue;
        }
        if (Status s = makeDirs(fs::path(out).parent_path().string(), 0755); !s) return s;
        if (Status s = copyEntry(z.get(), i, out, mode); !s) return s;
    }
    return {};
}

// Bash is given the script's path, so the file needs no execute bit, and `argument` reaches it as
// one word.
Status runInstallScript(const std::string& script, const std::string& argument, const std::string& password) {
    // The password goes into this child's environment only, never into ours.
    auto env = childEnvironment({{"PASSWORD", password}});
    if (!env) return env.error();
    ChildOptions options;
    options.program = "/bin/bash";
    options.args = {script, argument};
    options.environment = std::move(env.value());
    options.ownProcessGroup = false;
    bool detected = false;
    // The completion text is looked for within one piece of this size, as read.
    constexpr size_t kInstallReadSize = 1024;
    auto run = runReadingOutput(
        options,
        [&](std::string_view piece) {
            diagnostics::raw(diagnostics::Channel::Out, piece);
            if (!detected && piece.find("Installation completed!") != std::string_view::npos) {
                // Only the log depends on this; a script that never prints the message gets the
                // same result. The flag keeps the line from being logged twice.
                print("Detected installation completed message.");
                detected = true;
            }
        },
        kInstallReadSize);
    if (!run) return run.error();
    // Its exit status is not looked at.
    if (run.value().readError) return run.value().readError->wrap("read |0");
    return {};
}

Status runRestartScript(const std::string& script) {
    auto env = childEnvironment({});
    if (!env) return env.error();
    ChildOptions options;
    options.program = "/bin/bash";
    options.args = {script};
    options.environment = std::move(env.value());
    options.ownProcessGroup = false;
    options.stdoutFd = STDOUT_FILENO;
    options.stderrFd = STDERR_FILENO;
    // The child writes straight to the same descriptors, so text still in our buffers would
    // otherwise come out after the script's.
    std::fflush(nullptr);
    auto child = ChildProcess::start(options);
    if (!child) return child.error();
    ChildExit end = child.value()->wait();
    // An error here keeps PerformSystemUpdate from reaching its exit, so the running program stays
    // up when the restart script fails.
    if (!end.success()) return Error(end.text());
    return {};
}

Result<std::string> UpdateService::CheckSystemUpdate() const {
    auto remote = repository_.FetchUrl(ctx_.endpoints().updateStore + "/version.txt", "GET", "");
    if (!remote) return remote.error();
    auto newer = compareVersions(ctx_.version(), remote.value());
    if (!newer) return newer.error();
    // "newest" is true when the update store has a newer version than the running one, not when
    // the running one is the newest.
    RowMap answer{{"newest", newer.value()}, {"version", remote.value()}};
    return ConvertToJSON(answer);
}

Result<std::string> UpdateService::FetchSystemUpdateNotes() const {
    auto document = repository_.FetchUrl(ctx_.endpoints().updateStore + "/RELEASE_NOTE.txt", "GET", "");
    if (!document) return document.error();
    return releaseNotesJson(document.value(), ctx_.version());
}

// Each step needs the one before it, and the first error ends the update with the files so far
// left in place. Archive and folder are relative names, so they land in the working directory. For
// "v1.5.0" they are "Tarnwick_v1.5.0.zip" and "Tarnwick_v1.5.0", while the installation script
// gets "1.5.0".
Result<std::string> UpdateService::PerformSystemUpdate(const std::string& version, const std::string& password) const {
    // The version names a local file and folder and the archive's address:
    // only the form the update check accepts may do that.
    static const RE2 versionForm(R"(v?\d+\.\d+\.\d+)");
    // The whole text must match, so a slash or any extra character is refused before a path or an
    // address is built.
    if (!RE2::FullMatch(version, versionForm)) return Error("invalid version format (expected vX.Y.Z)");

    const std::string url = ctx_.endpoints().updateStore + "/Tarnwick_" + version + ".zip";
    const std::string archive = "Tarnwick_" + version + ".zip";
    const std::string folder = "Tarnwick_" + version;
    const std::string argument = withoutV(version);

    print("Downloading: " + url);
    if (Status s = downloadFile(archive, url, ctx_.netLimits()); !s) return s.error();
    print("Downloaded: " + archive);
    if (Status s = unzip(archive, folder); !s) return s.error();
    print("Unzipped to: " + folder);

    const std::string install = joinPath(folder, "upgrade.sh");
    print("Running: " + install);
    if (Status s = runInstallScript(install, argument, password); !s) return s.error();

    const std::string restart = joinPath(folder, "restarter.sh");
    print("Running: " + restart);
    if (Status s = runRestartScript(restart); !s) return s.error();

    print("Main program exiting.");
    // _exit runs no destructors or exit handlers and flushes nothing, so buffered output is
    // written out here.
    std::fflush(nullptr);
    ::_exit(0);
}

}  // namespace tarnwick
