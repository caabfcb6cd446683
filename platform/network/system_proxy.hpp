#pragma once

// The current user's proxy settings as the desktop keeps them: a manual
// list with its bypass hosts, an automatic-configuration script, or
// automatic detection. On Linux these are the GNOME desktop's settings
// (org.gnome.system.proxy).

#include <tl/expected.hpp>

#include <optional>
#include <string>

namespace tarvo::platform {

struct DesktopProxySettings {
  bool auto_detect = false;
  std::optional<std::string> auto_config_url;
  // "http=H:P;https=H:P;socks=H:P": the manual proxies the desktop names.
  std::optional<std::string> proxy;
  // The hosts that go direct, ';'-separated; "a/n" tokens are address ranges.
  std::optional<std::string> proxy_bypass;
};

enum class DesktopProxyFailure {
  NotFound,  // the user (or this desktop) keeps no proxy settings
  Other,
};

tl::expected<DesktopProxySettings, DesktopProxyFailure> current_user_proxy_settings();

}  // namespace tarvo::platform
