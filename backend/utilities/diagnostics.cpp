/*
 * Sends bytes to standard output or standard error and flushes after each write. Both line and raw
 * end in write, whose one mutex covers the two channels together.
 */
#include "utilities/diagnostics.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace tarnwick::diagnostics {
namespace {

std::mutex& writeMutex() {
    static std::mutex m;
    return m;
}

std::FILE* streamOf(Channel channel) { return channel == Channel::Out ? stdout : stderr; }

void write(Channel channel, std::string_view bytes) {
    std::lock_guard lock(writeMutex());
    std::FILE* f = streamOf(channel);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fflush(f);
}

}  // namespace

void line(Channel channel, std::string_view text) {
    // Text and line end are joined first, so they go out under a single lock.
    std::string whole;
    whole.reserve(text.size() + 1);
    whole.append(text);
    whole += '\n';
    write(channel, whole);
}

void raw(Channel channel, std::string_view bytes) { write(channel, bytes); }

}  // namespace tarnwick::diagnostics
