#include "app/progress.h"

#include "utilities/json.h"

namespace tarnwick {
std::string MarkerRecord::toJSON() const {
    std::string out = "{\"message\":";
    out += jsonQuote(Message);
    out += ",\"percent\":";
    out += std::to_string(Percent);
    out += ",\"status\":";
    out += jsonQuote(Status);
    out += ",\"prestatus\":";
    out += std::to_string(PreStatus);
    out += '}';
    return out;
}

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
