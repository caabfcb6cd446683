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
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarvo::documents {
namespace {

using nlohmann::json;

constexpr std::string_view kMetaTagPattern = R"((?is)<meta\b[^>]*>)";
constexpr std::string_view kMetaAttributePattern = R"re((?is)([\w:-]+)\s*=\s*(?:"([^"]*)"|'([^']*)'))re";
constexpr std::string_view kPreviewKeys[] = {"og:image", "og:image:url", "twitter:image", "twitter:image:src"};

// Elements without an end tag, and those whose end tag may be left out,
// which the next of their kind closes: neither nests what follows it.
// (optgroup and the ruby elements close their kind only inside a select or
// a ruby, so they count as nesting.)
constexpr std::string_view kUnnestedElements[] = {
    "area", "base",  "br",       "col",     "embed",    "hr",    "img",   "input", "keygen", "link",
    "meta", "param", "source",   "track",   "wbr",      "p",     "li",    "dt",    "dd",     "option",
    "tr",   "td",    "th",       "thead",   "tbody",    "tfoot", "colgroup", "caption", "html", "head",
    "body"};
// Elements whose content is text, tags included, up to their end tag.
constexpr std::string_view kRawTextElements[] = {"script", "style", "textarea", "title",
                                                 "xmp",    "iframe", "noembed", "noframes"};
// The elements an end tag for another element stops at unclosed, and those
// an end tag of one of them does not reach past.
constexpr std::string_view kSpecialElements[] = {
    "address", "applet", "article", "aside", "basefont", "bgsound", "blockquote", "button", "center", "details",
    "dir", "div", "dl", "fieldset", "figcaption", "figure", "footer", "form", "frame", "frameset", "h1", "h2", "h3",
    "h4", "h5", "h6", "header", "hgroup", "iframe", "listing", "main", "marquee", "menu", "nav", "noembed",
    "noframes", "noscript", "object", "ol", "plaintext", "pre", "script", "section", "select", "style", "summary",
    "table", "template", "textarea", "title", "ul", "xmp", "mi", "mo", "mn", "ms", "mtext", "annotation-xml",
    "foreignobject", "desc"};
constexpr std::string_view kScopeElements[] = {"applet", "marquee", "object", "table", "template", "mi", "mo", "mn",
                                               "ms", "mtext", "annotation-xml", "foreignobject", "desc", "title"};
// The elements of SVG and MathML whose content is HTML again.
constexpr std::string_view kIntegrationPoints[] = {"foreignobject", "desc", "title", "mi", "mo", "mn", "ms",
                                                   "mtext", "annotation-xml"};

// The breakout elements: their start tag in SVG or MathML ends it.
constexpr std::string_view kBreakoutElements[] = {
    "b", "big", "blockquote", "body", "br", "center", "code", "dd", "div", "dl", "dt", "em", "embed", "h1", "h2",
    "h3", "h4", "h5", "h6", "head", "hr", "i", "img", "li", "listing", "menu", "meta", "nobr", "ol", "p", "pre",
    "ruby", "s", "small", "span", "strong", "strike", "sub", "sup", "table", "tt", "u", "ul", "var"};

bool listed(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_tag_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// What an open element holds: HTML, SVG or MathML (where "<x/>" closes
// itself and no element's content is raw text), or what the scan cannot
// tell, which it reads as neither closes itself nor is raw text.
enum class Content { kHtml, kForeign, kEither };

struct OpenElement {
  std::string name;
  Content content = Content::kHtml;
  // one past the nearest element at or below it that an end tag of another
  // element, or of a special one, stops at; 0 for none
  std::size_t special_below = 0;
  std::size_t scope_below = 0;
};

struct StartTag {
  std::size_t end = std::string_view::npos;  // of its ">"; npos when the page ends first
  bool self_closing = false;
  std::size_t attributes = 0;
};

// A tag's end past its attributes, their quoted values read as gumbo's
// tokenizer does, so that no ">", "<!--" or end tag inside one is taken
// for markup.
StartTag tag_end(std::string_view html, std::size_t at) {
  enum { kBeforeName, kName, kAfterName, kBeforeValue } state = kBeforeName;
  StartTag tag;
  while (at < html.size()) {
    const char c = html[at];
    if (c == '>') break;
    if (state == kBeforeValue && !is_tag_space(c)) {
      if (c == '"' || c == '\'') {
        at = html.find(c, at + 1);
        if (at == std::string_view::npos) return tag;
        ++at;
      } else {
        while (at < html.size() && !is_tag_space(html[at]) && html[at] != '>') ++at;
      }
      state = kBeforeName;
      continue;
    }
    if (c == '/') {
      state = kBeforeName;
      if (at + 1 < html.size() && html[at + 1] == '>') tag.self_closing = true;
    } else if (is_tag_space(c)) {
      if (state == kName) state = kAfterName;
    } else if (c == '=' && (state == kName || state == kAfterName)) {
      state = kBeforeValue;
    } else if (state != kName) {
      state = kName;
      ++tag.attributes;
    }
    ++at;
  }
  if (at >= html.size()) return tag;
  tag.end = at;
  return tag;
}

// Whether `html` has a tag named `name` at `at` ("<" or "</" already passed).
bool names_at(std::string_view html, std::size_t at, std::string_view name) {
  if (!common::ascii_iequals(html.substr(at, name.size()), name)) return false;
  const std::size_t after = at + name.size();
  return after == html.size() || is_tag_space(html[after]) || html[after] == '/' || html[after] == '>';
}

// Where the end tag of a raw-text element starting at `at` begins, or npos.
// A script's "<!--" lets a "<script>" in it hide the next "</script>", as
// gumbo's tokenizer reads it.
std::size_t raw_text_end(std::string_view html, std::size_t at, std::string_view name) {
  enum { kText, kEscaped, kDoubleEscaped } state = kText;
  const bool script = name == "script";
  for (; at < html.size(); ++at) {
    const char c = html[at];
    if (c == '-' && state != kText && html.substr(at).starts_with("-->")) {
      state = kText;
      at += 2;
    } else if (c != '<') {
      continue;
    } else if (html.substr(at + 1).starts_with("/") && names_at(html, at + 2, name)) {
      if (state != kDoubleEscaped) return at;
      state = kEscaped;
    } else if (script && state == kText && html.substr(at + 1).starts_with("!--")) {
      state = kEscaped;
      at += 1;  // its "--" may close it again at once
    } else if (state == kEscaped && names_at(html, at + 1, name)) {
      state = kDoubleEscaped;
    }
  }
  return std::string_view::npos;
}

// Where the page's elements first nest deeper than kMaxPageNesting, or a
// tag has more than kMaxTagAttributes attributes, judged from its tags in
// one pass; or its end. The count must never fall far
// below gumbo's depth, so what the scan cannot tell counts as nesting: an
// end tag closes only an open element gumbo would close too, "/>" closes
// only an element of SVG or MathML, and tags, attribute values and comments
// are read as gumbo's tokenizer reads them.
std::size_t nesting_cut(std::string_view html) {
  std::vector<OpenElement> open;
  // where each name is open, so that an end tag costs no walk of them all
  std::unordered_map<std::string, std::vector<std::size_t>> open_at;
  std::size_t at = 0;
  while ((at = html.find('<', at)) != std::string_view::npos) {
    const std::string_view rest = html.substr(at);
    if (rest.starts_with("<!--")) {
      // "<!-->" and "<!--->" are whole comments, and "--!>" ends one too
      if (rest.substr(4).starts_with(">")) {
        at += 5;
        continue;
      }
      if (rest.substr(4).starts_with("->")) {
        at += 6;
        continue;
      }
      std::size_t end = html.find("--", at + 4);
      while (end != std::string_view::npos && html.substr(end + 2, 1) != ">" && html.substr(end + 2, 2) != "!>") {
        end = html.find("--", end + 1);
      }
      if (end == std::string_view::npos) break;
      at = end + (html[end + 2] == '>' ? 3 : 4);
      continue;
    }
    const std::size_t tag_start = at;
    const bool closing = rest.starts_with("</");
    const std::size_t name_start = at + (closing ? 2 : 1);
    if (name_start >= html.size()) break;
    if (!is_ascii_alpha(html[name_start])) {
      // "<!...>", "<?...>" and "</...>" that name nothing are comments to
      // their ">"; any other "<" is text
      if (closing || html[name_start] == '!' || html[name_start] == '?') {
        const std::size_t end = html.find('>', name_start);
        if (end == std::string_view::npos) break;
        at = end + 1;
      } else {
        at = name_start;
      }
      continue;
    }
    std::size_t name_end = name_start;
    while (name_end < html.size() && !is_tag_space(html[name_end]) && html[name_end] != '/' && html[name_end] != '>')
      ++name_end;
    const StartTag tag = tag_end(html, name_end);
    if (tag.end == std::string_view::npos) break;
    // gumbo compares each attribute with all the tag's others
    if (tag.attributes > kMaxTagAttributes) return tag_start;
    const std::string name = common::ascii_lower(html.substr(name_start, name_end - name_start));
    at = tag.end + 1;
    if (closing) {
      // gumbo closes the nearest open element of the name unless one it
      // stops at lies between
      const auto found = open_at.find(name);
      if (found == open_at.end() || found->second.empty()) continue;
      const std::size_t element = found->second.back();
      const std::size_t stop = listed(kSpecialElements, name) ? open.back().scope_below : open.back().special_below;
      if (stop > element + 1) continue;
      while (open.size() > element) {
        open_at[open.back().name].pop_back();
        open.pop_back();
      }
      continue;
    }
    Content context = open.empty() ? Content::kHtml : open.back().content;
    // font leaves SVG only with some attributes: either may follow
    if (context != Content::kHtml && name == "font") context = Content::kEither;
    if (context != Content::kHtml && listed(kBreakoutElements, name)) context = Content::kHtml;
    // what follows "<plaintext>" is all its text
    if (context == Content::kHtml && name == "plaintext") break;
    if (context == Content::kHtml && listed(kRawTextElements, name)) {
      // on to this element's end tag; without one the rest is its text
      at = raw_text_end(html, at, name);
      if (at == std::string_view::npos) break;
      continue;
    }
    if (tag.self_closing && (context == Content::kForeign || name == "svg" || name == "math")) continue;
    if (listed(kUnnestedElements, name)) continue;
    Content holds = context;
    if (name == "svg" || name == "math") {
      holds = Content::kForeign;
    } else if (context == Content::kForeign && listed(kIntegrationPoints, name)) {
      holds = Content::kEither;
    }
    const std::size_t below_special = open.empty() ? 0 : open.back().special_below;
    const std::size_t below_scope = open.empty() ? 0 : open.back().scope_below;
    open_at[name].push_back(open.size());
    open.push_back({name, holds, listed(kSpecialElements, name) ? open.size() + 1 : below_special,
                    listed(kScopeElements, name) ? open.size() + 1 : below_scope});
    if (open.size() > kMaxPageNesting) return tag_start;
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

std::size_t page_nesting_cut(std::string_view html) { return nesting_cut(html); }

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
