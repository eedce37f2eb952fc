#pragma once
// A user that exists only for a test, with a known password and a sudoers rule,
// so that sudo really asks for and checks a password. Needs root; everything it
// made is removed on every way out.
#include <functional>
#include <optional>
#include <string>

namespace tarnwick::testing {

class ThrowAwaySudoUser {
public:
    ThrowAwaySudoUser();
    ~ThrowAwaySudoUser();
    ThrowAwaySudoUser(const ThrowAwaySudoUser&) = delete;
    ThrowAwaySudoUser& operator=(const ThrowAwaySudoUser&) = delete;

    // "" on success, else what failed. `defaults` are further sudo settings for
    // this user alone (such as "secure_path=/nonexistent").
    std::string create(const std::string& password, const std::string& defaults = "");
    std::string setPassword(const std::string& password);
    const std::string& name() const { return name_; }
    // Gives the user a file or folder (and, with `recursive`, what is in it).
    void own(const std::string& path, bool recursive = false) const;

    // Runs `fn` in a forked child that has become this user and returns the text
    // it returned; nullopt when the child could not become the user or died.
    std::optional<std::string> runAs(const std::function<std::string()>& fn) const;

private:
    std::string name_;
    std::string dropIn_;
    bool created_ = false;
};

}  // namespace tarnwick::testing
