#include "platform/session/session_lock.hpp"

#include <gio/gio.h>

namespace tarvo::platform {
namespace {

constexpr int kLogindTimeoutMs = 500;
// logind resolves "auto" to the caller's own session, or else to the
// user's graphical session.
constexpr const char* kOwnSessionPath = "/org/freedesktop/login1/session/auto";

}  // namespace

bool session_locked_hint() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
  if (bus == nullptr) return false;
  // The shared connection would otherwise end the process when the system
  // bus goes away.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.login1", kOwnSessionPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.freedesktop.login1.Session", "LockedHint"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kLogindTimeoutMs, nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr) return false;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const bool locked = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return locked;
}

bool SessionLockWatch::locked() {
  const Clock::time_point now = now_();
  if (!asked_at_ || now - *asked_at_ >= kSessionLockRecheck) {
    locked_ = ask_();
    asked_at_ = now;
  }
  return locked_;
}

}  // namespace tarvo::platform
