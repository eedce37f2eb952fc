// Stand-in window for builds without GTK: start-up runs up to the window and stops.
#include "shell/window.h"

namespace tarnwick {

WindowEnvironment prepareWindowEnvironment() { return {}; }

Status runWindow(App&, const WindowOptions&) {
    return Error("the window is not built into this program (configured without GTK)");
}

}  // namespace tarnwick
