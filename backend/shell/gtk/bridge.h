#pragma once
// The page's access to the backend: the injected script of the top frame posts
// calls and events carrying this run's secret; each call runs on a thread of its
// own and its answer goes back through the shell's ordered queue.
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "app/app.h"
#include "shell/gtk/gtk_shell.h"

namespace tarnwick::gtk {

class Bridge : public std::enable_shared_from_this<Bridge> {
public:
    // With `automation` (TARNWICK_AUTOMATION=1, tests only) the bridge also
    // answers the call "AutomationEmitEvents", which the end-to-end tests use to
    // drive events from many threads through the real window.
    Bridge(App& app, std::shared_ptr<GtkShell> shell, bool automation);
    // Registers the message handler and the top frame's script on `manager`.
    // False when the script could not be prepared.
    bool install(WebKitUserContentManager* manager);

    // Handles one message text; `reply` gets the answer. Main thread. Whatever
    // the text, it is answered and logged, never thrown.
    void handle(const std::string& text, std::shared_ptr<CallReply> reply);

private:
    void handleMessage(const std::string& text, const std::shared_ptr<CallReply>& reply);

    App& app_;
    std::shared_ptr<GtkShell> shell_;
    const std::string secret_;
    const bool automation_;
};

// 32 random bytes as hex, from the kernel's generator.
std::string makeSecret();

}  // namespace tarnwick::gtk
