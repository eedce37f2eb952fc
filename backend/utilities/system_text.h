#pragma once
// Fixed English texts for system errors and signals. People and tools match
// these texts in job logs and in the errors the page shows, so they must not
// follow the user's locale the way strerror and strsignal do once the window
// has set it.
#include <string>

namespace tarnwick {

// "No such file or directory" for ENOENT; "errno N" for a number without a text.
std::string errnoText(int err);

// "interrupt" for SIGINT, "killed" for SIGKILL, "terminated" for SIGTERM;
// "signal N" for a number without a text.
std::string signalText(int sig);

}  // namespace tarnwick
