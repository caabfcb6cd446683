#include "desktop/operations/browser_bridge.hpp"

namespace tarvo::desktop {
namespace {

tl::unexpected<std::string> not_available() { return tl::unexpected(std::string(kBrowserIntegrationNotAvailable)); }

}  // namespace

tl::expected<BrowserStatus, std::string> discover_browsers(platform::Shell&) { return not_available(); }

tl::expected<void, std::string> open_extension_store_page(browser::BrowserKind) { return not_available(); }

std::optional<BrowserConnection> select_browser_connection(std::string_view, std::chrono::steady_clock::time_point) {
  return std::nullopt;
}

tl::expected<void, std::string> send_browser_preferences(const BrowserConnection&, std::string_view,
                                                         std::string_view, const nlohmann::json&) {
  return not_available();
}

}  // namespace tarvo::desktop
