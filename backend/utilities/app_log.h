#pragma once
#include <string_view>

namespace tarnwick {

// Appends "YYYY/MM/DD hh:mm:ss message\n" to app.log in the user-data directory;
// with `echo` the message and a line end also go to standard output. A log that
// cannot be opened is fatal (message on standard error, exit status 1). Appends
// from all threads are serialised, so lines never interleave.
void WriteAppLog(std::string_view message, bool echo = false);

// Appends one stamped line to an arbitrary file (the close log uses the same form).
// Returns the errno text on failure, "" on success.
std::string appendStampedLine(const std::string& path, std::string_view message);

}  // namespace tarnwick
