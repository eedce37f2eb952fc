#include "main/startup.h"

#include "shell/window.h"
#include "utilities/diagnostics.h"

namespace tarnwick {

int runProgram(int argc, char** argv) {
    AppOptions options = parseCommandLine(argc, argv);
    // Before the app's threads start: they read the environment.
    const WindowEnvironment environment = prepareWindowEnvironment();
    options.notificationTask = true;
    App* app = startApp(argc > 0 ? argv[0] : nullptr, std::move(options));
    if (!app) return 1;

    WindowOptions window;
    window.title = app->windowTitle();
    window.environment = environment;
    if (Status s = runWindow(*app, window); !s) {
        diagnostics::error("Error: " + s.error().text());
    }
    return 0;
}

}  // namespace tarnwick
