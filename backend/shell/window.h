#pragma once
// Runs the desktop window with `app` bound; returns when the application ends.
#include "app/app.h"
#include "utilities/result.h"

namespace tarnwick {

struct WindowOptions {
    std::string title;
    int width = 1200;
    int height = 730;
    int minWidth = 1200;
    int minHeight = 730;
    // Background red 27, green 38, blue 54, fully opaque.
    int red = 27, green = 38, blue = 54;
    double alpha = 1.0;
};

Status runWindow(App& app, const WindowOptions& options);

}  // namespace tarnwick
