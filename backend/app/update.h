#pragma once
// Self-update helpers: version comparison, release notes, the archive's
// download and unpacking, and the two scripts that come in it.
#include <string>
#include <string_view>

#include "app/context.h"
#include "net/http_client.h"
#include "utilities/result.h"

namespace tarnwick {

class RepositoryService;

// Whether `remote` is newer than `current`; both "vX.Y.Z" or "X.Y.Z".
Result<bool> compareVersions(const std::string& current, const std::string& remote);

// The release notes document as the JSON list the update dialog shows: blocks
// newer than `runningVersion` (every "v" removed before comparing), "null" when none.
std::string releaseNotesJson(std::string_view document, std::string_view runningVersion);

// GET `url` into `localPath`, which is made afresh first (mode 0644): whatever
// was at that name, a planted link included, is replaced, never followed.
Status downloadFile(const std::string& localPath, const std::string& url, const net::Limits& limits = {});

// Unpacks a zip archive into `destination`, keeping entry modes less group and
// world write (the update runs what it unpacks). An entry whose path would
// leave the destination is refused and unpacking stops there. A link at the
// destination's name is replaced by a folder; a folder that is not the
// process user's own, or that anyone may write, is refused.
Status unzip(const std::string& archive, const std::string& destination);

// Runs "/bin/bash script argument" with PASSWORD set in the child's environment
// only, echoing its output to standard output piece by piece and noting the
// "Installation completed!" message. The script's exit status is not looked at.
Status runInstallScript(const std::string& script, const std::string& argument, const std::string& password);

// Runs "/bin/bash script" with the program's own output; a non-zero exit is an error.
Status runRestartScript(const std::string& script);

// The update check, its release notes and the update itself.
class UpdateService {
public:
    UpdateService(const AppContext& ctx, const RepositoryService& repository) : ctx_(ctx), repository_(repository) {}

    // ---- operations
    Result<std::string> CheckSystemUpdate() const;
    Result<std::string> FetchSystemUpdateNotes() const;
    // Ends the process on success.
    Result<std::string> PerformSystemUpdate(const std::string& version, const std::string& password) const;

private:
    const AppContext& ctx_;
    const RepositoryService& repository_;
};

}  // namespace tarnwick
