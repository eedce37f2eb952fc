/*
 * Draws sixteen random bytes, stamps the version and variant bits over them and spells them in
 * lowercase hex, with the standard library's generator as the second source.
 */
#include "utilities/uuid.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace tarnwick {
namespace {

bool readUrandom(unsigned char* b, size_t size) {
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t got = 0;
    while (got < size) {
        ssize_t n = ::read(fd, b + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        // Zero means end of file, which would otherwise loop forever; the short count then makes
        // the caller redraw all sixteen bytes.
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    return got == size;
}

}  // namespace

std::string newUUIDv4() {
    unsigned char b[16];
    if (!readUrandom(b, sizeof b)) {
        std::random_device rd;
        for (auto& x : b) x = static_cast<unsigned char>(rd());
    }
    // Keeps the low four random bits: 0xA7 becomes 0x47.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static const char hex[] = "0123456789abcdef";
    std::string s;
    s.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
        s += hex[b[i] >> 4];
        s += hex[b[i] & 0x0F];
    }
    return s;
}

}  // namespace tarnwick
