/*
 * Turns the settings screen's browser requests into ordered steps over the shell and the browser
 * bridge. The registered handlers pass their work to run_blocking, except that the tray is
 * relabelled before the blocking part starts. Setting the default, installing the host and opening
 * the setup page all finish in status_result, so they answer with the same record as a plain
 * status query.
 */
#include "desktop/commands/browser/browser_commands.hpp"

#include "browser/bridge/preferred_browser.hpp"
#include "desktop/commands/browser/browser_args.hpp"
#include "desktop/operations/browser_bridge.hpp"
#include "desktop/startup/setup_step.hpp"
#include "desktop/windows/tray_menu.hpp"
#include "platform/shell/shell.hpp"

#include <string>
#include <utility>

namespace tarvo::desktop {
namespace {

// Runs discovery anew on each call. Callers run it last, after their writes, so a discovery
// failure is reported as the command's error although those writes remain.
CommandResult status_result(platform::Shell& shell) {
  auto status = discover_browsers(shell);
  if (!status) return tl::unexpected(std::move(status).error());
  return ordered_result(serialize_browser_status(*status));
}

CommandResult install_native_host(platform::Shell& shell) {
  if (auto registered = register_browser_extension(shell); !registered) return tl::unexpected(registered.error());
  // Reached only once registration has succeeded, so a failed registration writes no install
  // record.
  if (auto recorded = write_chrome_extension_install_record(browser_extension_folder(shell)); !recorded) return tl::unexpected(recorded.error());
  return status_result(shell);
}

}  // namespace

CommandResult browser_set_default(platform::Shell& shell, std::string_view preference) {
  if (auto stored = browser::set_preferred_browser(preference); !stored) {
    return tl::unexpected(stored.error().message());
  }
  return status_result(shell);
}

CommandResult browser_set_preferences(platform::Shell& shell, std::string_view locale, std::string_view theme,
                                      const nlohmann::json& palette) {
  if (auto relabelled = build_tray_menu(shell, locale); !relabelled) return tl::unexpected(relabelled.error());
  // The views are turned into owned strings because the task may run after the text behind them is
  // gone.
  return run_blocking([locale = std::string(locale), theme = std::string(theme), palette]() -> CommandResult {
    // The deadline is taken inside the task, so time spent queued does not use up the two seconds.
    auto connection = select_browser_connection("default", std::chrono::steady_clock::now() + kBrowserPreferencesWait);
    if (!connection) return false;
    if (auto sent = send_browser_preferences(*connection, locale, theme, palette); !sent) {
      return tl::unexpected(sent.error());
    }
    return true;
  });
}

CommandResult browser_open_extension_setup(platform::Shell& shell, browser::BrowserKind kind) {
  // Checked before registration, so a browser that is not installed leaves nothing changed.
  if (!browser::find_browser_executable(kind)) return tl::unexpected(std::string(kSelectedBrowserNotInstalled));
  if (auto registered = register_browser_extension(shell); !registered) return tl::unexpected(registered.error());
  // The install record is for Chrome alone; Edge goes from registration straight to its store
  // page.
  if (kind == browser::BrowserKind::chrome) {
    if (auto recorded = write_chrome_extension_install_record(browser_extension_folder(shell)); !recorded) return tl::unexpected(recorded.error());
  }
  if (auto opened = open_extension_store_page(kind); !opened) {
    return tl::unexpected(opened.error());
  }
  return status_result(shell);
}

void register_browser_commands(CommandBodies& bodies) {
  bodies.add<NoArgs>("browser_status", [](CommandContext& context) -> CommandResult {
    return run_blocking([&shell = context.shell] { return status_result(shell); });
  });
  bodies.add<BrowserSetDefaultArgs>(
      "browser_set_default", [](CommandContext& context, const BrowserSetDefaultArgs& args) -> CommandResult {
        // The preference is copied into the task, but the shell is held by reference and must
        // outlive it.
        return run_blocking(
            [&shell = context.shell, preference = args.browser] { return browser_set_default(shell, preference); });
      });
  bodies.add<BrowserSetPreferencesArgs>(
      "browser_set_preferences", [](CommandContext& context, const BrowserSetPreferencesArgs& args) -> CommandResult {
        return browser_set_preferences(context.shell, args.locale, args.theme, args.palette);
      });
  bodies.add<NoArgs>("browser_install_native_host", [](CommandContext& context) -> CommandResult {
    return run_blocking([&shell = context.shell] { return install_native_host(shell); });
  });
  // The front end names the browser; without one, Chrome.
  bodies.add<BrowserOpenExtensionSetupArgs>(
      "browser_open_extension_setup",
      [](CommandContext& context, const BrowserOpenExtensionSetupArgs& args) -> CommandResult {
        const auto& choice = args.browser;
        // Only the text "edge" selects Edge: an absent choice and "chrome" both give Chrome.
        const auto kind = choice && choice->text == "edge" ? browser::BrowserKind::edge : browser::BrowserKind::chrome;
        return run_blocking([&shell = context.shell, kind] { return browser_open_extension_setup(shell, kind); });
      });
}

}  // namespace tarvo::desktop
