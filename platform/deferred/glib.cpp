// GLib, GIO and libsecret opened on first use: the functions the platform
// layer calls for the desktop's proxy settings (GSettings) and the keyring
// (Secret Service), passed on to the libraries, which are loaded only when
// the first of them is called.

#include <gio/gio.h>
#include <libsecret/secret.h>

#include "common/loading/deferred_library.hpp"

#include <cstdarg>

namespace {

tarvo::common::DeferredLibrary glib("libglib-2.0.so.0");
tarvo::common::DeferredLibrary gobject("libgobject-2.0.so.0");
tarvo::common::DeferredLibrary gio("libgio-2.0.so.0");
tarvo::common::DeferredLibrary libsecret("libsecret-1.so.0");

template <typename Function>
Function* in_libsecret(const char* name) {
  return tarvo::common::deferred_function<Function>(libsecret, name);
}

// The attribute list after the fixed arguments (name, value, ..., NULL) as
// the table the library's v-functions take, read by the schema's attribute
// types exactly as the variadic functions themselves read it.
GHashTable* attributes_of(const SecretSchema* schema, std::va_list values) {
  static const auto build = in_libsecret<decltype(::secret_attributes_buildv)>("secret_attributes_buildv");
  return build(schema, values);
}

void release(GHashTable* attributes) {
  static const auto unref = tarvo::common::deferred_function<decltype(::g_hash_table_unref)>(glib, "g_hash_table_unref");
  unref(attributes);
}

}  // namespace

TARVO_DEFERRED_FORWARD(glib, g_error_free, void, (GError * error), (error))
TARVO_DEFERRED_FORWARD(gobject, g_object_unref, void, (gpointer object), (object))

// Freeing nothing is a no-op that needs no library.
void g_free(gpointer memory) {
  if (memory == nullptr) return;
  static const auto forward = tarvo::common::deferred_function<decltype(::g_free)>(glib, "g_free");
  forward(memory);
}

void g_strfreev(gchar** strings) {
  if (strings == nullptr) return;
  static const auto forward = tarvo::common::deferred_function<decltype(::g_strfreev)>(glib, "g_strfreev");
  forward(strings);
}

TARVO_DEFERRED_FORWARD(gio, g_settings_new, GSettings*, (const gchar* schema), (schema))
TARVO_DEFERRED_FORWARD(gio, g_settings_get_child, GSettings*, (GSettings * settings, const gchar* name),
                       (settings, name))
TARVO_DEFERRED_FORWARD(gio, g_settings_get_int, gint, (GSettings * settings, const gchar* key), (settings, key))
TARVO_DEFERRED_FORWARD(gio, g_settings_get_string, gchar*, (GSettings * settings, const gchar* key), (settings, key))
TARVO_DEFERRED_FORWARD(gio, g_settings_get_strv, gchar**, (GSettings * settings, const gchar* key), (settings, key))
TARVO_DEFERRED_FORWARD(gio, g_settings_schema_source_get_default, GSettingsSchemaSource*, (), ())
TARVO_DEFERRED_FORWARD(gio, g_settings_schema_source_lookup, GSettingsSchema*,
                       (GSettingsSchemaSource * source, const gchar* schema, gboolean recursive),
                       (source, schema, recursive))
TARVO_DEFERRED_FORWARD(gio, g_settings_schema_unref, void, (GSettingsSchema * schema), (schema))

TARVO_DEFERRED_FORWARD(libsecret, secret_service_get_sync, SecretService*,
                       (SecretServiceFlags flags, GCancellable* cancellable, GError** error),
                       (flags, cancellable, error))
TARVO_DEFERRED_FORWARD(libsecret, secret_value_new, SecretValue*,
                       (const gchar* secret, gssize length, const gchar* content_type), (secret, length, content_type))
TARVO_DEFERRED_FORWARD(libsecret, secret_value_get, const gchar*, (SecretValue * value, gsize* length), (value, length))
TARVO_DEFERRED_FORWARD(libsecret, secret_value_unref, void, (gpointer value), (value))

SecretValue* secret_password_lookup_binary_sync(const SecretSchema* schema, GCancellable* cancellable, GError** error,
                                                ...) {
  static const auto lookup =
      in_libsecret<decltype(::secret_password_lookupv_binary_sync)>("secret_password_lookupv_binary_sync");
  std::va_list values;
  va_start(values, error);
  GHashTable* attributes = attributes_of(schema, values);
  va_end(values);
  // The library has already warned about attributes that do not fit.
  if (attributes == nullptr) return nullptr;
  SecretValue* value = lookup(schema, attributes, cancellable, error);
  release(attributes);
  return value;
}

gboolean secret_password_store_binary_sync(const SecretSchema* schema, const gchar* collection, const gchar* label,
                                           SecretValue* value, GCancellable* cancellable, GError** error, ...) {
  static const auto store =
      in_libsecret<decltype(::secret_password_storev_binary_sync)>("secret_password_storev_binary_sync");
  std::va_list values;
  va_start(values, error);
  GHashTable* attributes = attributes_of(schema, values);
  va_end(values);
  if (attributes == nullptr) return FALSE;
  const gboolean stored = store(schema, attributes, collection, label, value, cancellable, error);
  release(attributes);
  return stored;
}

gboolean secret_password_clear_sync(const SecretSchema* schema, GCancellable* cancellable, GError** error, ...) {
  static const auto clear = in_libsecret<decltype(::secret_password_clearv_sync)>("secret_password_clearv_sync");
  std::va_list values;
  va_start(values, error);
  GHashTable* attributes = attributes_of(schema, values);
  va_end(values);
  if (attributes == nullptr) return FALSE;
  const gboolean cleared = clear(schema, attributes, cancellable, error);
  release(attributes);
  return cleared;
}
