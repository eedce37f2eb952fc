#include "shell/gtk/bridge.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <thread>

#include "bindings/operations.h"
#include "shell/gtk/page_scheme.h"
#include "shell/page_message.h"

namespace tarnwick::gtk {
namespace {

using nlohmann::json;

constexpr const char* kHandlerName = "tarnwick";

// AutomationEmitEvents(prefix, threads, count): `threads` threads each emit
// `count` events named prefix + thread number, texts "thread:index:" and a body
// with line ends and non-ASCII text; answers the number emitted.
Result<json> emitTestEvents(GtkShell& shell, const json& args) {
    if (!args.is_array() || args.size() != 3 || !args[0].is_string() || !args[1].is_number_integer() ||
        !args[2].is_number_integer())
        return Error("AutomationEmitEvents takes a name prefix, a thread count and an event count");
    std::string prefix = args[0].get<std::string>();
    int threads = args[1].get<int>(), count = args[2].get<int>();
    if (threads < 1 || threads > 64 || count < 0 || count > 100000)
        return Error("AutomationEmitEvents: counts out of range");
    std::vector<std::thread> emitters;
    try {
        for (int t = 0; t < threads; ++t)
            emitters.emplace_back([&shell, prefix, t, count] {
                for (int i = 0; i < count; ++i)
                    shell.emit(prefix + std::to_string(t), std::to_string(t) + ":" + std::to_string(i) +
                                                               ":line\n\"quoted\" \xc3\xa9\xe2\x9c\x93\r\n" +
                                                               std::string(size_t(i % 5) * 200, 'x'));
            });
    } catch (const std::system_error& e) {
        for (auto& t : emitters) t.join();
        return Error(std::string("AutomationEmitEvents: ") + e.what());
    }
    for (auto& e : emitters) e.join();
    return json(threads * count);
}

std::string answerText(const Result<json>& r) {
    json answer = r ? json{{"ok", true}, {"value", r.value()}} : json{{"ok", false}, {"error", r.error().text()}};
    return answer.dump(-1, ' ', false, json::error_handler_t::replace);
}

gboolean onMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* bridge = static_cast<Bridge*>(data);
    // Nothing may unwind into WebKit's frames: Bridge::handle catches what it can,
    // and what is left (no memory for the reply) leaves the call unanswered.
    try {
        std::unique_ptr<char, decltype(&g_free)> text(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr,
                                                      g_free);
        bridge->handle(text ? text.get() : "", std::make_shared<CallReply>(reply, jsc_value_get_context(value)));
    } catch (...) {
        std::fputs("ERR | bridge: a message could not be handled\n", stderr);
    }
    return TRUE;
}

}  // namespace

std::string makeSecret() {
    unsigned char bytes[32];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return {};
        }
        got += static_cast<size_t>(n);
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

Bridge::Bridge(App& app, std::shared_ptr<GtkShell> shell, bool automation)
    : app_(app), shell_(std::move(shell)), secret_(makeSecret()), automation_(automation) {}

bool Bridge::install(WebKitUserContentManager* manager) {
    if (secret_.empty()) return false;
    std::string source = bridgeScriptSource(secret_, bindings::describeOperations(bindings::operationTable()).dump());
    if (source.empty()) return false;

    // The handler's data is this object, which lives as long as the program
    // (the window holds a reference until the process ends).
    g_signal_connect(manager, "script-message-with-reply-received::tarnwick", G_CALLBACK(onMessage), this);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, nullptr))
        return false;
    // Top frame only, and only on the app's own scheme.
    const char* allow[] = {"tarnwick://*/*", nullptr};
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    return true;
}

void Bridge::handle(const std::string& text, std::shared_ptr<CallReply> reply) {
    try {
        handleMessage(text, reply);
    } catch (const std::exception& e) {
        shell_->logError(std::string("bridge: a message could not be handled: ") + e.what());
        reply->answer(answerText(Error("bridge: the message could not be handled")));
    } catch (...) {
        shell_->logError("bridge: a message could not be handled");
        reply->answer(answerText(Error("bridge: the message could not be handled")));
    }
}

void Bridge::handleMessage(const std::string& text, const std::shared_ptr<CallReply>& reply) {
    DecodedMessage decoded = decodePageMessage(text, secret_);
    if (!decoded.message) {
        // The message's text is never logged: it may hold a password.
        if (decoded.foreign) {
            shell_->logError("bridge: refused a message that does not come from the app's page");
            reply->answer(answerText(Error(decoded.error)));
        } else {
            shell_->logError("bridge: malformed message: " + decoded.error);
            reply->answer(answerText(Error("bridge: malformed message: " + decoded.error)));
        }
        return;
    }
    PageMessage& message = *decoded.message;
    // The page's first message comes once it has painted (its start-up calls wait
    // for the paint): the start-up repair begins then, off the way to the paint,
    // and the calls wait for it (bindings::dispatch).
    app_.startupRepair().startInBackground();

    if (message.kind == PageMessage::Kind::Event) {
        shell_->deliverPageEvent(std::move(message.name), std::move(message.data));
        reply->answer(answerText(json(nullptr)));
        return;
    }

    // One thread per call. The answer goes back through the shell's queue, which
    // hands the reply object back to the main thread before it is released.
    bool testEvents = automation_ && message.name == "AutomationEmitEvents";
    auto work = [&app = app_, shell = shell_, name = message.name, args = std::move(message.args), reply,
                 testEvents]() mutable {
        std::string answer =
            answerText(testEvents ? emitTestEvents(*shell, args) : bindings::dispatch(app, name, args));
        shell->queueReply(std::move(reply), std::move(answer));
    };
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::system_error& e) {
        reply->answer(answerText(Error(message.name + ": cannot start a thread for the call: " + e.what())));
    }
}

}  // namespace tarnwick::gtk
