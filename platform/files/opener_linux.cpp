/*
 * Carries out opening, revealing and content type checks through GIO and the session bus.
 * GioLauncher makes blocking calls and turns each GError into a plain string, so no GLib type
 * reaches the callers. The free functions below it wrap GLib's URI and content type helpers and
 * hand back std::string copies. The launcher holds no data of its own; what GLib allocates is
 * released within the call that received it.
 */
#include "platform/files/opener.hpp"

#include <gio/gio.h>

#include <array>
#include <memory>

namespace tarvo::platform {

namespace {

// How long the file manager may take to answer before the opener falls back
// to opening the folder.
constexpr int kShowItemsTimeoutMs = 5000;

// Programs, scripts and desktop entries: content types whose default
// application runs them instead of showing them. Types deriving from these
// count too.
constexpr std::array<const char*, 17> kProgramContentTypes = {
    "application/x-executable",
    "application/x-sharedlib",
    "application/x-pie-executable",
    "application/x-desktop",
    "application/x-shellscript",
    "application/x-csh",
    "application/x-perl",
    "text/x-python",
    "text/x-python3",
    "application/x-ruby",
    "application/x-php",
    "application/x-java-archive",
    "application/x-ms-dos-executable",
    "application/x-msdownload",
    "application/x-msi",
    "application/vnd.microsoft.portable-executable",
    "application/vnd.appimage",
};

// g_error_free must not be given null; unique_ptr skips the deleter for a null pointer, so an
// empty ErrorPtr is harmless.
struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
  void operator()(void* memory) const { g_free(memory); }
};

std::string reason_of(const GError* error) {
  // Error codes are numbered separately within each domain, so the same number from another domain
  // would mean something else. Such errors, and I/O codes not listed here, keep GLib's own
  // message.
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_NOT_FOUND:
        return "file not found";
      case G_IO_ERROR_PERMISSION_DENIED:
        return "access denied";
      case G_IO_ERROR_NOT_SUPPORTED:
        return "no default application is associated with this item";
      default:
        break;
    }
  }
  return error->message;
}

class GioLauncher final : public DesktopLauncher {
 public:
  tl::expected<void, std::string> open_uri(const std::string& uri) override {
    GError* raw = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw)) return {};
    const ErrorPtr error(raw);
    // The text is copied into the result before the ErrorPtr is destroyed, so it outlives the
    // GError.
    return tl::unexpected(reason_of(error.get()));
  }

  // Waits for the file manager's reply, up to the time-out. An error here is what makes
  // show_reveal_target fall back to open_folder, so a missing bus and an unanswered call are both
  // reported the same way, with the message as GLib worded it.
  tl::expected<void, std::string> show_item(const std::string& uri) override {
    GError* raw = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    if (bus == nullptr) {
      const ErrorPtr error(raw);
      return tl::unexpected(std::string(error->message));
    }
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&items, "s", uri.c_str());
    // The call takes over the floating variant built from the items, so neither the variant nor
    // the builder is freed here. raw is still null at this point, as GLib requires of an error
    // slot, because the bus lookup succeeded.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs,
        nullptr, &raw);
    // Drops only this call's reference to the shared session connection, and does so before the
    // reply is tested so that both outcomes release it.
    g_object_unref(bus);
    if (reply == nullptr) {
      const ErrorPtr error(raw);
      return tl::unexpected(std::string(error->message));
    }
    g_variant_unref(reply);
    return {};
  }

  // The folder goes to the default application for folders by name, so that
  // a desktop with none is told apart from a launch that failed.
  tl::expected<void, std::string> open_folder(const std::string& uri) override {
    GAppInfo* app = g_app_info_get_default_for_type("inode/directory", FALSE);
    if (app == nullptr) return tl::unexpected(std::string(kNoFileManager));
    // A one-element list on the stack is enough, since the launch only borrows it. The cast is
    // there because GList stores a non-const pointer; uri must stay alive until the launch
    // returns.
    GList uris{.data = const_cast<char*>(uri.c_str()), .next = nullptr, .prev = nullptr};
    GError* raw = nullptr;
    const bool launched = g_app_info_launch_uris(app, &uris, nullptr, &raw);
    g_object_unref(app);
    if (launched) return {};
    const ErrorPtr error(raw);
    return tl::unexpected(reason_of(error.get()));
  }
};

}  // namespace

DesktopLauncher& system_launcher() {
  // Built on first use, and the language makes that initialisation thread-safe. Callers share this
  // one object.
  static GioLauncher launcher;
  return launcher;
}

std::string file_uri(const std::filesystem::path& absolute) {
  const std::unique_ptr<char, GFree> uri(g_filename_to_uri(absolute.c_str(), nullptr, nullptr));
  // Only a relative path fails, and callers pass canonical ones.
  return uri ? std::string(uri.get()) : std::string();
}

// Works from the name and the bytes passed in and does not open the file, so an empty head leaves
// only the name to judge by.
std::string guess_content_type(const std::filesystem::path& name, std::string_view head) {
  const std::unique_ptr<char, GFree> type(
      g_content_type_guess(name.c_str(), reinterpret_cast<const guchar*>(head.data()), head.size(), nullptr));
  return type ? std::string(type.get()) : std::string();
}

bool is_program_content_type(const std::string& content_type) {
  for (const char* program : kProgramContentTypes) {
    // The order of the arguments matters: it asks whether the file's type derives from the program
    // type. Shell scripts derive from text/plain, so the reverse question would refuse ordinary
    // text files.
    if (g_content_type_is_a(content_type.c_str(), program)) return true;
  }
  return false;
}

}  // namespace tarvo::platform
