// Prints N lines of exactly 100 bytes (99 characters and a line feed) as fast as
// it can: the child of the log pipeline benchmark and of its baselines.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    long long lines = argc > 1 ? std::atoll(argv[1]) : 2000000;
    std::string buf;
    buf.reserve(1 << 16);
    char line[101];
    for (long long i = 0; i < lines; ++i) {
        // "line 000000001 " then filler up to 99 characters.
        int n = std::snprintf(line, sizeof line, "line %09lld ", i + 1);
        std::memset(line + n, 'a' + static_cast<int>(i % 26), 99 - n);
        line[99] = '\n';
        buf.append(line, 100);
        if (buf.size() >= (1 << 16) - 100) {
            for (size_t off = 0; off < buf.size();) {
                ssize_t w = ::write(1, buf.data() + off, buf.size() - off);
                if (w <= 0) return 1;
                off += static_cast<size_t>(w);
            }
            buf.clear();
        }
    }
    for (size_t off = 0; off < buf.size();) {
        ssize_t w = ::write(1, buf.data() + off, buf.size() - off);
        if (w <= 0) return 1;
        off += static_cast<size_t>(w);
    }
    return 0;
}
