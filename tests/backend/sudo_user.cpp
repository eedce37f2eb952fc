#include "sudo_user.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "test_support.h"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

// Runs a host tool as root; the output on failure.
std::string runTool(const std::vector<std::string>& argv, const std::string& input = "") {
    auto r = runProcess(argv, {}, "", input);
    return r.exitCode == 0 ? "" : argv[0] + " failed (" + std::to_string(r.exitCode) + "): " + r.out + r.err;
}

}  // namespace

ThrowAwaySudoUser::ThrowAwaySudoUser()
    : name_("twpw" + std::to_string(::getpid())), dropIn_("/etc/sudoers.d/tarnwick-test-" + name_) {
    // Under ctest every test carries the variable: "0" means ctest may run this
    // one beside a test that counts the Docker card's probes, which watch the
    // files a new user changes.
    if (const char* serialised = std::getenv("TARNWICK_ACCOUNTS_SERIALISED");
        serialised && std::string(serialised) == "0")
        ADD_FAILURE() << "this test adds a user but ctest does not keep it apart: add it to ACCOUNT_TESTS in "
                         "CMakeLists.txt";
}

ThrowAwaySudoUser::~ThrowAwaySudoUser() {
    std::error_code ec;
    fs::remove(dropIn_, ec);
    // Skipped when useradd failed, so an account this object did not add is left alone.
    if (created_) runTool({"/usr/sbin/userdel", "-f", name_});
    fs::remove("/run/sudo/ts/" + name_, ec);
    fs::remove("/var/lib/sudo/lectured/" + name_, ec);
}

// Returns an empty string on success, otherwise the message of the first tool that failed.
std::string ThrowAwaySudoUser::create(const std::string& password, const std::string& defaults) {
    if (std::string e = runTool({"/usr/sbin/useradd", "-M", "-s", "/bin/sh", name_}); !e.empty()) return e;
    // Set before the password step, so the destructor deletes the account even if a later step
    // fails.
    created_ = true;
    if (std::string e = setPassword(password); !e.empty()) return e;
    // One credential cache for all of the user's processes, so a cached
    // success would be seen by the next check if the check kept it.
    std::string rules = "Defaults:" + name_ + " timestamp_type=global\n";
    if (!defaults.empty()) rules += "Defaults:" + name_ + " " + defaults + "\n";
    writeFile(dropIn_, rules + name_ + " ALL=(ALL:ALL) ALL\n");
    fs::permissions(dropIn_, fs::perms::owner_read | fs::perms::group_read);
    return runTool({"/usr/sbin/visudo", "-cf", dropIn_});
}

std::string ThrowAwaySudoUser::setPassword(const std::string& password) {
    return runTool({"/usr/sbin/chpasswd"}, name_ + ":" + password + "\n");
}

void ThrowAwaySudoUser::own(const std::string& path, bool recursive) const {
    if (recursive) runTool({"/bin/chown", "-R", name_, path});
    else runTool({"/bin/chown", name_, path});
}

std::optional<std::string> ThrowAwaySudoUser::runAs(const std::function<std::string()>& fn) const {
    struct passwd* pw = ::getpwnam(name_.c_str());
    if (!pw) return std::nullopt;
    uid_t uid = pw->pw_uid;
    gid_t gid = pw->pw_gid;
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string answer = "\x01";  // could not become the user
        // Groups come before setuid(), since the process loses the right to change them
        // afterwards.
        if (::initgroups(name_.c_str(), gid) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0 && ::getuid() == uid)
            answer = "=" + fn();
        size_t done = 0;
        while (done < answer.size()) {
            ssize_t n = ::write(fds[1], answer.data() + done, answer.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string got;
    char buf[4096];
    // Reads to end of file before waitpid(), because a child whose answer overfills the pipe
    // blocks until it is drained. After a failed fork the loop ends at once.
    for (;;) {
        ssize_t n = pid > 0 ? ::read(fds[0], buf, sizeof buf) : -1;
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    if (pid > 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    if (got.empty() || got[0] != '=') return std::nullopt;
    return got.substr(1);
}

}  // namespace tarnwick::testing
