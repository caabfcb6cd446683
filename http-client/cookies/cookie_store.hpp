#pragma once

// What a transport client asks of a cookie store: keep the Set-Cookie values
// of a response to a URL, and give the Cookie header for a request to a URL.
// The store decides what it keeps and sends; a client without one keeps and
// sends nothing.

#include "common/url/url.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tarvo::http_client {

struct CookieHeader {
  std::string value;
  bool sensitive = false;
  friend bool operator==(const CookieHeader&, const CookieHeader&) = default;
};

class CookieStore {
 public:
  virtual ~CookieStore() = default;
  virtual void store(const std::vector<std::string>& set_cookie_values, const common::Url& url) const = 0;
  virtual std::optional<CookieHeader> read(const common::Url& url) const = 0;
};

}  // namespace tarvo::http_client
