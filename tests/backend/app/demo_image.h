#pragma once
// The image of the demo services' catalogue the download tests fetch, as the
// download page sends its product, and the unpacking a test run without root
// gives the job.
#include <mutex>
#include <string>
#include <vector>

#include "app/product.h"
#include "app/unpacker.h"
#include "test_support.h"

namespace tarnwick::testing {

inline const std::string kDemoImageFolder = "Aster_AS7_AS7-EVK_Yocto 4.0 Kirkstone_LATEST_2gb_emmc_download";

// Aster AS7 on eMMC in `workspace`, its folder kDemoImageFolder; the caller
// names the archive and its checksum document.
inline ProductInfo demoImageProduct(const std::string& workspace) {
    ProductInfo p;
    p.Platform = "Aster";
    p.ChipSetName = "AS7";
    p.BoardName = "AS7-EVK";
    p.SystemVersion = "Yocto 4.0 Kirkstone";
    p.DistroVersion = "LATEST";
    p.RAMSize = "2gb";
    p.StorageType = "emmc";
    p.StorageTypeList = {"emmc", "sd"};
    p.Workspace = workspace;
    p.BuildFolder = kDemoImageFolder;
    return p;
}

// Unpacks with the user's own tar (a real child, the real archive) and keeps
// what the job handed it; the program's sudo step needs root.
struct UserTar : Unpacker {
    struct Call {
        std::string archive, destination, password;
    };
    mutable std::mutex mu;
    mutable std::vector<Call> calls;
    Status unpack(const std::string& archive, const std::string& destination,
                  const std::string& password) const override {
        {
            std::lock_guard lock(mu);
            calls.push_back({archive, destination, password});
        }
        auto r = runProcess({"/usr/bin/tar", "-xf", archive, "-C", destination});
        if (r.exitCode != 0) return Error("Error executing command: exit status " + std::to_string(r.exitCode));
        return {};
    }
    std::vector<Call> taken() const {
        std::lock_guard lock(mu);
        return calls;
    }
};

}  // namespace tarnwick::testing
