// The tray icon as an Ayatana AppIndicator (a StatusNotifierItem; without a
// StatusNotifier host, as under a bare X server, the library falls back to
// an XEmbed status icon, which stays invisible without a tray, and creating
// the icon still succeeds).
//
// An indicator reports no left or right click: the host opens the menu on a
// click of its own choosing, so `menu_on_left_click` cannot be honoured and
// `on_icon_event` is never called by this shell. The one click it reports is
// the middle click (the StatusNotifierItem's SecondaryActivate), which
// activates the menu item named by `middle_click_item`.

#include "platform/shell/shell_gtk_state.hpp"

#include <fmt/format.h>
#include <gio/gio.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdlib>
#include <system_error>

namespace tarvo::platform {
namespace {

constexpr const char* kIconName = "tray-icon";

struct MenuItemData {
  GtkShell::State* state;
  std::string id;
};

void on_menu_item(GtkMenuItem*, gpointer data) {
  auto* item = static_cast<MenuItemData*>(data);
  auto& state = *item->state;
  if (!state.tray || !state.tray->spec.on_menu_event) return;
  auto handler = state.tray->spec.on_menu_event;
  handler(item->id);
}

void free_menu_item_data(gpointer data, GClosure*) { delete static_cast<MenuItemData*>(data); }

// The icon as a PNG file in a private folder: an indicator takes its icon
// by name from a folder, not as pixels.
ShellExpected<std::filesystem::path> write_icon(const TrayIconSpec& spec) {
  std::string pattern = (std::filesystem::temp_directory_path() / "tarvo-tray-XXXXXX").string();
  if (!::mkdtemp(pattern.data()))
    return tl::unexpected(fmt::format("the tray icon folder could not be made: {}",
                                      std::error_code(errno, std::generic_category()).message()));
  const std::filesystem::path dir = pattern;
  GdkPixbuf* pixels =
      gdk_pixbuf_new_from_data(spec.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(spec.width),
                               static_cast<int>(spec.height), static_cast<int>(spec.width * 4), nullptr, nullptr);
  GError* error = nullptr;
  const std::string file = (dir / (std::string(kIconName) + ".png")).string();
  const bool saved = gdk_pixbuf_save(pixels, file.c_str(), "png", &error, nullptr);
  g_object_unref(pixels);
  if (!saved) {
    std::string message = fmt::format("the tray icon could not be written: {}", error->message);
    g_error_free(error);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return tl::unexpected(message);
  }
  return dir;
}

}  // namespace

ShellResult create_tray_icon(GtkShell::State& state, TrayIconSpec spec) {
  if (state.tray) return tl::unexpected(tray_exists_text(state.tray->spec.id));
  if (spec.width == 0 || spec.height == 0 || spec.rgba.size() != static_cast<size_t>(spec.width) * spec.height * 4)
    return tl::unexpected(std::string(kTrayImageText));
  auto dir = write_icon(spec);
  if (!dir) return tl::unexpected(dir.error());

  auto tray = std::make_unique<GtkShellTray>();
  tray->icon_dir = *dir;
  tray->menu = gtk_menu_new();
  g_object_ref_sink(tray->menu);
  for (const auto& entry : spec.menu) {
    if (entry.id.empty()) {
      gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu), gtk_separator_menu_item_new());
      continue;
    }
    GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
    g_signal_connect_data(item, "activate", G_CALLBACK(on_menu_item), new MenuItemData{&state, entry.id},
                          free_menu_item_data, GConnectFlags{});
    gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu), item);
    tray->items.emplace_back(entry.id, item);
  }
  gtk_widget_show_all(tray->menu);

  AppIndicator* indicator = app_indicator_new_with_path(
      spec.id.c_str(), kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS, tray->icon_dir.c_str());
  // An indicator has no tooltip; its title is what hosts show in its place.
  app_indicator_set_title(indicator, spec.tooltip.c_str());
  app_indicator_set_menu(indicator, GTK_MENU(tray->menu));
  for (const auto& [id, item] : tray->items) {
    if (!spec.middle_click_item.empty() && id == spec.middle_click_item) {
      app_indicator_set_secondary_activate_target(indicator, item);
    }
  }
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  tray->indicator = G_OBJECT(indicator);
  tray->spec = std::move(spec);
  state.tray = std::move(tray);
  state.tray_created = true;
  return {};
}

ShellResult set_tray_text(GtkShell::State& state, std::string_view item_id, std::string_view text) {
  if (!state.tray) return tl::unexpected(std::string(kNoTrayText));
  for (auto& [id, item] : state.tray->items) {
    if (id != item_id) continue;
    const std::string label(text);
    gtk_menu_item_set_label(GTK_MENU_ITEM(item), label.c_str());
    for (auto& entry : state.tray->spec.menu)
      if (entry.id == id) entry.text = label;
    return {};
  }
  return tl::unexpected(missing_tray_item_text(item_id));
}

void destroy_tray(GtkShell::State& state) {
  if (!state.tray) return;
  auto tray = std::move(state.tray);
  state.tray_created = false;
  // The answer to the menu click that ended the loop (Quit) is still queued
  // on the session bus: it goes out before the program ends, or the panel
  // that clicked is told the program left without replying. Only a tray
  // that reached a host has a bus to flush; asking for one otherwise could
  // start a bus.
  gboolean connected = FALSE;
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(tray->indicator), "connected") != nullptr) {
    g_object_get(tray->indicator, "connected", &connected, nullptr);
  }
  if (connected) {
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
  }
  g_object_unref(tray->indicator);
  gtk_widget_destroy(tray->menu);
  g_object_unref(tray->menu);
  std::error_code ignored;
  std::filesystem::remove_all(tray->icon_dir, ignored);
}

}  // namespace tarvo::platform
