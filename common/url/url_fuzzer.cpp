// Feeds arbitrary text to Url::parse, alone, against a base and through the
// path and query edits: links are stored and sent on serialised, so that form
// must read back to the same parts, stay ASCII and keep url.hpp's host rules.

#include "common/url/url.hpp"

#include "common/url/percent_encoding.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

using tarvo::common::Url;

void require(bool ok) {
  if (!ok) std::abort();
}

bool printable_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) return false;
  }
  return true;
}

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool no_spaces(std::string_view text) { return text.find(' ') == std::string_view::npos; }

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void check(const Url& url) {
  const std::string text = url.serialize();
  require(printable_ascii(text));

  require(!url.scheme().empty() && url.scheme() == lower_ascii(url.scheme()) && no_spaces(url.scheme()));
  require(url.scheme().find(':') == std::string::npos);
  require(printable_ascii(url.username()) && no_spaces(url.username()));
  require(printable_ascii(url.password()) && no_spaces(url.password()));
  if (url.query()) require(printable_ascii(*url.query()) && no_spaces(*url.query()));
  if (url.fragment()) require(printable_ascii(*url.fragment()) && no_spaces(*url.fragment()));
  if (!url.has_opaque_path()) {
    for (const std::string& segment : url.path_segments()) {
      require(printable_ascii(segment) && no_spaces(segment) && segment.find('/') == std::string::npos);
      // Dot segments are resolved while parsing; one left over would be a
      // step on the next read.
      require(segment != "." && segment != "..");
    }
  }

  if (url.host()) {
    const std::string& host = *url.host();
    require(printable_ascii(host) && no_spaces(host));
    if (url.is_special()) {
      require(host == lower_ascii(host));
      require(host.find_first_of("/\\?#@:<>^|%") == std::string::npos || host.front() == '[');
      if (url.scheme() != "file") require(!host.empty());
    }
    if (!host.empty() && host.front() == '[') require(host.back() == ']');
  } else {
    require(!url.is_special());
    require(url.username().empty() && url.password().empty() && !url.port());
  }
  if (url.scheme() == "file") require(!url.port() && url.username().empty() && url.password().empty());
  if (url.port()) {
    require(url.host() && !url.host()->empty());
    require(url.port() != default_port(url.scheme()));
  }

  auto again = Url::parse(text);
  require(again.has_value());
  require(*again == url);
  require(again->serialize() == text);
}

// Path and query edits keep what they promise: one more segment that reads
// back as the bytes pushed, and a URL that still round-trips.
void check_edits(const Url& url, std::string_view text) {
  Url pushed = url;
  if (pushed.push_path_segment(text)) {
    require(pushed.path_segments().size() == url.path_segments().size() + 1);
    require(tarvo::common::percent_decode(pushed.path_segments().back()) == text);
    check(pushed);
  }
  Url queried = url;
  queried.append_query_pair(text, text);
  check(queried);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto url = Url::parse(input)) check(*url);
  for (std::string_view start : {"http://h/a", "file:///", "web+x:/", "web+x://h"}) {
    check_edits(*Url::parse(start), input);
  }

  // Text before the first line break is the page's URL, the rest a link on it.
  const size_t split = input.find('\n');
  if (split == std::string_view::npos) return 0;
  auto base = Url::parse(input.substr(0, split));
  if (!base) return 0;
  check(*base);
  if (auto joined = base->join(input.substr(split + 1))) check(*joined);
  check_edits(*base, input.substr(split + 1));
  return 0;
}
