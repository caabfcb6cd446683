#pragma once

// Which of the shell's plugin commands ("plugin:window|hide") the pages of
// the program's windows may run. The program's own commands are not covered:
// every window may invoke every one of them.
//
// The list is resolved once from the shell plugins' permission manifests and
// the one grant of the program's windows; a command granted through two
// permissions keeps two identical entries, which changes nothing about
// whether it runs.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::desktop {

// Where the invoking page comes from: one of the program's own embedded pages
// (local) or anything else (remote). Nothing is granted to remote pages.
enum class ExecutionContext { local, remote };

struct AllowedCommandEntry {
  ExecutionContext context = ExecutionContext::local;
  // Glob patterns over the whole window label; "*" matches any run of
  // characters, the empty one included.
  std::vector<std::string> windows{};
  std::vector<std::string> webviews{};
  bool operator==(const AllowedCommandEntry&) const = default;
};

using CommandEntries = std::map<std::string, std::vector<AllowedCommandEntry>, std::less<>>;

// A permission grants or refuses single commands of its plugin.
struct Permission {
  std::string identifier{};
  std::vector<std::string> allow{};
  std::vector<std::string> deny{};
};

// One plugin's permissions. Entries of the default set name a permission of
// this manifest ("allow-open") or, with a colon, a permission of another
// manifest ("core:window:default").
struct PermissionManifest {
  std::vector<std::string> default_set{};
  std::map<std::string, Permission, std::less<>> permissions{};
};

// The 13 manifests, by name ("core", "core:window", "dialog", ...).
using PermissionManifests = std::map<std::string, PermissionManifest, std::less<>>;

struct AccessList {
  // Ordered by the full command name; looked up by exact name.
  CommandEntries allowed_commands{};
  CommandEntries denied_commands{};
  // The program's own commands are outside the list.
  bool app_commands = false;

  // Whether a page of the window `window_label` may run `command`: an
  // allowed entry of its context matches the label and no denied entry does.
  bool is_allowed(std::string_view command, std::string_view window_label,
                  ExecutionContext context = ExecutionContext::local) const;
};

// Matches `pattern` against the whole of `label`.
bool window_pattern_matches(std::string_view pattern, std::string_view label);

PermissionManifests permission_manifests();

// The list of the program's windows "main", "spotlight", "cua-pip" and
// "memory-qa-*": the default sets of the core plugins and of the dialog
// plugin, and showing, hiding, closing and focusing a window.
AccessList build_access_list();

}  // namespace tarvo::desktop
