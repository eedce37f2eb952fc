/*
 * Builds the shell scripts that play lsblk and udevadm from lists of output lines. Each list()
 * call writes the lsblk script anew, while properties() updates a map from which the whole udevadm
 * script is regenerated.
 */
#include "stub_disks.h"

#include <filesystem>

namespace tarnwick::testing {
namespace {

// Single quotes cannot be escaped inside single quotes, so each one closes the string, adds \' and
// reopens it: a'b becomes 'a'\''b'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string printLines(const std::vector<std::string>& lines) {
    std::string out;
    // The line is an argument, not the format, so its % and backslashes print unchanged.
    for (const auto& l : lines) out += "printf '%s\\n' " + quoted(l) + "\n";
    return out;
}

}  // namespace

StubDisks::StubDisks() {
    list({});
    writeUdevadm();
}

void StubDisks::list(const std::vector<std::string>& lines, int status) {
    commands_.add("lsblk",
                  "[ \"$1\" = -nrbo ] && [ \"$2\" = NAME,TYPE,RM,SIZE ] && [ $# = 2 ] ||"
                  " { echo \"lsblk stub: unexpected call: $*\" >&2; exit 9; }\n" +
                      printLines(lines) + "echo 'lsblk: a warning on standard error' >&2\nexit " +
                      std::to_string(status) + "\n");
}

void StubDisks::properties(const std::string& device, const std::vector<std::string>& properties) {
    properties_[device] = properties;
    writeUdevadm();
}

void StubDisks::removeLister() const { std::filesystem::remove(commands_.file("lsblk")); }

void StubDisks::writeUdevadm() const {
    std::string body =
        "[ \"$1\" = info ] && [ \"$2\" = --query=property ] && [ $# = 3 ] ||"
        " { echo \"udevadm stub: unexpected call: $*\" >&2; exit 2; }\n"
        "case \"$3\" in\n";
    // Quoted patterns match literally, and must precede the catch-all, since case takes the first
    // match.
    for (const auto& [device, lines] : properties_)
        body += "  " + quoted("--name=" + device) + ")\n" + printLines(lines) + "    ;;\n";
    body += "  *) echo 'Unknown device' >&2; exit 4 ;;\nesac\n";
    commands_.add("udevadm", body);
}

}  // namespace tarnwick::testing
