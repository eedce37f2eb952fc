#include "main/startup.h"

#include "shell/window.h"
#include "utilities/diagnostics.h"

namespace tarnwick {

int runProgram(int argc, char** argv) {
    AppOptions options = parseCommandLine(argc, argv);
    // Before the app's threads start: they read the environment.
    const WindowEnvironment environment = prepareWindowEnvironment();
    options.notificationTask = true;
    // The repair waits for the page's first message (gtk::Bridge).
    App* app = startApp(argc > 0 ? argv[0] : nullptr, std::move(options), StartupRepair::Deferred);
    if (!app) return 1;

    WindowOptions window;
    window.title = app->windowTitle();
    window.environment = environment;
    Status shown = runWindow(*app, window);
    // Every start repairs, whether or not the window came up or its page called.
    app->startupRepair().finish();
    if (!shown) diagnostics::error("Error: " + shown.error().text());
    return 0;
}

}  // namespace tarnwick
