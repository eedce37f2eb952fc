/*
 * Serialises progress records by hand into JSON text. Build and flash records go through one
 * shared writer, so their key order cannot drift apart, while the download record writes its own
 * longer layout.
 */
#include "log_stream/progress.h"

#include "utilities/json.h"

namespace tarnwick {
namespace {

// jsonQuote has to supply the surrounding quotes, since none are added here. The numbers go out
// bare, as in "percent":40.
std::string markerRecord(const std::string& message, int percent, const std::string& status, int preStatus) {
    std::string out = "{\"message\":";
    out += jsonQuote(message);
    out += ",\"percent\":";
    out += std::to_string(percent);
    out += ",\"status\":";
    out += jsonQuote(status);
    out += ",\"prestatus\":";
    out += std::to_string(preStatus);
    out += '}';
    return out;
}

}  // namespace

std::string BuildResult::toJSON() const { return markerRecord(Message, Percent, Status, PreStatus); }

std::string FlashResult::toJSON() const { return markerRecord(Message, Percent, Status, PreStatus); }

std::string DownloadResult::toJSON() const {
    std::string out = "{\"message\":";
    out += jsonQuote(Message);
    out += ",\"status\":";
    out += jsonQuote(Status);
    out += ",\"percent\":";
    out += std::to_string(Percent);
    out += ",\"current\":";
    out += std::to_string(Current);
    out += ",\"size\":";
    out += std::to_string(Size);
    out += '}';
    return out;
}

}  // namespace tarnwick
