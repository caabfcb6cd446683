#include "platform/network/system_proxy.hpp"

#include <gio/gio.h>

#include <fmt/format.h>

#include <memory>

namespace tarvo::platform {
namespace {

constexpr const char* kProxySchema = "org.gnome.system.proxy";

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using Settings = std::unique_ptr<GSettings, ObjectUnref>;

std::string text_of(GSettings* settings, const char* key) {
  gchar* value = g_settings_get_string(settings, key);
  std::string out = value != nullptr ? value : "";
  g_free(value);
  return out;
}

// "http=host:port" for a child schema that names a host.
void append_manual(std::string& list, GSettings* parent, const char* child, const char* scheme) {
  Settings settings(g_settings_get_child(parent, child));
  if (!settings) return;
  const std::string host = text_of(settings.get(), "host");
  const int port = g_settings_get_int(settings.get(), "port");
  if (host.empty() || port <= 0) return;
  if (!list.empty()) list += ';';
  list += fmt::format("{}={}:{}", scheme, host, port);
}

std::optional<std::string> bypass_of(GSettings* settings) {
  gchar** hosts = g_settings_get_strv(settings, "ignore-hosts");
  std::string out;
  for (gchar** host = hosts; host != nullptr && *host != nullptr; ++host) {
    if (!out.empty()) out += ';';
    out += *host;
  }
  g_strfreev(hosts);
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

tl::expected<DesktopProxySettings, DesktopProxyFailure> current_user_proxy_settings() {
  // g_settings_new() aborts on a schema that is not installed: look it up first.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema = source != nullptr ? g_settings_schema_source_lookup(source, kProxySchema, TRUE) : nullptr;
  if (schema == nullptr) return tl::unexpected(DesktopProxyFailure::NotFound);
  g_settings_schema_unref(schema);
  Settings settings(g_settings_new(kProxySchema));
  if (!settings) return tl::unexpected(DesktopProxyFailure::Other);

  DesktopProxySettings out;
  const std::string mode = text_of(settings.get(), "mode");
  if (mode == "manual") {
    std::string list;
    append_manual(list, settings.get(), "http", "http");
    append_manual(list, settings.get(), "https", "https");
    append_manual(list, settings.get(), "socks", "socks");
    if (!list.empty()) out.proxy = std::move(list);
    out.proxy_bypass = bypass_of(settings.get());
  } else if (mode == "auto") {
    const std::string script = text_of(settings.get(), "autoconfig-url");
    if (script.empty()) {
      out.auto_detect = true;
    } else {
      out.auto_config_url = script;
    }
  }
  return out;
}

}  // namespace tarvo::platform
