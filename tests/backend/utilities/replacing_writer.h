#pragma once
// A real writer to catch with a temporary beside the file it replaces: a child
// process that replaces a file over and over (replaceOwnFile) until it is
// stopped at a moment its temporary is there.
#include <sys/types.h>

#include <string>

namespace tarnwick::testing {

class ReplacingWriter {
public:
    // Starts the child on `target` and stops it (SIGSTOP) once a temporary of
    // its own is beside the target; check `temporary()` is not empty.
    explicit ReplacingWriter(const std::string& target);
    // Kills the child (SIGKILL) and reaps it, when not done already.
    ~ReplacingWriter();
    ReplacingWriter(const ReplacingWriter&) = delete;
    ReplacingWriter& operator=(const ReplacingWriter&) = delete;

    // The path of the temporary it holds; "" when it could not be caught so.
    const std::string& temporary() const { return temporary_; }
    pid_t pid() const { return pid_; }
    // The two contents it writes in turn, one of which the target always holds.
    static const std::string& first();
    static const std::string& second();
    // SIGKILL, and reaped: the temporary is an ended writer's from now on.
    // Whether it died of the signal (not of a failed write before).
    bool kill();

private:
    pid_t pid_ = -1;
    std::string temporary_;
};

}  // namespace tarnwick::testing
