#pragma once
// How the image download turns its archive into the image's files. The
// program's way needs the sudo password; a test run without root gives the
// job another (AppOptions::downloads), so the job's own steps run there too.
#include <string>

#include "utilities/result.h"

namespace tarnwick {

class Unpacker {
public:
    virtual ~Unpacker() = default;
    // Unpacks `archive` into the folder `destination`; `password` is the sudo
    // password the page gave the job.
    virtual Status unpack(const std::string& archive, const std::string& destination,
                          const std::string& password) const = 0;
};

// The program's: `sudo -S tar -xvf` (extractTarGzOnLinux), the password only
// on sudo's standard input.
class SudoTarUnpacker final : public Unpacker {
public:
    Status unpack(const std::string& archive, const std::string& destination,
                  const std::string& password) const override;
};

}  // namespace tarnwick
