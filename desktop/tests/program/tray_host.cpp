/*
 * Runs a private dbus-daemon, plays the tray watcher on it through GDBus, and can act as the panel
 * that clicks an entry of a tray menu. The bus comes first: its address is what the watcher and
 * the click each use to open a connection of their own. Registrations arrive in callbacks on a
 * GLib main context and are appended to a list under a mutex, from which other threads read
 * copies. The watcher therefore needs its context to keep running, either by the caller's loop or
 * by the thread that the threaded variant starts for it.
 */
#include "desktop/tests/program/tray_host.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>

extern char** environ;

namespace tarvo::desktop::test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kStartWait = std::chrono::seconds(20);

constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kWatcherXml[] = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg name="service" type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg name="service" type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

}  // namespace

// GDBus gets the address of this struct as callback data, so it must stay where it is until the
// name and the object are released. `items` is guarded by `mutex`; `owned` and `lost` are set by
// callbacks on the main context that start() iterates, so they need no lock there.
struct TrayHost::State {
  GDBusConnection* connection = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint object = 0;
  guint name = 0;
  bool owned = false;
  bool lost = false;
  mutable std::mutex mutex;
  std::vector<std::string> items;
};

namespace {

// Handles both methods of the interface: an item registration is recorded and announced, while a
// host registration gets just the empty reply. From sender ":1.7", the service "/org/tray" is
// stored as ":1.7/org/tray", and "org.tray" is stored unchanged.
void on_method_call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto& state = *static_cast<TrayHost::State*>(data);
  if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    // An item names its object path or its bus name; either way it lives at
    // the sender.
    std::string item = service[0] == '/' ? std::string(sender) + service : std::string(service);
    {
      // The lock covers only the append, so it is not held while the signal is sent.
      std::lock_guard lock(state.mutex);
      state.items.push_back(item);
    }
    // The null destination broadcasts the signal to every client that listens for it.
    g_dbus_connection_emit_signal(connection, nullptr, kWatcherPath, kWatcherName, "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", item.c_str()), nullptr);
  }
  // Both methods return nothing, so a null result, sent as an empty tuple, answers either. Without
  // this reply the caller would wait until its timeout.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// The host property is true from the start, so an item sees a host although none has registered.
// Whatever is not matched by name is the item list, the one readable property left in the XML. The
// builder is given the type "as", so an empty list is still a valid array.
GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                          gpointer data) {
  auto& state = *static_cast<TrayHost::State*>(data);
  if (std::strcmp(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (std::strcmp(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  std::lock_guard lock(state.mutex);
  for (const auto& item : state.items) g_variant_builder_add(&items, "s", item.c_str());
  return g_variant_builder_end(&items);
}

// The setter is null because every property in the XML is read-only.
const GDBusInterfaceVTable kWatcherVTable = {on_method_call, on_get_property, nullptr, {}};

}  // namespace

// Writes a configuration into `folder`, spawns the daemon with a pipe as its descriptor 3, and
// waits for the address it prints there. Each failure path closes what is open by then, and ends
// the daemon if it already runs.
tl::expected<SessionBus, std::string> SessionBus::start(const std::filesystem::path& folder) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return tl::unexpected(std::string("pipe: ") + std::strerror(errno));
  constexpr int kChildFd = 3;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 3 is the one named by --print-address=3 below; the two numbers must stay equal.
  // Output and error go to /dev/null, so the address is all that comes through the pipe.
  posix_spawn_file_actions_adddup2(&actions, fds[1], kChildFd);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Group 0 makes the child the leader of a new process group whose id is its pid. That is what
  // lets kill(-pid) reach the daemon together with any children still in its group.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  // No service folders: nothing on the machine is started on demand.
  const std::filesystem::path config = folder / "session.conf";
  {
    // The stream lives in a block of its own, so it is flushed and closed before the daemon reads
    // the file.
    std::ofstream file(config);
    file << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>unix:dir="
         << folder.string()
         << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
            "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    if (!file) {
      posix_spawn_file_actions_destroy(&actions);
      posix_spawnattr_destroy(&attributes);
      ::close(fds[0]);
      ::close(fds[1]);
      return tl::unexpected(std::string("the bus configuration could not be written"));
    }
  }
  std::vector<std::string> args = {"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile",
                                   "--print-address=3"};
  // The pointers refer to the strings in `args`, which must neither change nor go away before the
  // spawn. The list has to end with a null pointer.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, "dbus-daemon", &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(fds[1]);
  // posix_spawnp() returns the error number itself rather than setting errno. The parent has
  // already closed its write end, so the read below sees the end of the pipe if the daemon exits
  // early.
  if (spawned != 0) {
    ::close(fds[0]);
    return tl::unexpected(std::string("cannot start dbus-daemon: ") + std::strerror(spawned));
  }
  // The daemon writes its address and a line feed once it accepts clients.
  std::string address;
  const auto deadline = Clock::now() + kStartWait;
  // The address may arrive in pieces, so reading goes on until the line feed. A poll that times
  // out or is interrupted goes round again and ends at the deadline check; a closed pipe ends the
  // loop at once.
  while (address.empty() || address.back() != '\n') {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd waiting{fds[0], POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[256];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    address.append(buffer, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  // Covers the deadline, a closed pipe and a partial line alike. The group is killed and the
  // daemon reaped, so no process is left behind.
  if (address.empty() || address.back() != '\n') {
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return tl::unexpected(std::string("dbus-daemon did not report its address"));
  }
  // Drops the line feed, which is not part of the address.
  address.pop_back();
  return SessionBus(pid, std::move(address));
}

// The moved-from object gets -1, which its destructor skips. Otherwise the bus would be stopped as
// soon as the temporary inside start() went away.
SessionBus::SessionBus(SessionBus&& other) noexcept : pid_(other.pid_), address_(std::move(other.address_)) {
  other.pid_ = -1;
}

SessionBus::~SessionBus() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

TrayHost::TrayHost(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Undoes start() in reverse while the connection is still open, and closes that last. Fields that
// are still zero or null are skipped, so this also cleans up after a start() that failed half-way.
TrayHost::~TrayHost() {
  if (state_->name) g_bus_unown_name(state_->name);
  if (state_->object) g_dbus_connection_unregister_object(state_->connection, state_->object);
  if (state_->node) g_dbus_node_info_unref(state_->node);
  if (state_->connection) {
    g_dbus_connection_close_sync(state_->connection, nullptr, nullptr);
    g_object_unref(state_->connection);
  }
}

tl::expected<std::unique_ptr<TrayHost>, std::string> TrayHost::start(const std::string& address) {
  // The host exists before anything is acquired, so every early return below releases through its
  // destructor what was set up so far.
  auto host = std::unique_ptr<TrayHost>(new TrayHost(std::make_unique<State>()));
  State& state = *host->state_;
  GError* error = nullptr;
  state.connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!state.connection) {
    std::string message = std::string("no session bus: ") + error->message;
    g_error_free(error);
    return tl::unexpected(message);
  }
  state.node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  state.object = g_dbus_connection_register_object(state.connection, kWatcherPath, state.node->interfaces[0],
                                                   &kWatcherVTable, &state, nullptr, nullptr);
  if (!state.object) return tl::unexpected(std::string("the watcher object could not be registered"));
  // Ownership is reported later through the two callbacks. If another client holds the name, the
  // second one runs and sets `lost`, which ends the wait without using up the deadline.
  state.name = g_bus_own_name_on_connection(
      state.connection, kWatcherName, G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer data) { static_cast<State*>(data)->owned = true; },
      [](GDBusConnection*, const gchar*, gpointer data) { static_cast<State*>(data)->lost = true; }, &state, nullptr);
  const auto deadline = Clock::now() + kStartWait;
  // GDBus delivers the callbacks on the context that was the thread's default when the name was
  // requested. The same context must be iterated here, or neither flag would ever change.
  GMainContext* context = g_main_context_ref_thread_default();
  while (!state.owned && !state.lost && Clock::now() < deadline) g_main_context_iteration(context, TRUE);
  g_main_context_unref(context);
  if (!state.owned) return tl::unexpected(std::string("the watcher name could not be owned"));
  return host;
}

std::vector<std::string> TrayHost::items() const {
  std::lock_guard lock(state_->mutex);
  return state_->items;
}

// `ready`, `error` and `host` are guarded by `mutex`, and `changed` announces `ready`. `host` is a
// borrowed pointer to an object owned by the thread's own function, and is null before the start,
// after a failure and once the thread winds down.
struct TrayHostThread::State {
  std::mutex mutex;
  std::condition_variable changed;
  bool ready = false;
  std::string error{};
  std::atomic<bool> stop{false};
  GMainContext* context = nullptr;
  TrayHost* host = nullptr;
  std::thread thread{};
};

// The new thread makes its context the default before it starts the host, so the host's calls are
// answered there. The caller blocks until the thread has reported either a host or an error.
tl::expected<std::unique_ptr<TrayHostThread>, std::string> TrayHostThread::start(const std::string& address) {
  auto state = std::make_shared<State>();
  state->context = g_main_context_new();
  state->thread = std::thread([state, address] {
    g_main_context_push_thread_default(state->context);
    {
      auto host = TrayHost::start(address);
      {
        std::lock_guard lock(state->mutex);
        if (!host) state->error = host.error();
        if (host) state->host = host->get();
        state->ready = true;
      }
      state->changed.notify_all();
      while (host && !state->stop) g_main_context_iteration(state->context, TRUE);
      // Clears the pointer under the lock before the host is destroyed. The lock was declared
      // after `host`, so it is released first; a reader then finds null instead of a dying object.
      std::lock_guard lock(state->mutex);
      state->host = nullptr;
    }
    g_main_context_pop_thread_default(state->context);
  });
  std::unique_lock lock(state->mutex);
  state->changed.wait(lock, [&] { return state->ready; });
  // After a failed start the thread still needs the mutex to clear `host`, so the lock must be
  // released before the join or both would wait forever.
  if (!state->error.empty()) {
    const std::string error = state->error;
    lock.unlock();
    state->thread.join();
    g_main_context_unref(state->context);
    return tl::unexpected(error);
  }
  return std::unique_ptr<TrayHostThread>(new TrayHostThread(state));
}

std::vector<std::string> TrayHostThread::items() const {
  // Holding the lock during the inner call keeps the host alive, because the thread must take the
  // same lock before it destroys it.
  std::lock_guard lock(state_->mutex);
  return state_->host ? state_->host->items() : std::vector<std::string>{};
}

// The flag is set before the wake-up, since the loop blocks in an iteration and checks the flag
// only between two of them. The context is released after the join, when the thread no longer uses
// it.
TrayHostThread::~TrayHostThread() {
  state_->stop = true;
  g_main_context_wakeup(state_->context);
  state_->thread.join();
  g_main_context_unref(state_->context);
}

namespace {

// Borrows the connection, which must outlive it. A successful call hands the caller a reference to
// the reply, to be released with g_variant_unref(). The call blocks its thread for up to 10
// seconds, so an item served by that same thread's loop could not answer.
struct BusCall {
  GDBusConnection* connection;
  std::string name;

  // The reply of `method` on `path` and `interface`, or the error text.
  tl::expected<GVariant*, std::string> call(const std::string& path, const char* interface, const char* method,
                                            GVariant* parameters) const {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection, name.c_str(), path.c_str(), interface, method, parameters,
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (!reply) {
      std::string text = std::string(method) + ": " + (error ? error->message : "no reply");
      if (error) g_error_free(error);
      return tl::unexpected(std::move(text));
    }
    return reply;
  }
};

// The id of the entry labelled `label` below `layout` ((ia{sv}av)), or -1.
int entry_with_label(GVariant* layout, const std::string& label) {
  // Searches depth first, the given entry before its children, and returns the first match. An
  // entry without a label is passed over, but its children are still searched.
  gint32 id = 0;
  GVariant* properties = nullptr;
  GVariant* children = nullptr;
  g_variant_get(layout, "(i@a{sv}@av)", &id, &properties, &children);
  int found = -1;
  const gchar* shown = nullptr;
  // Labels may carry a mnemonic underscore.
  if (g_variant_lookup(properties, "label", "&s", &shown)) {
    // Every underscore is dropped, so "_Quit" is found as "Quit". `shown` points into
    // `properties`, which is therefore released only at the end.
    std::string plain;
    for (const char* c = shown; *c; ++c) {
      if (*c != '_') plain += *c;
    }
    if (plain == label) found = id;
  }
  // Children arrive boxed as variants, so each is unwrapped before the recursion and both
  // references are released. The loop stops as soon as an id is found.
  for (gsize i = 0; found < 0 && i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    found = entry_with_label(child, label);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(properties);
  g_variant_unref(children);
  return found;
}

}  // namespace

tl::expected<void, std::string> click_tray_menu_entry(const std::string& address, const std::string& item,
                                                      const std::string& label) {
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!connection) {
    std::string text = error ? error->message : "no connection";
    if (error) g_error_free(error);
    return tl::unexpected("the session bus: " + text);
  }
  // ":1.7/org/tray" gives the bus name ":1.7" and the path "/org/tray". A plain ":1.7" has no
  // slash, so the whole text is the name and the usual path is taken.
  const auto slash = item.find('/');
  const BusCall bus{connection, item.substr(0, slash)};
  const std::string item_path = slash == std::string::npos ? "/StatusNotifierItem" : item.substr(slash);
  // Starts out as success and is overwritten only by a failure. All paths after the connection run
  // to the end, where it is released.
  tl::expected<void, std::string> outcome;
  auto menu = bus.call(item_path, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
  if (!menu) {
    outcome = tl::unexpected(menu.error());
  } else {
    GVariant* boxed = nullptr;
    g_variant_get(*menu, "(v)", &boxed);
    // The path is copied into a string because the text belongs to the variant released next.
    const std::string menu_path = g_variant_get_string(boxed, nullptr);
    g_variant_unref(boxed);
    g_variant_unref(*menu);
    // Asks for the layout from the root, id 0, through all levels (-1), with just the label of
    // each entry.
    const gchar* wanted[] = {"label", nullptr};
    auto layout = bus.call(menu_path, "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii^as)", 0, -1, wanted));
    if (!layout) {
      outcome = tl::unexpected(layout.error());
    } else {
      guint32 revision = 0;
      GVariant* root = nullptr;
      g_variant_get(*layout, "(u@(ia{sv}av))", &revision, &root);
      const int id = entry_with_label(root, label);
      g_variant_unref(root);
      g_variant_unref(*layout);
      if (id < 0) {
        outcome = tl::unexpected("no menu entry is labelled " + label);
      } else {
        // The event carries the entry's id, an unused integer as its data and 0 as its timestamp.
        auto clicked = bus.call(menu_path, "com.canonical.dbusmenu", "Event",
                                g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
        if (!clicked) {
          outcome = tl::unexpected(clicked.error());
        } else {
          g_variant_unref(*clicked);
        }
      }
    }
  }
  g_object_unref(connection);
  return outcome;
}

}  // namespace tarvo::desktop::test
