// Feeds arbitrary bytes to the HTTP client's handling of a response head:
// each line is split into a header field as libcurl hands it over, every
// Set-Cookie value goes into a cookie jar, and the jar's Cookie header is
// rendered for the same site afterwards.

#include "common/text/ascii.hpp"
#include "common/url/http_header_line.hpp"
#include "common/url/url.hpp"
#include "http-client/cookies/cookie_jar.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto url = tarvo::common::Url::parse("https://chat.example.test/v1/responses");
  if (!url) return 0;
  tarvo::http_client::CookieJar jar;
  std::string_view head(reinterpret_cast<const char*>(data), size);
  while (!head.empty()) {
    const std::size_t end = head.find('\n');
    const std::string_view line = head.substr(0, end == std::string_view::npos ? head.size() : end + 1);
    head.remove_prefix(line.size());
    const auto field = tarvo::common::split_header_line(line);
    if (field && tarvo::common::ascii_iequals(field->name, "set-cookie")) jar.store(field->value, *url);
  }
  (void)jar.render(*url);
  return 0;
}
