#pragma once

// Calls to a program's accessibility objects sent together on its D-Bus
// connection and answered in turn: the program answers them back to back,
// so a reader waits about one round trip for a batch rather than one for
// each call. Every call has a time-out, and every one is answered or
// dropped before its batch ends.

#include <atspi/atspi.h>
#include <dbus/dbus.h>
#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace tarvo::platform {

// How long one call to a program's accessibility may take, in milliseconds.
inline constexpr int kCallTimeoutMs = 1000;

class CallBatch {
 public:
  // Calls to `object`, on its own connection, as libatspi's calls go.
  explicit CallBatch(AtspiAccessible* object, int timeout_ms = kCallTimeoutMs);
  // Calls to the object at `path` of the program `bus_name` on `bus`.
  CallBatch(DBusConnection* bus, const char* bus_name, const char* path, int timeout_ms);
  CallBatch(const CallBatch&) = delete;
  CallBatch& operator=(const CallBatch&) = delete;
  ~CallBatch();

  // The index of each call; its reply is taken with `reply`.
  std::size_t call(const char* interface, const char* method);
  // A call whose arguments `append` writes; false from it drops the call.
  std::size_t call_with(const char* interface, const char* method, const std::function<bool(DBusMessageIter*)>& append);
  // Properties.Get of one of the object's Accessible properties.
  std::size_t property(const char* name);
  // Component.GetExtents in the coordinates asked for.
  std::size_t extents(bool window_coordinates);

  // The reply to call `index` (owned by the caller), or why there is none.
  tl::expected<DBusMessage*, std::string> reply(std::size_t index, const char* fallback);

 private:
  DBusMessage* new_call(const char* interface, const char* method) const;
  // Sent now; a call that could not be sent answers its reply with an error.
  std::size_t send(DBusMessage* message);

  DBusConnection* bus_ = nullptr;
  const char* bus_name_ = nullptr;
  const char* path_ = nullptr;
  int timeout_ms_ = kCallTimeoutMs;
  std::vector<DBusPendingCall*> calls_;
  bool flushed_ = false;
};

// The state bits of a GetState reply (two 32-bit words, the low one first),
// or nothing when the reply is not of that shape. The reply stays the
// caller's.
std::optional<std::uint64_t> reply_state_bits(DBusMessage* reply);

// A Properties.Get reply's value of D-Bus type `type` (string or int32).
template <typename T>
tl::expected<T, std::string> property_value(tl::expected<DBusMessage*, std::string> reply, int type,
                                            const char* fallback) {
  if (!reply) return tl::unexpected(std::move(reply).error());
  DBusMessageIter iter;
  DBusMessageIter variant;
  std::optional<T> value;
  if (dbus_message_iter_init(*reply, &iter) && dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_VARIANT) {
    dbus_message_iter_recurse(&iter, &variant);
    if (dbus_message_iter_get_arg_type(&variant) == type) {
      if constexpr (std::is_same_v<T, std::string>) {
        const char* text = nullptr;
        dbus_message_iter_get_basic(&variant, &text);
        value = std::string(text != nullptr ? text : "");
      } else {
        dbus_int32_t number = 0;
        dbus_message_iter_get_basic(&variant, &number);
        value = static_cast<T>(number);
      }
    }
  }
  dbus_message_unref(*reply);
  if (!value) return tl::unexpected(std::string(fallback));
  return *value;
}

}  // namespace tarvo::platform
