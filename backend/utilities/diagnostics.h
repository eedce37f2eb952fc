#pragma once
// The program's own standard output and standard error, named by what they
// carry. Operations write to them only through here, so every write is whole
// (lines of concurrent threads never interleave) and flushed at once.
#include <string_view>

namespace tarnwick::diagnostics {

enum class Channel {
    Out,  // standard output: debug lines, echoes of log lines, a script's output passed through
    Err,  // standard error: errors and notices of operations, the stand-in shell's log
};

// `text` followed by a line end.
void line(Channel channel, std::string_view text);
// `bytes` exactly as they are (output passed through from a child).
void raw(Channel channel, std::string_view bytes);

// The common cases by name.
inline void debug(std::string_view text) { line(Channel::Out, text); }
inline void error(std::string_view text) { line(Channel::Err, text); }

}  // namespace tarnwick::diagnostics
