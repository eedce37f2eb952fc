#pragma once
// Runs the desktop window with `app` bound; returns when the application ends.
#include "app/app.h"
#include "utilities/result.h"

namespace tarnwick {

// What the window takes from and changes in the process's environment. The
// environment may not change while another thread reads it (the app's own
// threads do, through libcurl and every child they start), so this is settled
// by `prepareWindowEnvironment` before the app starts.
struct WindowEnvironment {
    bool automation = false;        // TARNWICK_AUTOMATION=1: WebDriver may drive the page
    bool inspectorRefused = false;  // a remote inspector was asked for without it, and removed
    bool softwareFrames = false;    // OpenGL runs on the processor: paint there, composite damage only
};

WindowEnvironment prepareWindowEnvironment();

struct WindowOptions {
    std::string title;
    int width = 1200;
    int height = 730;
    int minWidth = 1200;
    int minHeight = 730;
    // Background red 27, green 38, blue 54, fully opaque.
    int red = 27, green = 38, blue = 54;
    double alpha = 1.0;
    WindowEnvironment environment;
};

Status runWindow(App& app, const WindowOptions& options);

}  // namespace tarnwick
