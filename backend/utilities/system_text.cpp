#include "utilities/system_text.h"

#include <cctype>
#include <cstring>

namespace tarnwick {

std::string errnoText(int err) {
    // The description itself, never translated (unlike strerror).
    if (const char* text = ::strerrordesc_np(err)) return text;
    return "errno " + std::to_string(err);
}

std::string signalText(int sig) {
    const char* text = ::sigdescr_np(sig);  // untranslated, unlike strsignal
    if (!text) return "signal " + std::to_string(sig);
    // Sentence case to the lower case of an error text; a leading abbreviation
    // ("CPU time limit exceeded", "I/O possible") stays as it is.
    std::string out = text;
    if (out.size() > 1 && std::islower(static_cast<unsigned char>(out[1])))
        out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
    return out;
}

}  // namespace tarnwick
