#pragma once

// A plain in-memory cookie jar: host-only and domain cookies, default and
// given paths, Max-Age and Expires, Secure. It keeps what any well-formed
// Set-Cookie value says; the shared jar puts its filters around it.

#include "common/url/url.hpp"

#include <chrono>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::http_client {

class CookieJar {
 public:
  using Clock = std::chrono::system_clock;

  void store(std::string_view set_cookie_value, const common::Url& url);
  // "a=1; b=2" for the URL, longest paths first; none when nothing matches.
  std::optional<std::string> render(const common::Url& url) const;

 private:
  struct Cookie {
    std::string name;
    std::string value;
    std::string domain;  // lower case, no leading dot
    bool host_only = true;
    std::string path;
    std::optional<Clock::time_point> expiry;
    bool secure = false;
  };

  mutable std::shared_mutex mutex_;
  std::vector<Cookie> cookies_;
};

}  // namespace tarvo::http_client
