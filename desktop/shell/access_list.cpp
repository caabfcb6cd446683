/*
 * Turns the grant of the program's windows into a table of plugin commands and answers from it
 * whether a window's page may run one. build_access_list passes each identifier of kGrant to the
 * Resolver, which looks it up in the manifests, expands default sets recursively and files entries
 * under "plugin:<plugin>|<command>". is_allowed then searches by that key and matches the window
 * label against the entry's patterns. A name in the grant that the manifests lack throws
 * std::logic_error while the list is built.
 */
#include "desktop/shell/access_list.hpp"

#include <initializer_list>
#include <stdexcept>
#include <utility>

namespace tarvo::desktop {
namespace {

constexpr std::string_view kDefaultSet = "default";

// The windows of the one grant: the three made at start and the memory-Q&A
// windows opened later ("memory-qa-1", ...).
const std::vector<std::string>& granted_windows() {
  static const std::vector<std::string> windows{"cua-pip", "main", "memory-qa-*", "spotlight"};
  return windows;
}

// What the program's windows are granted, as permission identifiers. The
// event and window default sets are named on their own besides "core:default",
// and opening a file dialog besides "dialog:default".
constexpr std::string_view kGrant[] = {
    "core:default",
    "core:event:default",
    "core:window:default",
    "core:window:allow-show",
    "core:window:allow-hide",
    "core:window:allow-close",
    "core:window:allow-set-focus",
    "dialog:default",
    "dialog:allow-open",
};

// Identifiers are spelled with hyphens, commands with underscores: "allow-" and "set_focus" give
// "allow-set-focus". The permission itself keeps the original spelling, so the key to look up is
// "plugin:window|set_focus".
std::string permission_name(std::string_view prefix, std::string_view command) {
  std::string name(prefix);
  for (const char c : command) name.push_back(c == '_' ? '-' : c);
  return name;
}

// A manifest whose permissions are "allow-<command>" and "deny-<command>"
// for each command; the default set allows `defaults`.
PermissionManifest manifest(std::initializer_list<std::string_view> defaults,
                            std::initializer_list<std::string_view> others = {}) {
  PermissionManifest result;
  auto add = [&](std::string_view command) {
    for (const bool allow : {true, false}) {
      Permission permission{.identifier = permission_name(allow ? "allow-" : "deny-", command)};
      (allow ? permission.allow : permission.deny).emplace_back(command);
      // The map's pair builds its key before its value, so the identifier is copied before the
      // permission is moved from.
      result.permissions.emplace(permission.identifier, std::move(permission));
    }
  };
  for (const auto command : defaults) {
    add(command);
    // Only the allowing half enters the default set. Commands in `others` get permissions too, but
    // these take effect only when granted by name, as kGrant does for "core:window:allow-show".
    result.default_set.push_back(permission_name("allow-", command));
  }
  for (const auto command : others) add(command);
  return result;
}

PermissionManifest dialog_manifest() {
  PermissionManifest result = manifest({"message", "save", "open"});
  // Asking and confirming are message boxes with other buttons.
  for (const std::string_view kind : {"ask", "confirm"}) {
    // These permissions have names of their own but act on the command "message": granting
    // "dialog:allow-ask" would file an entry under "plugin:dialog|message", and there is no
    // "plugin:dialog|ask".
    const std::string allow = permission_name("allow-", kind);
    const std::string deny = permission_name("deny-", kind);
    result.permissions.emplace(allow, Permission{.identifier = allow, .allow = {"message"}});
    result.permissions.emplace(deny, Permission{.identifier = deny, .deny = {"message"}});
  }
  return result;
}

// "core:window" -> "window", "dialog" -> "dialog".
std::string_view plugin_of(std::string_view manifest_name) {
  constexpr std::string_view kCorePrefix = "core:";
  return manifest_name.starts_with(kCorePrefix) ? manifest_name.substr(kCorePrefix.size()) : manifest_name;
}

// Holds the manifests by reference, so they must outlive it; build_access_list declares them first
// for that reason.
class Resolver {
 public:
  explicit Resolver(const PermissionManifests& manifests) : manifests_(manifests) {}

  // Adds what the permission `identifier` ("core:window:allow-show",
  // "core:default") allows and denies, one entry per command per permission.
  void grant(std::string_view identifier, const AllowedCommandEntry& entry, AccessList& list) const {
    // The last colon separates the two parts because a manifest name can contain one itself:
    // "core:window:allow-show" splits into "core:window" and "allow-show", "core:default" into
    // "core" and "default".
    const size_t colon = identifier.rfind(':');
    if (colon == std::string_view::npos) throw std::logic_error("unqualified permission");
    const std::string_view manifest_name = identifier.substr(0, colon);
    const std::string_view permission_id = identifier.substr(colon + 1);
    const auto manifest = manifests_.find(manifest_name);
    if (manifest == manifests_.end()) throw std::logic_error("unknown permission manifest");
    if (permission_id == kDefaultSet) {
      for (const auto& member : manifest->second.default_set) {
        // A member with a colon is already complete, as "core:window:default" in the set of
        // "core"; one without belongs to this manifest, so "allow-title" becomes
        // "core:window:allow-title". The recursion ends because no default set leads back to
        // itself, a rule that new manifests must keep.
        if (member.find(':') != std::string::npos) {
          grant(member, entry, list);
        } else {
          grant(std::string(manifest_name) + ":" + member, entry, list);
        }
      }
      return;
    }
    const auto permission = manifest->second.permissions.find(permission_id);
    if (permission == manifest->second.permissions.end()) throw std::logic_error("unknown permission");
    const std::string prefix = "plugin:" + std::string(plugin_of(manifest_name)) + "|";
    // Each grant appends a copy without looking for an earlier one. "plugin:event|listen" ends up
    // with two entries, through "core:default" and "core:event:default", while
    // "plugin:window|show" has one.
    for (const auto& command : permission->second.allow) list.allowed_commands[prefix + command].push_back(entry);
    for (const auto& command : permission->second.deny) list.denied_commands[prefix + command].push_back(entry);
  }

 private:
  const PermissionManifests& manifests_;
};

// An unlisted command matches nothing, which means refusal when the allowed entries are searched
// and no objection when the denied ones are. One matching pattern in one entry of the right
// context is enough.
bool any_entry_matches(const CommandEntries& entries, std::string_view command, std::string_view label,
                       ExecutionContext context) {
  const auto found = entries.find(command);
  if (found == entries.end()) return false;
  for (const auto& entry : found->second) {
    if (entry.context != context) continue;
    for (const auto& pattern : entry.windows) {
      if (window_pattern_matches(pattern, label)) return true;
    }
  }
  return false;
}

}  // namespace

bool window_pattern_matches(std::string_view pattern, std::string_view label) {
  // Greedy glob with backtracking to the last "*": linear in practice for
  // the short labels and patterns here.
  size_t p = 0;
  // `l` and `p` are the next positions in label and pattern. `star` is the last "*" passed, and
  // `resume` is where the label text after that star's run begins.
  size_t l = 0;
  size_t star = std::string_view::npos;
  size_t resume = 0;
  while (l < label.size()) {
    // The star is tested before the literal comparison, otherwise a "*" in the label would use it
    // up as an ordinary character.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star takes one more character and the rest of the pattern is tried
      // again. With "memory-qa-*" and "memory-qa-12", `resume` goes from 10 to 11 to 12, where the
      // label ends and the match succeeds.
      p = star + 1;
      l = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Pattern left over after trailing stars means the label was too short: "memory-q" fails against
  // "memory-qa-*", while "memory-qa-" matches with an empty run.
  return p == pattern.size();
}

// A denial outranks any number of allowances, whatever the order in which they were granted. A
// command in neither table is refused.
bool AccessList::is_allowed(std::string_view command, std::string_view window_label, ExecutionContext context) const {
  return any_entry_matches(allowed_commands, command, window_label, context) &&
         !any_entry_matches(denied_commands, command, window_label, context);
}

PermissionManifests permission_manifests() {
  PermissionManifests manifests;
  // "core" has no permissions of its own; its default set only points to those of the other core
  // manifests.
  manifests["core"].default_set = {"core:path:default",      "core:event:default", "core:window:default",
                                   "core:webview:default",   "core:app:default",   "core:image:default",
                                   "core:resources:default", "core:menu:default",  "core:tray:default"};
  manifests["core:app"] = manifest({"version", "name", "shell_version", "identifier", "bundle_type",
                                    "supports_multiple_windows", "register_listener", "remove_listener"});
  manifests["core:event"] = manifest({"listen", "unlisten", "emit", "emit_to"});
  manifests["core:image"] = manifest({"new", "from_bytes", "from_path", "rgba", "size"});
  manifests["core:menu"] = manifest({"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get",
                                     "popup", "create_default", "set_as_app_menu", "set_as_window_menu", "text",
                                     "set_text", "is_enabled", "set_enabled", "set_accelerator",
                                     "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked",
                                     "set_checked", "set_icon"});
  manifests["core:path"] =
      manifest({"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"});
  manifests["core:resources"] = manifest({"close"});
  manifests["core:tray"] = manifest({"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip",
                                     "set_title", "set_visible", "set_temp_dir_path", "set_icon_as_template",
                                     "set_icon_with_as_template", "set_show_menu_on_left_click"});
  manifests["core:webview"] =
      manifest({"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"});
  // The default set only reads; changes to a window's visibility, size,
  // position or stacking are permissions of their own.
  manifests["core:window"] = manifest(
      {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
       "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
       "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title", "current_monitor",
       "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position", "theme", "is_always_on_top",
       "activity_name", "scene_identifier", "internal_toggle_maximize"},
      {"show", "hide", "close", "set_focus", "set_size", "set_always_on_top", "start_dragging"});
  manifests["dialog"] = dialog_manifest();
  // The empty manifest makes "global-shortcut:default" a valid name that adds nothing, whereas any
  // other permission of it would throw.
  manifests["global-shortcut"] = PermissionManifest{};
  // Being described here grants nothing: kGrant names no updater permission, so is_allowed refuses
  // these commands.
  manifests["updater"] = manifest({"check", "download", "install", "download_and_install"});
  return manifests;
}

AccessList build_access_list() {
  const PermissionManifests manifests = permission_manifests();
  // This one entry is copied to each granted command. Its context is local, so a query for a
  // remote page finds no match.
  const AllowedCommandEntry entry{.context = ExecutionContext::local, .windows = granted_windows()};
  AccessList list;
  const Resolver resolver(manifests);
  for (const auto permission : kGrant) resolver.grant(permission, entry, list);
  return list;
}

}  // namespace tarvo::desktop
