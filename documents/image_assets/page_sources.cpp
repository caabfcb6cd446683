// The page scan and the preview-image lookup; see page_sources.hpp.

#include "documents/image_assets/page_sources.hpp"

#include "common/text/ascii.hpp"
#include "common/text/unicode.hpp"
#include "documents/image_assets/html_selector.hpp"
#include "documents/image_assets/source_url.hpp"
#include "documents/text/routing_pattern.hpp"

#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tarvo::documents {
namespace {

using nlohmann::json;

constexpr std::string_view kMetaTagPattern = R"((?is)<meta\b[^>]*>)";
constexpr std::string_view kMetaAttributePattern = R"re((?is)([\w:-]+)\s*=\s*(?:"([^"]*)"|'([^']*)'))re";
constexpr std::string_view kPreviewKeys[] = {"og:image", "og:image:url", "twitter:image", "twitter:image:src"};

// Elements without an end tag, and those whose end tag may be left out,
// which the next of their kind closes: neither nests what follows it.
constexpr std::string_view kUnnestedElements[] = {
    "area", "base",  "br",       "col",     "embed",    "hr",    "img",   "input", "keygen", "link",
    "meta", "param", "source",   "track",   "wbr",      "p",     "li",    "dt",    "dd",     "option",
    "optgroup", "tr", "td",      "th",      "thead",    "tbody", "tfoot", "colgroup", "caption", "rb",
    "rt",   "rtc",   "rp",       "html",    "head",     "body"};
// Elements whose content is text, tags included, up to their end tag.
constexpr std::string_view kRawTextElements[] = {"script", "style", "textarea", "title"};

// Where the page's elements first nest deeper than kMaxPageNesting, judged
// from its tags in one pass, or its end.
std::size_t nesting_cut(std::string_view html) {
  const auto is_name_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  std::size_t depth = 0;
  for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at)) {
    if (html.substr(at).starts_with("<!--")) {
      const std::size_t end = html.find("-->", at + 4);
      if (end == std::string_view::npos) break;
      at = end + 3;
      continue;
    }
    const bool closing = html.substr(at).starts_with("</");
    const std::size_t name_start = at + (closing ? 2 : 1);
    std::size_t name_end = name_start;
    while (name_end < html.size() && is_name_char(html[name_end])) ++name_end;
    const std::size_t end = html.find('>', name_end);
    if (end == std::string_view::npos) break;
    const std::string name = common::ascii_lower(html.substr(name_start, name_end - name_start));
    at = end + 1;
    if (name.empty()) continue;
    if (closing) {
      if (depth > 0) --depth;
      continue;
    }
    if (std::find(std::begin(kRawTextElements), std::end(kRawTextElements), name) != std::end(kRawTextElements)) {
      // on to this element's end tag, in any case
      std::size_t close = at;
      while ((close = html.find("</", close)) != std::string_view::npos &&
             common::ascii_lower(html.substr(close + 2, name.size())) != name) {
        close += 2;
      }
      if (close == std::string_view::npos) break;
      at = close;
      continue;
    }
    if (html[end - 1] == '/' ||
        std::find(std::begin(kUnnestedElements), std::end(kUnnestedElements), name) != std::end(kUnnestedElements)) {
      continue;
    }
    if (++depth > kMaxPageNesting) return name_start - 1;
  }
  return html.size();
}

double descriptor_value(std::string_view descriptor) {
  while (!descriptor.empty() && (descriptor.back() == 'w' || descriptor.back() == 'x')) descriptor.remove_suffix(1);
  // Decimal only: strtod would also read leading blanks and hexadecimal.
  if (descriptor.empty() || std::isspace(static_cast<unsigned char>(descriptor.front())) ||
      descriptor.find_first_of("xX") != std::string_view::npos) {
    return 0;
  }
  const std::string text(descriptor);
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || std::isnan(value)) return 0;
  return value;
}

// The URL text of the largest srcset entry; the later one on a tie.
std::optional<std::string> chosen_srcset_entry(const GumboNode* element) {
  const char* value = html_attribute(element, "srcset");
  if (value == nullptr) value = html_attribute(element, "data-srcset");
  if (value == nullptr) return std::nullopt;
  std::optional<std::string> chosen;
  double best = 0;
  std::string_view rest(value);
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view piece = rest.substr(0, comma);
    const auto tokens = common::split_white_space(piece);
    if (!tokens.empty()) {
      const double size = descriptor_value(tokens.size() > 1 ? tokens[1] : std::string_view("1x"));
      if (!chosen || size >= best) {
        chosen = std::string(tokens[0]);
        best = size;
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return chosen;
}

std::optional<common::Url> source_from(std::string_view reference, const common::Url& page_url) {
  auto resolved = page_url.join(reference);
  if (!resolved) return std::nullopt;
  auto checked = parse_source_url(resolved->serialize());
  if (!checked) return std::nullopt;
  return *checked;
}

std::optional<common::Url> element_source(const GumboNode* element, const common::Url& page_url) {
  std::vector<std::string> candidates;
  if (auto srcset = chosen_srcset_entry(element)) candidates.push_back(std::move(*srcset));
  for (const char* name : {"poster", "data-src", "src"}) {
    if (const char* value = html_attribute(element, name)) candidates.emplace_back(value);
  }
  for (const std::string& candidate : candidates) {
    if (auto url = source_from(candidate, page_url)) return url;
  }
  return std::nullopt;
}

json attribute_or_null(const GumboNode* element, const char* name) {
  const char* value = html_attribute(element, name);
  return value != nullptr ? json(value) : json(nullptr);
}

bool has_pdf_path(const common::Url& url) { return common::ascii_lower(url.path()).ends_with(".pdf"); }

std::optional<unsigned long> character_reference(std::string_view name) {
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  const bool hex = name[1] == 'x' || name[1] == 'X';
  const std::string digits(name.substr(hex ? 2 : 1));
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  for (char c : digits) {
    if (!(hex ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c)))) {
      return std::nullopt;
    }
  }
  const unsigned long code = std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10);
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
  return code;
}

// The five predefined entities and numeric references; nothing for any
// other "&".
std::optional<std::string> unescape_content(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '&') {
      out.push_back(text[i++]);
      continue;
    }
    const std::size_t semicolon = text.find(';', i);
    const std::size_t next_amp = text.find('&', i + 1);
    if (semicolon == std::string_view::npos || (next_amp != std::string_view::npos && next_amp < semicolon)) {
      return std::nullopt;
    }
    const std::string_view name = text.substr(i + 1, semicolon - i - 1);
    if (name == "lt") {
      out.push_back('<');
    } else if (name == "gt") {
      out.push_back('>');
    } else if (name == "amp") {
      out.push_back('&');
    } else if (name == "apos") {
      out.push_back('\'');
    } else if (name == "quot") {
      out.push_back('"');
    } else if (auto code = character_reference(name)) {
      common::append_utf8(out, static_cast<char32_t>(*code));
    } else {
      return std::nullopt;
    }
    i = semicolon + 1;
  }
  return out;
}

struct GumboTree {
  GumboOutput* output;
  ~GumboTree() { gumbo_destroy_output(&kGumboDefaultOptions, output); }
};

}  // namespace

std::optional<common::Url> find_meta_preview_image(std::string_view html, const common::Url& page_url) {
  const RoutingPattern tag_pattern(kMetaTagPattern);
  const RoutingPattern attribute_pattern(kMetaAttributePattern);
  for (const PatternMatch& tag : tag_pattern.find_all(html)) {
    const std::string_view tag_text = html.substr(tag.begin, tag.end - tag.begin);
    std::string key;
    std::string content;
    for (const PatternMatch& attribute : attribute_pattern.find_all(tag_text)) {
      const auto groups = attribute_pattern.groups(tag_text.substr(attribute.begin, attribute.end - attribute.begin));
      if (groups.size() < 4 || !groups[1]) continue;
      const std::string name = common::ascii_lower(*groups[1]);
      const std::string value(groups[2] ? *groups[2] : groups[3] ? *groups[3] : std::string_view());
      if (name == "name" || name == "property") key = common::ascii_lower(value);
      if (name == "content") content = value;
    }
    if (std::find(std::begin(kPreviewKeys), std::end(kPreviewKeys), key) == std::end(kPreviewKeys)) continue;
    const auto unescaped = unescape_content(content);
    if (!unescaped) return std::nullopt;
    if (auto url = source_from(*unescaped, page_url)) return url;
  }
  return std::nullopt;
}

json collect_page_image_sources(std::string_view html, const common::Url& page_url) {
  // gumbo keeps a copy of its stack of open elements with every parse
  // error, and checks that stack for each tag: the page's errors are not
  // read here, and only so much of the page is parsed as nests within the
  // limit, which keeps both in proportion to the page
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  const std::string_view parsed = html.substr(0, nesting_cut(html));
  const GumboTree tree{gumbo_parse_with_options(&options, parsed.data(), parsed.size())};
  const HtmlSelector selector(kPageSourceSelector);
  std::set<std::string> seen;
  json images = json::array();
  json reports = json::array();
  for (const GumboNode* element : selector.select(tree.output->document)) {
    if (const char* href = html_attribute(element, "href")) {
      const auto url = source_from(href, page_url);
      if (!url || !has_pdf_path(*url) || reports.size() >= kMaxPageReports) continue;
      std::string text = url->serialize();
      if (seen.insert(text).second) reports.push_back(std::move(text));
      continue;
    }
    const auto url = element_source(element, page_url);
    if (!url || images.size() >= kMaxPageImages) continue;
    std::string text = url->serialize();
    if (!seen.insert(text).second) continue;
    const char* alt = html_attribute(element, "alt");
    images.push_back({{"alt", std::string(common::scalar_prefix(alt != nullptr ? alt : "", kMaxAltCharacters))},
                      {"height", attribute_or_null(element, "height")},
                      {"url", std::move(text)},
                      {"width", attribute_or_null(element, "width")}});
  }
  if (const auto preview = find_meta_preview_image(html, page_url)) {
    std::string text = preview->serialize();
    if (!seen.contains(text)) images.push_back({{"kind", "social_preview"}, {"url", std::move(text)}});
  }
  return {{"images", std::move(images)}, {"report_urls", std::move(reports)}, {"source_url", page_url.serialize()}};
}

}  // namespace tarvo::documents
