/*
 * Accepts a URL only if it parses; the host is tested for presence before its text is read.
 */
#include "assistant/answer/plain_https_url.hpp"

#include "common/url/url.hpp"

namespace tarvo::assistant {

bool is_plain_https_url(std::string_view text) {
  const auto url = common::Url::parse(text);
  return url && url->scheme() == "https" && url->host() && !url->host()->empty() && url->username().empty() &&
         url->password().empty();
}

}  // namespace tarvo::assistant
