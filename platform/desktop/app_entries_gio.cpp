#include "platform/desktop/app_entries.hpp"

#include "platform/session/program_path.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

bool is_terminal_emulator(GDesktopAppInfo* info) {
  const char* categories = g_desktop_app_info_get_categories(info);
  if (categories == nullptr) return false;
  std::string_view rest(categories);
  while (!rest.empty()) {
    const std::size_t end = rest.find(';');
    if (rest.substr(0, end) == "TerminalEmulator") return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

bool runs_outside_a_terminal(GDesktopAppInfo* info) { return !g_desktop_app_info_get_boolean(info, "Terminal"); }

// The programs of the entries, each into the lists whose test accepts it.
template <class... Lists>
void entry_programs(Lists&... lists) {
  GList* all = g_app_info_get_all();
  for (GList* item = all; item != nullptr; item = item->next) {
    auto* info = G_APP_INFO(item->data);
    if (!G_IS_DESKTOP_APP_INFO(info)) continue;
    auto* entry = G_DESKTOP_APP_INFO(info);
    std::optional<std::optional<std::filesystem::path>> program;
    const auto add = [&](auto& list) {
      if (!list.first(entry)) return;
      if (!program) program = exec_program(g_app_info_get_commandline(info));
      if (*program) list.second.push_back(**program);
    };
    (add(lists), ...);
  }
  g_list_free_full(all, g_object_unref);
}

using Programs = std::vector<std::filesystem::path>;
using EntryTest = bool (*)(GDesktopAppInfo*);

}  // namespace

std::vector<std::filesystem::path> desktop_entry_executables() {
  std::pair<EntryTest, Programs> executables{runs_outside_a_terminal, {}};
  entry_programs(executables);
  return std::move(executables.second);
}

std::vector<std::filesystem::path> terminal_emulator_programs() {
  std::pair<EntryTest, Programs> terminals{is_terminal_emulator, {}};
  entry_programs(terminals);
  return std::move(terminals.second);
}

DesktopEntryPrograms desktop_entry_programs() {
  std::pair<EntryTest, Programs> executables{runs_outside_a_terminal, {}};
  std::pair<EntryTest, Programs> terminals{is_terminal_emulator, {}};
  entry_programs(executables, terminals);
  return {.executables = std::move(executables.second), .terminal_emulators = std::move(terminals.second)};
}

}  // namespace tarvo::platform
