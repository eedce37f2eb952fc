/*
 * Runs a job's closing steps until one fails, and supplies two of them, the digest check and the
 * marker.
 */
#include "app/download_steps.h"

#include "app/image_download.h"
#include "utilities/files.h"

namespace tarnwick {

bool runDownloadSteps(const std::vector<DownloadStep>& steps, const std::function<void(const std::string&)>& log,
                      const std::function<void(const std::string&)>& failed) {
    for (const auto& step : steps) {
        if (Status s = step.run(); !s) {
            log(s.error().text());
            failed(step.failedEvent);
            return false;
        }
    }
    return true;
}

Status checkArchiveDigest(const DigestCheck& check) {
    auto digest = checkMD5(check.archive);
    if (!digest) return Error(check.withCause ? check.failedLine + ": " + digest.error().text() : check.failedLine);
    // Only the computed digest is normalised; the expected one must already be in that form.
    const std::string read = check.normalise ? check.normalise(digest.value()) : digest.value();
    // Told before the comparison, so a digest that does not match is reported too.
    if (check.read) check.read(read);
    if (read != check.expected) return Error(check.mismatchLine);
    return {};
}

Status writeMarker(const std::string& path, const std::string& text) { return replaceOwnFile(path, text, 0777); }

}  // namespace tarnwick
