#include "platform/desktop/app_entries.hpp"

#include "platform/session/program_path.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <string>

namespace tarvo::platform {
namespace {

// The program of an Exec line: its first word once the line is split as a
// shell would (GLib's rules for desktop entries), never a field code.
std::optional<std::filesystem::path> exec_program(const char* commandline) {
  if (commandline == nullptr) return std::nullopt;
  gint argc = 0;
  gchar** argv = nullptr;
  if (!g_shell_parse_argv(commandline, &argc, &argv, nullptr)) return std::nullopt;
  std::optional<std::filesystem::path> program;
  if (argc > 0 && argv[0][0] != '%') {
    const std::string first = argv[0];
    if (first.front() == '/') {
      program = first;
    } else if (first.find('/') == std::string::npos) {
      program = find_program_on_path(first);
    }
  }
  g_strfreev(argv);
  return program;
}

}  // namespace

std::vector<std::filesystem::path> desktop_entry_executables() {
  std::vector<std::filesystem::path> programs;
  GList* all = g_app_info_get_all();
  for (GList* item = all; item != nullptr; item = item->next) {
    auto* info = G_APP_INFO(item->data);
    if (G_IS_DESKTOP_APP_INFO(info) && g_desktop_app_info_get_boolean(G_DESKTOP_APP_INFO(info), "Terminal")) continue;
    if (auto program = exec_program(g_app_info_get_commandline(info))) programs.push_back(std::move(*program));
  }
  g_list_free_full(all, g_object_unref);
  return programs;
}

}  // namespace tarvo::platform
