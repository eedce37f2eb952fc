#pragma once
// Image acquisition: the image download job (app/image_download.cpp, on the
// resumable blob transfer of app/blob_download.cpp) and the source-downloads
// cache (app/yocto_downloads.cpp).
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "app/job_service.h"
#include "utilities/result.h"

namespace tarnwick {

struct ProductInfo;

class DownloadService : public JobService {
public:
    using JobService::JobService;

    // ---- operations
    // Downloads, checks, unpacks and marks the image of `product`; returns when
    // the job ends (true: the image is complete). Names that would leave their
    // folder are refused.
    Result<bool> DownloadImage(const std::string& progressEvent, const std::string& logEvent,
                               const std::string& fileName, const std::string& markerName, bool restart,
                               const std::string& password, const ProductInfo& product);
    // The locator script's combined output, run in the downloads folder.
    Result<std::string> GetYoctoDownloadsUrl(const std::string& folder, const std::string& platform,
                                             const std::string& branch, const std::string& manifest) const;
    // Fetches, checks, unpacks, marks and records the source-downloads cache.
    // The password is accepted and not used.
    Result<bool> DownloadWithResume(const std::string& url, const std::string& fileName, const std::string& md5,
                                    const std::string& event, const std::string& folder,
                                    const std::string& systemVersion, const std::string& password);
};

}  // namespace tarnwick
