/*
 * Holds the shell's fixed settings as constants and turns them into the records the shell starts
 * from. build_shell_context collects the windows, policy, icons, updater settings and identity
 * into one ShellContext and adds the access list and the embedded files. web_shell_options then
 * derives the toolkit's options from that context, with callbacks that go back to it for page
 * requests and command checks. The context therefore has to be in its final place before the
 * options are made.
 */
#include "desktop/shell/shell_context.hpp"

#include "desktop/startup/build_info.hpp"
#include "desktop/update/updater.hpp"
#include "desktop/windows/windows.hpp"

#include <stdexcept>
#include <utility>

namespace tarvo::desktop {
namespace {

// Has to stay a text that common::Url::parse accepts, or build_shell_context throws at start.
constexpr std::string_view kDevelopmentUrl = "http://127.0.0.1:1420";
constexpr std::string_view kFrontendDist = "../dist";
constexpr std::string_view kPackageName = "tarvo-desktop";
constexpr std::string_view kPackageDescription =
    "The desktop shell that wraps the Tarvo assistant's core in a native window.";

// One directive per entry, without a separator, since content_security_policy adds it. Scripts
// have no directive of their own and fall back to default-src, so inline scripts are refused while
// inline styles are allowed.
constexpr std::string_view kPolicyDirectives[] = {
    "default-src 'self'",
    "style-src 'self' 'unsafe-inline'",
    "img-src 'self' data: asset:",
    "connect-src 'self' ipc:",
};

constexpr std::string_view kBundleIcons[] = {
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
    "icons/icon.png",  "icons/icon.icns",   "icons/icon.ico",
};

}  // namespace

// A field left out here keeps the default of WindowDefinition. No entry sets `create` or
// `visible`, so the three windows are made at start and stay hidden. Designated initializers must
// follow the order in which the struct declares its fields.
std::vector<WindowDefinition> window_definitions() {
  // The windows share index.html, and the query is what tells the spotlight and the activity panel
  // apart. The spotlight leaves load_when_shown at false, so its page is loaded at start, unlike
  // the other two.
  return {
      WindowDefinition{
          .label = std::string(kMainWindow),
          .url = "index.html",
          .title = "Tarvo",
          .width = 1100,
          .height = 720,
          .min_width = 840,
          .min_height = 540,
          // Opened from the tray or the spotlight: until then its page, the
          // largest of the three, would only hold memory at rest. It reads
          // the program's state as it starts; the tab it is opened on is
          // held for it (web_shell.hpp).
          .load_when_shown = true,
      },
      WindowDefinition{
          .label = std::string(kSpotlightWindow),
          .url = "index.html?window=spotlight",
          .title = "Tarvo Spotlight",
          .width = 720,
          .height = 760,
          .center = true,
          .resizable = false,
          .decorations = false,
          .transparent = true,
          .shadow = false,
          .always_on_top = true,
          .skip_taskbar = true,
          .focus = false,
      },
      WindowDefinition{
          .label = std::string(kActivityPanelWindow),
          .url = "index.html?window=cua-pip",
          .title = "Tarvo Activity",
          .width = 390,
          .height = 480,
          .min_width = 340,
          .min_height = 360,
          .decorations = false,
          .transparent = true,
          .shadow = false,
          .always_on_top = true,
          .skip_taskbar = true,
          .focus = false,
          .focusable = false,
          .visible_on_all_workspaces = true,
          .content_protected = true,
          // Shown only for computer use and browser tasks: its page, some
          // megabytes at rest, starts with the first of them.
          .load_when_shown = true,
      },
  };
}

// Copies field by field, so a field added to WindowDefinition has no effect on the window until it
// is copied here as well.
platform::WindowConfig to_window_config(const WindowDefinition& definition) {
  return platform::WindowConfig{
      .label = definition.label,
      .url = definition.url,
      .title = definition.title,
      .width = definition.width,
      .height = definition.height,
      .min_width = definition.min_width,
      .min_height = definition.min_height,
      .center = definition.center,
      .decorations = definition.decorations,
      .resizable = definition.resizable,
      .transparent = definition.transparent,
      .always_on_top = definition.always_on_top,
      .visible_on_all_workspaces = definition.visible_on_all_workspaces,
      .content_protected = definition.content_protected,
      .skip_taskbar = definition.skip_taskbar,
      .shadow = definition.shadow,
      .focusable = definition.focusable,
      .focus = definition.focus,
      .visible = definition.visible,
      .load_when_shown = definition.load_when_shown,
  };
}

std::string content_security_policy() {
  std::string policy;
  for (const auto directive : kPolicyDirectives) {
    // The separator goes before each directive except the first, so the text neither starts nor
    // ends with "; ".
    if (!policy.empty()) policy += "; ";
    policy += directive;
  }
  return policy;
}

nlohmann::ordered_json updater_settings() {
  // The same feed and key the updater itself is built with.
  const UpdaterConfig updater = builtin_updater_config();
  // An ordered object keeps the keys in the order they are set below.
  nlohmann::ordered_json settings = nlohmann::ordered_json::object();
  // The feed is a single address, but the setting is a list, so it becomes an array of one
  // element.
  settings["endpoints"] = nlohmann::ordered_json::array({updater.endpoint});
  settings["pubkey"] = updater.pubkey;
  settings["requireSignedVersion"] = updater.require_signed_version;
  // The doubled braces matter: a list of pairs that start with a string becomes an object, here
  // {"installMode": "passive"}.
  settings["windows"] = nlohmann::ordered_json{{"installMode", "passive"}};
  return settings;
}

const nlohmann::ordered_json* ShellContext::plugin_settings(std::string_view plugin) const {
  // The map's transparent comparison lets find take the string_view without building a
  // std::string. The pointer returned below leads into this context and is valid only as long as
  // its entry is.
  const auto found = config.plugins.find(plugin);
  return found == config.plugins.end() ? nullptr : &found->second;
}

platform::WebResponse ShellContext::answer_request(std::string_view path) const {
  return embedded_files.answer_request(path, config.content_security_policy);
}

ShellContext build_shell_context(EmbeddedFiles files) {
  ShellConfig config;
  config.product_name = std::string(kProductName);
  config.version = std::string(kVersion);
  config.identifier = std::string(kIdentifier);
  config.windows = window_definitions();
  config.content_security_policy = content_security_policy();
  config.frontend_dist = std::string(kFrontendDist);
  config.bundle_icons.assign(std::begin(kBundleIcons), std::end(kBundleIcons));

  // Both texts are fixed and valid; a failure is a broken build.
  auto development_url = common::Url::parse(kDevelopmentUrl);
  auto version = parse_semantic_version(kVersion);
  // Both results are checked before either is dereferenced below.
  if (!development_url || !version) throw std::logic_error("built-in configuration does not parse");
  config.development_url = std::move(*development_url);
  config.plugins.emplace(std::string(kUpdaterPlugin), updater_settings());

  PackageIdentity package{
      .name = std::string(kProductName),
      .version = std::move(*version),
      .authors = std::string(kProductName),
      .description = std::string(kPackageDescription),
      .package_name = std::string(kPackageName),
  };
  // The local records and `files` are moved into the result, so they must not be read after this
  // point.
  return ShellContext{
      .config = std::move(config),
      .package = std::move(package),
      .access_list = build_access_list(),
      .embedded_files = std::move(files),
  };
}

platform::WebShellOptions web_shell_options(const ShellContext& context) {
  platform::WebShellOptions options;
  for (const auto& definition : context.config.windows) {
    // Definitions with `create` off are left to the program's code. With the built-in ones this
    // yields three windows, in the order of window_definitions.
    if (definition.create) options.windows.push_back(to_window_config(definition));
  }
  // Both callbacks hold a reference, which spares a second copy of the embedded files. Moving the
  // context afterwards would break them just as destroying it would.
  options.serve = [&context](std::string_view path) { return context.answer_request(path); };
  options.allow_shell_command = [&context](std::string_view command, std::string_view label) {
    return context.access_list.is_allowed(command, label);
  };
  options.product_name = context.config.product_name;
  options.version = context.config.version;
  options.identifier = context.config.identifier;
  return options;
}

}  // namespace tarvo::desktop
