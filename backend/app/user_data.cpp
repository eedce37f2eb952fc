// Working directory memory and probe, folder dialogs, licence acceptance.
#include "app/user_data.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include <nlohmann/json.hpp>

#include "app/eula_text.h"
#include "utilities/app_log.h"
#include "utilities/files.h"
#include "utilities/paths.h"
#include "utilities/system_text.h"
#include "utilities/time_format.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// Whitespace alone gives an empty string, tested first because there is then no position to cut
// at.
std::string trimSpace(const std::string& s) {
    const char* ws = " \t\r\n\v\f";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

}  // namespace

// Falls back on HOME when the file cannot be read, as before the first write. The stored text is
// returned as it stands, without a check that the folder still exists.
std::string UserDataService::GetWorkingDirectory() const {
    if (auto text = readWholeFile(userDataPath("working_directory.txt"))) return text.value();
    return envOr("HOME");
}

Status UserDataService::WriteWorkingDirectory(const std::string& dir) const {
    return writeWholeFile(userDataPath("working_directory.txt"), dir, 0777);
}

// Tests the folder by using it: a subfolder is made and removed again, which also catches a
// read-only mount that permission bits would not show.
bool UserDataService::ValidateWorkingDirectory(const std::string& dir) const {
    // A "tempFolder" the user already has must survive the probe, so the probe
    // uses a name of its own when that one is taken.
    std::string probe = joinPath(dir, "tempFolder");
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as taken too. With the error
    // code a failed look does not throw, and the probe keeps its first name.
    if (fs::exists(fs::symlink_status(probe, ec))) {
        std::random_device rd;
        probe = joinPath(dir, "tempFolder-probe-" + std::to_string(rd()));
    }
    if (Status made = makeDirs(probe, 0777); !made) {
        ctx_.shell()->logError("Error: " + made.error().text());
        return false;
    }
    // rmdir removes nothing but an empty folder, so anything put into the probe meanwhile is kept
    // and the check fails.
    if (::rmdir(probe.c_str()) != 0) {
        ctx_.shell()->logError("Error removing temp folder: remove " + probe + ": " + errnoText(errno));
        return false;
    }
    return true;
}

// An error travels in the same string as a path, in the form "err <text>!", so a caller has to
// tell the two apart by that form.
std::string UserDataService::OpenWindowFolderDialog(const std::string&) const {
    DirectoryDialogOptions o;
    o.title = "Select Folder";
    auto r = ctx_.shell()->directoryDialog(o);
    if (!r) return "err " + r.error().text() + "!";
    return r.value();
}

// Opens the file dialog, not the directory dialog, and reports errors in the same "err <text>!"
// form.
std::string UserDataService::OpenFolderDialog(const std::string&) const {
    FileDialogOptions o;
    o.title = "Select Folder";
    o.defaultDirectory = "/home";
    o.filters = {{"All Files", "*"}};
    auto r = ctx_.shell()->openFileDialog(o);
    if (!r) return "err " + r.error().text() + "!";
    return r.value();
}

std::string UserDataService::GetEULAContent() const { return std::string(eulaText()); }

// A missing file, an absent key and a null all count quietly as not accepted; a malformed record
// is logged as well.
bool UserDataService::CheckEULAAccepted() const {
    std::string path = userDataPath("eula_acceptance.json");
    ctx_.shell()->logInfo(path);
    auto text = readWholeFile(path);
    if (!text) return false;
    // The last argument turns exceptions off: bad JSON gives a discarded value, which is tested
    // next.
    auto doc = nlohmann::json::parse(text.value(), nullptr, false);
    if (doc.is_discarded()) {
        WriteAppLog("Parse EULA acceptance error: invalid JSON in " + path, true);
        return false;
    }
    if (!doc.is_object()) {
        WriteAppLog("Parse EULA acceptance error: the record is not a JSON object", true);
        return false;
    }
    auto it = doc.find("accepted");
    if (it == doc.end() || it->is_null()) return false;
    // get<bool> would throw on another type, such as the text "true" or the number 1.
    if (!it->is_boolean()) {
        WriteAppLog("Parse EULA acceptance error: \"accepted\" is not a boolean", true);
        return false;
    }
    return it->get<bool>();
}

// Writes the record that CheckEULAAccepted reads back. That check looks at "accepted" alone, so
// the answer holds whatever version is stored beside it.
Status UserDataService::AcceptEULA() const {
    nlohmann::ordered_json record;
    record["accepted"] = true;
    record["acceptedAt"] = formatRFC3339Seconds(TimePoint::now());
    record["version"] = trimSpace(ctx_.version());
    std::string text;
    try {
        // dump throws on text that is not valid UTF-8. As the file is written afterwards, an
        // earlier record survives such a failure.
        text = record.dump(2);
    } catch (const nlohmann::json::exception& e) {
        return Error(std::string("failed to create EULA acceptance data: ") + e.what());
    }
    return writeWholeFile(userDataPath("eula_acceptance.json"), text, 0666);
}

}  // namespace tarnwick
