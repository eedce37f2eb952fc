// The image's checksum document (a bare digest, or md5sum's lines of digest
// and file name): any document and archive name, no crash; a document of one
// word reads as that word, trimmed and lower-cased, and any other reading is
// 32 lower-case hexadecimal digits; a refusal says why.
#include <cctype>

#include "app/image_download.h"
#include "fuzz_support.h"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto f = fuzz::fields(fuzz::asText(data, size), 2);
    auto digest = checksumDigestFor(f[1], f[0]);
    if (!digest.ok()) {
        fuzz::require(!digest.error().text().empty(), "a refusal without a text");
        return 0;
    }
    const std::string whole = NormalizeString(f[1]);
    if (whole.find_first_of(" \t\r\n\v\f") == std::string::npos) {
        fuzz::require(digest.value() == whole, "a one-word document read as another word");
        return 0;
    }
    const std::string& d = digest.value();
    fuzz::require(d.size() == 32, "a digest that is not 32 digits long");
    for (char c : d)
        fuzz::require(std::isxdigit(static_cast<unsigned char>(c)) && !std::isupper(static_cast<unsigned char>(c)),
                      "a digest that is not lower-case hexadecimal");
    return 0;
}
