#pragma once
// Stand-ins for the machine's block devices where no removable disk can exist:
// a stub `lsblk` and a stub `udevadm` first on PATH for the object's lifetime.
// Each answers only the call the program makes; any other call fails the stub.
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace tarnwick::testing {

class StubDisks {
public:
    // No disk listed; udevadm knows no device.
    StubDisks();

    // `lsblk -nrbo NAME,TYPE,RM,SIZE` prints `lines`, then a warning on its
    // standard error, and exits with `status`. A call running while the list
    // changes reads the old list or the new one, never a mix.
    void list(const std::vector<std::string>& lines, int status = 0);
    // `udevadm info --query=property --name=<device>` prints `properties`
    // (NAME=value lines); a device given none is unknown (exit status 4).
    void properties(const std::string& device, const std::vector<std::string>& properties);
    // lsblk is no longer on the stubs' folder.
    void removeLister() const;

    // The folder the stubs are in (on PATH in front of the rest).
    const std::string& path() const { return commands_.path(); }

private:
    void writeUdevadm() const;
    StubCommands commands_;
    std::map<std::string, std::vector<std::string>> properties_;
};

}  // namespace tarnwick::testing
