#pragma once

// Reads PEM text as the sequence of its sections ("-----BEGIN X-----" ...
// "-----END X-----"), in text order, with their labels and decoded bytes.
// Text outside sections is ignored; a broken section is an error.

#include <tl/expected.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::http_client {

struct PemSection {
  std::string label;  // "CERTIFICATE", "PRIVATE KEY", ...
  std::vector<std::uint8_t> bytes;
};

// One section or the reader's error for it. The texts: "missing section end
// marker: " and the expected end line quoted, "illegal section start: " and
// the offending line quoted, "base64 decode error: " and the decoder's text.
using PemItem = tl::expected<PemSection, std::string>;

// Every section of `text`; reading goes on after a broken one.
std::vector<PemItem> read_pem_items(std::string_view text);

}  // namespace tarvo::http_client
