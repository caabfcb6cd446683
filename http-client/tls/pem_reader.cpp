/*
 * Scans the text line by line in two states, outside or inside a section. Inside, trimmed lines
 * are joined into a base64 body until the end line with the same label, which decodes it into an
 * item. Errors go into the same vector, so the caller chooses between skipping them and stopping.
 */
#include "http-client/tls/pem_reader.hpp"

#include "common/text/base64.hpp"
#include "common/text/quoted_text.hpp"

namespace tarvo::http_client {
namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kDashes = "-----";

std::string_view trim_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}

// The label of a begin line, or empty when the line is none.
std::string_view begin_label(std::string_view line) {
  // "-----BEGIN -----" gives an empty label and so is not taken as a begin line.
  if (!line.starts_with(kBegin) || !line.ends_with(kDashes) || line.size() < kBegin.size() + kDashes.size()) return {};
  return line.substr(kBegin.size(), line.size() - kBegin.size() - kDashes.size());
}

}  // namespace

std::vector<PemItem> read_pem_items(std::string_view text) {
  std::vector<PemItem> items;
  std::string label;
  std::string body;
  bool inside = false;
  std::size_t at = 0;
  // The `<=` lets `at` equal the size once: "a" followed by a newline gives the line "a" and then
  // an empty one, after which `at` is past the end.
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trim_line(text.substr(at, end - at));
    at = end + 1;
    if (!inside) {
      const std::string_view found = begin_label(line);
      if (!found.empty()) {
        inside = true;
        label = std::string(found);
        body.clear();
      }
      continue;
    }
    const std::string end_line = "-----END " + label + "-----";
    if (line == end_line) {
      inside = false;
      auto bytes = common::base64_decode(body);
      if (!bytes) {
        items.push_back(tl::unexpected("base64 decode error: " + bytes.error()));
      } else {
        items.push_back(PemSection{label, std::move(*bytes)});
      }
      continue;
    }
    // An end line with another label also lands here. When the offending line is itself a begin
    // line, a new section starts from it, so a missing end line costs only the section it belongs
    // to.
    if (line.starts_with("-----")) {
      items.push_back(tl::unexpected("illegal section start: " + common::quoted_text(line)));
      inside = false;
      const std::string_view found = begin_label(line);
      if (!found.empty()) {
        inside = true;
        label = std::string(found);
        body.clear();
      }
      continue;
    }
    body += line;
  }
  if (inside) items.push_back(tl::unexpected("missing section end marker: " + common::quoted_text("-----END " + label + "-----")));
  return items;
}

}  // namespace tarvo::http_client
