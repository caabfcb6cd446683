/*
 * Claims the file manager's name on the bus at a given address and handles its method calls in a
 * message filter rather than an exported object. start() installs the filter before it requests
 * the name, so a call sent as soon as the name is owned already meets the filter. The filter runs
 * on GDBus's worker thread and appends to State::calls; calls() hands the test's thread a copy,
 * and both hold State::mutex. The filter keeps a raw pointer to State, which therefore lives on
 * the heap and stays put when its unique_ptr moves into the object.
 */
#include "desktop/tests/commands/files/file_manager_stand_in.hpp"

#include <gio/gio.h>

#include <cstring>
#include <mutex>

namespace tarvo::desktop::test {

namespace {
constexpr char kFileManagerName[] = "org.freedesktop.FileManager1";
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;
}  // namespace

struct SilentFileManager::State {
  Replies replies = Replies::never;
  GDBusConnection* connection = nullptr;
  guint filter = 0;
  mutable std::mutex mutex;
  std::vector<std::string> calls;
};

namespace {

// Runs on the connection's worker thread. A call to the file manager is
// noted and swallowed; a silent one sends no reply (not even an error), an
// answering one an empty reply.
GDBusMessage* swallow_calls(GDBusConnection* connection, GDBusMessage* message, gboolean incoming, gpointer data) {
  // Returning the message lets GDBus go on with it. Replies have to pass here, or start() would
  // wait in vain for the answer to RequestName.
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
  const gchar* interface = g_dbus_message_get_interface(message);
  if (interface == nullptr || std::strcmp(interface, kFileManagerName) != 0) return message;
  auto& state = *static_cast<SilentFileManager::State*>(data);
  std::string call = g_dbus_message_get_member(message);
  GVariant* body = g_dbus_message_get_body(message);
  if (body != nullptr && g_variant_is_of_type(body, G_VARIANT_TYPE("(ass)"))) {
    GVariant* items = g_variant_get_child_value(body, 0);
    for (gsize i = 0; i < g_variant_n_children(items); ++i) {
      const gchar* item = nullptr;
      // "&s" lends a pointer into `items`, so nothing is freed here and the text is copied before
      // `items` is released.
      g_variant_get_child(items, i, "&s", &item);
      call += std::string(" ") + item;
    }
    g_variant_unref(items);
  }
  {
    std::lock_guard lock(state.mutex);
    state.calls.push_back(std::move(call));
  }
  if (state.replies == SilentFileManager::Replies::at_once) {
    GDBusMessage* reply = g_dbus_message_new_method_reply(message);
    g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_object_unref(reply);
  }
  // The filter owns the message it is given; returning null drops it from further handling, so its
  // reference is released here.
  g_object_unref(message);
  return nullptr;
}

}  // namespace

tl::expected<std::unique_ptr<SilentFileManager>, std::string> SilentFileManager::start(const std::string& address,
                                                                                       Replies replies) {
  auto state = std::make_unique<State>();
  state->replies = replies;
  GError* error = nullptr;
  state->connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (state->connection == nullptr) {
    std::string why = error->message;
    g_error_free(error);
    return tl::unexpected("file manager stand-in: " + why);
  }
  state->filter = g_dbus_connection_add_filter(state->connection, swallow_calls, state.get(), nullptr);
  GVariant* reply = g_dbus_connection_call_sync(
      state->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", kFileManagerName, kDoNotQueue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, &error);
  // Built before the reply is looked at, so that both failure returns below run the destructor,
  // which removes the filter and closes the connection.
  auto manager = std::unique_ptr<SilentFileManager>(new SilentFileManager(std::move(state)));
  if (reply == nullptr) {
    std::string why = error->message;
    g_error_free(error);
    return tl::unexpected("file manager stand-in: " + why);
  }
  guint32 outcome = 0;
  g_variant_get(reply, "(u)", &outcome);
  g_variant_unref(reply);
  // With kDoNotQueue the bus does not queue a second claimant: when another connection holds the
  // name, the outcome differs from kPrimaryOwner and start() fails.
  if (outcome != kPrimaryOwner) return tl::unexpected(std::string("file manager stand-in: the name is taken"));
  return manager;
}

SilentFileManager::SilentFileManager(std::unique_ptr<State> state) : state_(std::move(state)) {}

SilentFileManager::~SilentFileManager() {
  g_dbus_connection_remove_filter(state_->connection, state_->filter);
  g_dbus_connection_close_sync(state_->connection, nullptr, nullptr);
  g_object_unref(state_->connection);
}

std::vector<std::string> SilentFileManager::calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

}  // namespace tarvo::desktop::test
