// HTML markup to text in one pass: tags give spaces, the elements a reader
// never sees are passed over whole, references are looked up in the XHTML
// table.

#include "extract/markup/html_text.hpp"

#include "common/text/ascii.hpp"
#include "common/text/unicode.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <optional>

namespace tarvo::extract {
namespace {

struct NamedReference {
  std::string_view name;
  char32_t scalar;
};

constexpr NamedReference kNamedReferences[] = {
#include "extract/markup/html_entities.inc"
};

constexpr std::array<std::string_view, 3> kUnseenElements = {"head", "style", "script"};
// The longest XHTML name ("thetasym") and the longest numeric reference
// ("#x10FFFF", or a decimal with leading zeros) fit within this.
constexpr std::size_t kMaxReferenceBytes = 32;
constexpr char32_t kMaxScalar = 0x10FFFF;

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The element a tag opens, in lower case; empty for a closing tag, a
// comment or a declaration.
std::string opened_element(std::string_view tag) {
  std::size_t end = 0;
  while (end < tag.size() && (is_letter(tag[end]) || (end > 0 && tag[end] >= '0' && tag[end] <= '9'))) ++end;
  return common::ascii_lower(tag.substr(0, end));
}

// Where a tag `opening` ("</" or "<") `element` starts at or after `from`,
// any case; the end of the text when there is none.
std::size_t find_tag(std::string_view text, std::size_t from, std::string_view opening, std::string_view element) {
  for (std::size_t at = text.find(opening, from); at != std::string_view::npos; at = text.find(opening, at + 1)) {
    const std::size_t name = at + opening.size();
    const std::size_t after = name + element.size();
    if (after > text.size() || common::ascii_lower(text.substr(name, element.size())) != element) continue;
    // "</header>" does not close a "head".
    if (after < text.size() && (is_letter(text[after]) || (text[after] >= '0' && text[after] <= '9'))) continue;
    return at;
  }
  return text.size();
}

// The scalar a reference's body names ("amp", "#38", "#x26").
std::optional<char32_t> referenced_scalar(std::string_view body) {
  if (body.starts_with('#')) {
    body.remove_prefix(1);
    int base = 10;
    if (!body.empty() && (body.front() == 'x' || body.front() == 'X')) {
      body.remove_prefix(1);
      base = 16;
    }
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value, base);
    if (body.empty() || error != std::errc() || end != body.data() + body.size()) return std::nullopt;
    if (value == 0 || value > kMaxScalar || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return static_cast<char32_t>(value);
  }
  const auto before = [](const NamedReference& entry, std::string_view name) { return entry.name < name; };
  const auto* found = std::lower_bound(std::begin(kNamedReferences), std::end(kNamedReferences), body, before);
  if (found == std::end(kNamedReferences) || found->name != body) return std::nullopt;
  return found->scalar;
}

}  // namespace

std::size_t append_character_reference(std::string& out, std::string_view text) {
  if (!text.starts_with('&')) return 0;
  // Looking no further than a reference can reach keeps a run of bare "&"
  // linear: each would otherwise scan the rest of the text for its ";".
  const std::size_t end = text.substr(0, kMaxReferenceBytes + 1).find(';', 1);
  if (end == std::string_view::npos || end > kMaxReferenceBytes) return 0;
  const std::optional<char32_t> scalar = referenced_scalar(text.substr(1, end - 1));
  if (!scalar) return 0;
  common::append_utf8(out, *scalar);
  return end + 1;
}

std::string html_text(std::string_view markup) {
  std::string out;
  out.reserve(markup.size());
  std::size_t i = 0;
  while (i < markup.size()) {
    const char c = markup[i];
    if (c == '<') {
      if (markup.substr(i).starts_with("<!--")) {
        const std::size_t end = markup.find("-->", i + 4);
        if (end == std::string_view::npos) break;
        out.push_back(' ');
        i = end + 3;
        continue;
      }
      const std::size_t end = markup.find('>', i);
      if (end == std::string_view::npos) break;
      const std::string_view tag = markup.substr(i + 1, end - i - 1);
      const std::string element = opened_element(tag);
      i = end + 1;
      const bool unseen = std::find(kUnseenElements.begin(), kUnseenElements.end(), element) != kUnseenElements.end();
      if (unseen && !tag.ends_with('/')) {
        const std::size_t closing = find_tag(markup, i, "</", element);
        // HTML may leave the head unclosed: the body then ends it. Only a
        // body before the closing tag matters, and searching no further keeps
        // a page of many heads linear.
        const std::size_t body = element == "head" ? find_tag(markup.substr(0, closing), i, "<", "body") : closing;
        if (body < closing) {
          i = body;
        } else {
          const std::size_t closing_end = markup.find('>', closing);
          i = closing_end == std::string_view::npos ? markup.size() : closing_end + 1;
        }
      }
      out.push_back(' ');
      continue;
    }
    if (const std::size_t reference = append_character_reference(out, markup.substr(i)); reference > 0) {
      i += reference;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

}  // namespace tarvo::extract
