/*
 * Forks a child that rewrites the target without end, then repeatedly freezes it and searches the
 * target's folder until a temporary turns up. The child is left frozen so that file stays put
 * until kill() or the destructor ends it.
 */
#include "utilities/replacing_writer.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "test_support.h"
#include "utilities/files.h"

namespace tarnwick::testing {

const std::string& ReplacingWriter::first() {
    // Large enough that the writer spends most of its time with a temporary open.
    static const std::string text(256 * 1024, 'a');
    return text;
}

const std::string& ReplacingWriter::second() {
    static const std::string text(128 * 1024, 'b');
    return text;
}

ReplacingWriter::ReplacingWriter(const std::string& target) {
    const std::string& a = first();
    const std::string& b = second();
    pid_ = ::fork();
    if (pid_ < 0) return;
    if (pid_ == 0) {
        for (unsigned i = 0;; ++i)
            if (!replaceOwnFile(target, i % 2 ? a : b, 0777)) ::_exit(3);
    }
    const std::filesystem::path path(target);
    // For a target "IMG.check" this is ".IMG.check.tmp-".
    const std::string prefix = "." + path.filename().string() + ".tmp-";
    (void)eventually([&] {
        if (::kill(pid_, SIGSTOP) != 0) return true;
        int status = 0;
        // SIGSTOP takes effect asynchronously: WUNTRACED waits for the actual stop, so the folder
        // cannot change while it is listed.
        if (::waitpid(pid_, &status, WUNTRACED) != pid_ || !WIFSTOPPED(status)) {
            pid_ = -1;  // ended on its own: reaped
            return true;
        }
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(path.parent_path(), ec))
            if (e.path().filename().string().starts_with(prefix)) temporary_ = e.path().string();
        if (!temporary_.empty()) return true;
        ::kill(pid_, SIGCONT);
        return false;
    });
}

bool ReplacingWriter::kill() {
    // Also guards the call below: ::kill with -1 would signal every process it may.
    if (pid_ <= 0) return false;
    ::kill(pid_, SIGKILL);
    int status = 0;
    const bool reaped = ::waitpid(pid_, &status, 0) == pid_;
    pid_ = -1;
    // A child that had already left through _exit(3) is reaped too, but gives false.
    return reaped && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

ReplacingWriter::~ReplacingWriter() { (void)kill(); }

}  // namespace tarnwick::testing
