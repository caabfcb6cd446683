#pragma once

// The desktop shell's built-in configuration: the program's identity, the
// three windows the shell makes at start (all hidden), the content-security
// policy of every page, the bundle icons and the self-updater's settings,
// together with the window grant of shell commands and the embedded front
// end. Nothing is read at run time; the context is built once at start and
// never changes.

#include "common/url/url.hpp"
#include "desktop/shell/access_list.hpp"
#include "desktop/shell/embedded_files.hpp"
#include "desktop/update/update_version.hpp"
#include "platform/shell/shell.hpp"
#include "platform/shell/web_shell.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::desktop {

inline constexpr std::string_view kProductName = "Tarvo";
inline constexpr std::string_view kIdentifier = "com.tarvo.desktop";
inline constexpr std::string_view kUpdaterPlugin = "updater";

// One configured window. Sizes and positions are logical pixels.
struct WindowDefinition {
  std::string label{};
  // The page of the embedded front end, relative to the program's origin.
  std::string url{};
  std::string title{};
  double width = 800;
  double height = 600;
  std::optional<double> min_width{};
  std::optional<double> min_height{};
  std::optional<double> max_width{};
  std::optional<double> max_height{};
  std::optional<double> x{};
  std::optional<double> y{};
  // Made by the shell at start rather than by the program's code.
  bool create = true;
  bool visible = false;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focus = true;  // focused when created
  bool focusable = true;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  // Dropped files reach the page as drag events with their paths.
  bool drag_drop_enabled = true;
  // The page loads on the window's first showing, not at start.
  bool load_when_shown = false;
};

struct ShellConfig {
  std::string product_name{};
  std::string version{};
  std::string identifier{};
  // The front end's development server; only development builds load it.
  common::Url development_url{};
  // The front end's build output, relative to the configuration; release
  // builds embed its files instead.
  std::string frontend_dist{};
  std::vector<WindowDefinition> windows{};
  std::string content_security_policy{};
  std::vector<std::string> bundle_icons{};
  // Plugin name -> its settings object.
  std::map<std::string, nlohmann::ordered_json, std::less<>> plugins{};
};

struct PackageIdentity {
  std::string name{};
  SemanticVersion version{};
  std::string authors{};
  std::string description{};
  std::string package_name{};
};

struct ShellContext {
  ShellConfig config;
  PackageIdentity package;
  AccessList access_list;
  EmbeddedFiles embedded_files;

  // The settings object of `plugin`, or null when it has none.
  const nlohmann::ordered_json* plugin_settings(std::string_view plugin) const;

  // A window's request for a page or file, under the configured policy.
  platform::WebResponse answer_request(std::string_view path) const;
};

// main, spotlight, cua-pip, in this order.
std::vector<WindowDefinition> window_definitions();

// How the shell makes a configured window.
platform::WindowConfig to_window_config(const WindowDefinition& definition);

// "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self'
// data: asset:; connect-src 'self' ipc:". The pages reach the program through
// the shell's script message handler, which has no HTTP origin to admit.
std::string content_security_policy();

// The `updater` settings: the feed, the update-signing key, signed versions
// required, and the passive installer mode.
nlohmann::ordered_json updater_settings();

// Builds every record from fixed data and takes ownership of `files`.
ShellContext build_shell_context(EmbeddedFiles files);

// What the toolkit shell is made from: the windows made at start, the
// embedded front end, the access list and the identity. `context` must
// outlive the shell.
platform::WebShellOptions web_shell_options(const ShellContext& context);

}  // namespace tarvo::desktop
