#include "desktop/private_bus.h"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace tarnwick::testing {
namespace {

// A session-type bus on a socket of its own, open to everyone (it is ours),
// with no services to start on demand: nothing answers but the stand-ins.
constexpr const char* kConfig = R"XML(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=@DIR@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)XML";

// Replaces every occurrence and goes on searching behind the inserted text, so a replacement that
// contains the searched text does not loop. The searched text must not be empty, or the loop would
// never end.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

PrivateBus::PrivateBus() {
    const std::string config = dir_.file("bus.conf");
    writeFile(config, replaced(kConfig, "@DIR@", dir_.path()));
    int out[2];
    // Both ends close on exec, so the daemon does not inherit the read end. The copy that dup2
    // puts on descriptor 1 lacks that flag and stays open for the address.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const std::string configArg = "--config-file=" + config;
    // --nofork keeps the daemon in the process forked here, so that pid_ is the one to signal and
    // wait for. The list is built before the fork because a child of a process with several
    // threads should not allocate memory before its exec.
    std::vector<std::string> argv = {"dbus-daemon", configArg, "--print-address=1", "--nofork", "--nopidfile"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // Taken before the fork, so the child has a value to compare with.
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        // The bus ends with the test process, however that ends.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent ended before prctl took effect, no death signal would ever come. A changed
        // parent id reveals that, and the child gives up.
        if (::getppid() != parent) ::_exit(127);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(out[1], 1);
        // Its notes on limits it may not raise are noise here.
        if (null >= 0) ::dup2(null, 2);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    // The address comes once the bus listens.
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
    ::close(out[0]);
    // When the exec fails, the child exits and its write end closes. The parent has closed its own
    // copy already, so the read meets the end of the pipe with nothing collected and does not
    // block.
    if (address_.empty()) throw std::runtime_error("dbus-daemon printed no address");
}

PrivateBus::~PrivateBus() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        // Waiting reaps the child, and the temporary directory is removed only after the daemon is
        // gone.
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

// ------------------------------------------------------------ StandInService

void StandInService::onMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                              GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    // The static function GDBus calls. The last argument is the object passed at registration, and
    // the call arrives on the service's thread.
    static_cast<StandInService*>(self)->handler_(method, parameters, invocation);
}

StandInService::StandInService(const std::string& address, const std::string& busName, const std::string& path,
                               const std::string& introspection, Handler handler)
    : handler_(std::move(handler)), path_(path) {
    GError* error = nullptr;
    // A private connection, not one shared through g_bus_get, so the destructor can close it
    // without harm to others.
    connection_ =
        g_dbus_connection_new_for_address_sync(address.c_str(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, &error);
    if (!connection_) throw std::runtime_error(std::string("stand-in cannot connect: ") + error->message);
    // The end of the bus must not end the test process with it.
    g_dbus_connection_set_exit_on_close(connection_, FALSE);
    node_ = g_dbus_node_info_new_for_xml(introspection.c_str(), &error);
    if (!node_) throw std::runtime_error(std::string("stand-in introspection: ") + error->message);

    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    static const GDBusInterfaceVTable vtable{onMethod, nullptr, nullptr, {}};
    // GDBus delivers an object's calls to the context that is the thread's default at
    // registration. Without this push they would go to the global default context, which the
    // service's thread does not run. The pop afterwards restores the constructing thread.
    g_main_context_push_thread_default(context_);
    registration_ = g_dbus_connection_register_object(connection_, path.c_str(), node_->interfaces[0], &vtable, this,
                                                      nullptr, &error);
    g_main_context_pop_thread_default(context_);
    if (!registration_) throw std::runtime_error(std::string("stand-in registration: ") + error->message);
    // The name is requested only after the object is registered, so a client that sees the name
    // finds something to call.
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", busName.c_str(), 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) throw std::runtime_error(std::string("stand-in cannot own its name: ") + error->message);
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    // Any other answer means the name belongs to someone else or is not held yet, and tests would
    // then talk to the wrong peer.
    if (answer != 1) throw std::runtime_error("stand-in is not the name's owner");
    // Calls that came meanwhile wait in the context for the thread.
    thread_ = std::thread([this] {
        g_main_context_push_thread_default(context_);
        g_main_loop_run(loop_);
        g_main_context_pop_thread_default(context_);
    });
}

StandInService::~StandInService() {
    // The loop is told to quit from inside itself. Calling g_main_loop_quit here directly could
    // come before the thread has entered g_main_loop_run, which would then start and never stop,
    // and the join would hang. A source waits in the context until the loop runs.
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        loop_, nullptr);
    g_source_attach(source, context_);
    // The context holds its own reference after the attach.
    g_source_unref(source);
    // Joined before anything is taken down, so no handler is running while the object, connection
    // and context go away.
    thread_.join();
    g_dbus_connection_unregister_object(connection_, registration_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    g_dbus_node_info_unref(node_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

// Sent without a destination, so every subscriber on the bus can receive it. A freshly made,
// floating parameters value is consumed by the call, so callers do not release it.
void StandInService::emitSignal(const std::string& interface, const std::string& name, GVariant* parameters) {
    GError* error = nullptr;
    if (!g_dbus_connection_emit_signal(connection_, nullptr, path_.c_str(), interface.c_str(), name.c_str(), parameters,
                                       &error))
        throw std::runtime_error(std::string("stand-in signal: ") + error->message);
    // Pushes the signal out to the bus before returning, so a test can start waiting for its
    // effect at once.
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
}

// ------------------------------------------------------------ StandInLogind

namespace {

// GDBus checks incoming arguments against this description before calling the handler, so the
// format string there has to match it. Type h carries a position in the list of descriptors sent
// along with the message.
constexpr const char* kLogindXml = R"XML(<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="Inhibit">
      <arg type="s" name="what" direction="in"/>
      <arg type="s" name="who" direction="in"/>
      <arg type="s" name="why" direction="in"/>
      <arg type="s" name="mode" direction="in"/>
      <arg type="h" name="pipe_fd" direction="out"/>
    </method>
  </interface>
</node>)XML";

// The argument types have to stay in step with the format string in the Notify handler and with
// the values the two signals are sent with.
constexpr const char* kNotificationsXml = R"XML(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" name="app_name" direction="in"/>
      <arg type="u" name="replaces_id" direction="in"/>
      <arg type="s" name="app_icon" direction="in"/>
      <arg type="s" name="summary" direction="in"/>
      <arg type="s" name="body" direction="in"/>
      <arg type="as" name="actions" direction="in"/>
      <arg type="a{sv}" name="hints" direction="in"/>
      <arg type="i" name="expire_timeout" direction="in"/>
      <arg type="u" name="id" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)XML";

}  // namespace

StandInLogind::StandInLogind(const std::string& address)
    : service_(
          address, "org.freedesktop.login1", "/org/freedesktop/login1", kLogindXml,
          [this](const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation) {
              if (method != "Inhibit") {
                  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                             "unknown method");
                  return;
              }
              const gchar *what, *who, *why, *mode;
              // The & forms borrow the strings from parameters, so they are not freed here.
              g_variant_get(parameters, "(&s&s&s&s)", &what, &who, &why, &mode);
              int fds[2];
              if (::pipe2(fds, O_CLOEXEC) != 0) {
                  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "pipe");
                  return;
              }
              {
                  // Recorded before the reply goes out, so a client whose call has returned is
                  // sure to find it in the list.
                  std::lock_guard lock(mu_);
                  calls_.push_back({what, who, why, mode, fds[0]});
              }
              GUnixFDList* list = g_unix_fd_list_new();
              // The list takes a duplicate of the write end. The original must be closed
              // afterwards, or held() would stay true after the client lets go.
              gint index = g_unix_fd_list_append(list, fds[1], nullptr);
              ::close(fds[1]);
              g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", index), list);
              // Dropping the list also closes its duplicate once the message no longer needs it,
              // leaving the client's copy.
              g_object_unref(list);
          }) {}

StandInLogind::~StandInLogind() {
    for (const auto& c : calls_) ::close(c.readEnd);
}

std::vector<StandInLogind::Call> StandInLogind::calls() const {
    // The copy lets tests look at the calls while the service adds more. The readEnd numbers in it
    // still belong to this object, which closes them, so a test must not.
    std::lock_guard lock(mu_);
    return calls_;
}

size_t StandInLogind::callCount() const {
    std::lock_guard lock(mu_);
    return calls_.size();
}

bool StandInLogind::held(size_t i) const {
    int fd;
    {
        std::lock_guard lock(mu_);
        // An index with no recorded call throws std::out_of_range. Only the lookup needs the
        // mutex; the poll runs outside it and returns at once because its timeout is 0.
        fd = calls_.at(i).readEnd;
    }
    pollfd p{fd, POLLIN, 0};
    // Nothing is ever written: the end readable or hung up means every write end is closed.
    return ::poll(&p, 1, 0) == 0;
}

// ------------------------------------------------------------ StandInNotifications

StandInNotifications::StandInNotifications(const std::string& address)
    : service_(address, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", kNotificationsXml,
               [this](const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation) {
                   if (method != "Notify") {
                       g_dbus_method_invocation_return_dbus_error(
                           invocation, "org.freedesktop.DBus.Error.UnknownMethod", "unknown method");
                       return;
                   }
                   Call call;
                   const gchar *app, *icon, *summary, *body;
                   guint32 replaces = 0;
                   gint32 expire = 0;
                   GVariantIter* actions = nullptr;
                   GVariant* hints = nullptr;
                   // The texts are borrowed, but the iterator and the hints are owned here and
                   // released below. The replaced id and the expiry are read only because the
                   // format covers the whole tuple, so a replacing notice is recorded as a new
                   // one.
                   g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions,
                                 &hints, &expire);
                   call.appName = app;
                   call.icon = icon;
                   call.summary = summary;
                   call.body = body;
                   const gchar* action = nullptr;
                   while (g_variant_iter_next(actions, "&s", &action)) call.actions.emplace_back(action);
                   g_variant_iter_free(actions);
                   const gchar* entry = nullptr;
                   // The entry points into hints and has to be used before these are released.
                   // Without such a text hint desktopEntry keeps its initial value.
                   if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) call.desktopEntry = entry;
                   g_variant_unref(hints);
                   {
                       std::lock_guard lock(mu_);
                       // Ids come from the list's length under the lock: the first notice gets 1,
                       // the second 2. As the list only grows, no id is given twice and none is 0.
                       call.id = static_cast<std::uint32_t>(calls_.size() + 1);
                       calls_.push_back(call);
                   }
                   // The answer follows the recording, so a test that has its id also finds the
                   // call in calls().
                   g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", call.id));
               }) {}

std::vector<StandInNotifications::Call> StandInNotifications::calls() const {
    std::lock_guard lock(mu_);
    return calls_;
}

void StandInNotifications::invokeAction(std::uint32_t id, const std::string& action) {
    // The id is not looked up and the notice need not have offered the action; the signal goes out
    // regardless.
    service_.emitSignal("org.freedesktop.Notifications", "ActionInvoked", g_variant_new("(us)", id, action.c_str()));
}

void StandInNotifications::closeNotice(std::uint32_t id) {
    // Nothing is removed from calls_, so a closed notice is still listed and its id is not reused.
    service_.emitSignal("org.freedesktop.Notifications", "NotificationClosed", g_variant_new("(uu)", id, 2u));
}

}  // namespace tarnwick::testing
