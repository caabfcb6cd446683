#pragma once

// Path URI fixtures written as the URIs they stand for, made the way every
// builder of the program ends (PathUri::from_parts), so that a test can also
// hold shapes only a join or a parent produces ("file:///C:").

#include "platform/files/path_uri.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::platform {

// "file://<host><path>", the host empty for none and the path "/" when the
// text has none.
inline PathUri uri(std::string_view text) {
  constexpr std::string_view kScheme = "file://";
  EXPECT_TRUE(text.starts_with(kScheme)) << text;
  text.remove_prefix(std::min(text.size(), kScheme.size()));
  const std::size_t slash = std::min(text.find('/'), text.size());
  const std::string_view host = text.substr(0, slash);
  const std::string_view path = text.substr(slash);
  return PathUri::from_parts(host.empty() ? std::nullopt : std::optional<std::string>(host),
                             path.empty() ? std::string("/") : std::string(path));
}

}  // namespace tarvo::platform
