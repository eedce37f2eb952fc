#pragma once
// What the two download jobs (the image download and the source downloads) do
// once their transfer is done, as one list of steps: the archive's digest
// against the expected one, the unpacking, the completion marker, the record.
// Each job gives its steps in its own words; the way a failed step ends the job
// is this one.
#include <functional>
#include <string>
#include <vector>

#include "utilities/result.h"

namespace tarnwick {

struct DownloadStep {
    // The step's work, logging as it goes; its error's text is the log line of
    // its failure.
    std::function<Status()> run;
    // The message of the failure's progress event.
    std::string failedEvent;
};

// Runs the steps in order. At the first that fails, its error's text goes to
// `log` and its event message to `failed`, and the answer is false; true when
// every step ran.
bool runDownloadSteps(const std::vector<DownloadStep>& steps, const std::function<void(const std::string&)>& log,
                      const std::function<void(const std::string&)>& failed);

// The archive's MD5 digest, handed to `read` (after `normalise`), equal to
// `expected`; an unreadable archive is `failedLine` (+ ": " + the cause with
// `withCause`), a different digest `mismatchLine`.
struct DigestCheck {
    std::string archive;
    std::string expected;
    std::function<std::string(const std::string&)> normalise;  // none: as read
    std::function<void(const std::string&)> read;
    std::string failedLine;
    bool withCause = false;
    std::string mismatchLine;
};
Status checkArchiveDigest(const DigestCheck& check);

// The completion marker holding `text`, replacing an earlier one whole: it is
// there with all of `text` or not at all, whenever the program stops.
Status writeMarker(const std::string& path, const std::string& text);

}  // namespace tarnwick
