// The batches of accessibility calls every AT-SPI reader of this layer
// sends: raw D-Bus calls on libatspi's own connection to the program.

#include "platform/desktop/atspi_calls.hpp"

#include <algorithm>

namespace tarvo::platform {

CallBatch::CallBatch(AtspiAccessible* object, int timeout_ms) : timeout_ms_(timeout_ms) {
  AtspiObject* base = ATSPI_OBJECT(object);
  if (base != nullptr && base->app != nullptr && base->app->bus != nullptr && base->app->bus_name != nullptr &&
      base->path != nullptr) {
    bus_ = base->app->bus;
    bus_name_ = base->app->bus_name;
    path_ = base->path;
  }
}

CallBatch::CallBatch(DBusConnection* bus, const char* bus_name, const char* path, int timeout_ms)
    : bus_(bus), bus_name_(bus_name), path_(path), timeout_ms_(std::max(timeout_ms, 1)) {
  if (bus_name_ == nullptr || path_ == nullptr) bus_ = nullptr;
}

CallBatch::~CallBatch() {
  for (DBusPendingCall* call : calls_) {
    if (call == nullptr) continue;
    dbus_pending_call_cancel(call);
    dbus_pending_call_unref(call);
  }
}

std::size_t CallBatch::call(const char* interface, const char* method) { return send(new_call(interface, method)); }

std::size_t CallBatch::call_with(const char* interface, const char* method,
                                 const std::function<bool(DBusMessageIter*)>& append) {
  DBusMessage* message = new_call(interface, method);
  if (message != nullptr) {
    DBusMessageIter iter;
    dbus_message_iter_init_append(message, &iter);
    if (!append(&iter)) {
      dbus_message_unref(message);
      message = nullptr;
    }
  }
  return send(message);
}

std::size_t CallBatch::property(const char* name) {
  DBusMessage* message = new_call("org.freedesktop.DBus.Properties", "Get");
  const char* interface = "org.a11y.atspi.Accessible";
  if (message != nullptr &&
      !dbus_message_append_args(message, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID)) {
    dbus_message_unref(message);
    message = nullptr;
  }
  return send(message);
}

std::size_t CallBatch::extents(bool window_coordinates) {
  DBusMessage* message = new_call("org.a11y.atspi.Component", "GetExtents");
  const dbus_uint32_t coordinates = window_coordinates ? ATSPI_COORD_TYPE_WINDOW : ATSPI_COORD_TYPE_SCREEN;
  if (message != nullptr && !dbus_message_append_args(message, DBUS_TYPE_UINT32, &coordinates, DBUS_TYPE_INVALID)) {
    dbus_message_unref(message);
    message = nullptr;
  }
  return send(message);
}

tl::expected<DBusMessage*, std::string> CallBatch::reply(std::size_t index, const char* fallback) {
  if (!flushed_ && bus_ != nullptr) dbus_connection_flush(bus_);
  flushed_ = true;
  DBusPendingCall* pending = index < calls_.size() ? calls_[index] : nullptr;
  if (pending == nullptr) return tl::unexpected(std::string(fallback));
  calls_[index] = nullptr;
  dbus_pending_call_block(pending);
  DBusMessage* message = dbus_pending_call_steal_reply(pending);
  dbus_pending_call_unref(pending);
  if (message == nullptr) return tl::unexpected(std::string(fallback));
  DBusError error;
  dbus_error_init(&error);
  if (dbus_set_error_from_message(&error, message)) {
    std::string text = error.message != nullptr ? error.message : fallback;
    dbus_error_free(&error);
    dbus_message_unref(message);
    return tl::unexpected(std::move(text));
  }
  return message;
}

DBusMessage* CallBatch::new_call(const char* interface, const char* method) const {
  return bus_ != nullptr ? dbus_message_new_method_call(bus_name_, path_, interface, method) : nullptr;
}

std::size_t CallBatch::send(DBusMessage* message) {
  DBusPendingCall* pending = nullptr;
  if (message != nullptr) {
    if (!dbus_connection_send_with_reply(bus_, message, &pending, timeout_ms_)) pending = nullptr;
    dbus_message_unref(message);
  }
  calls_.push_back(pending);
  return calls_.size() - 1;
}

std::optional<std::uint64_t> reply_state_bits(DBusMessage* reply) {
  DBusMessageIter iter;
  DBusMessageIter words;
  if (!dbus_message_iter_init(reply, &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY ||
      dbus_message_iter_get_element_type(&iter) != DBUS_TYPE_UINT32) {
    return std::nullopt;
  }
  std::uint64_t bits = 0;
  dbus_message_iter_recurse(&iter, &words);
  for (int shift = 0; shift < 64 && dbus_message_iter_get_arg_type(&words) == DBUS_TYPE_UINT32; shift += 32) {
    dbus_uint32_t word = 0;
    dbus_message_iter_get_basic(&words, &word);
    bits |= std::uint64_t{word} << shift;
    dbus_message_iter_next(&words);
  }
  return bits;
}

}  // namespace tarvo::platform
