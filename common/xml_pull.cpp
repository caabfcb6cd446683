/*
 * Reads XML text as a stream of tokens whose names and bodies are views into that text, so the
 * text must outlive them. Each call of next() first drops a namespace scope left over from the
 * token before, then picks a reader by the byte at the current position, and that reader moves the
 * position past its token. Start tags push their name and, with namespaces on, their declarations;
 * end tags undo both. Attribute parsing and entity decoding are free functions, which the reader
 * also calls for its own checks.
 */
#include "common/xml_pull.hpp"

#include "common/text/unicode.hpp"

#include <fmt/format.h>

#include <cctype>
#include <charconv>

namespace tarvo::common {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

// Wider than the scan in decode_xml_entities: "&a.b;" is a reference token here, while the decoder
// calls it unterminated. The cast is needed because std::isalnum is undefined for negative values
// other than EOF.
bool is_reference_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '#' || c == '_' || c == '-' || c == '.' || c == ':';
}

bool is_name_char(char c) {
  return !is_space(c) && c != '>' && c != '/' && c != '=' && c != '<' && c != '"' && c != '\'' && c != '\0';
}

XmlToken make_token(XmlTokenKind kind, std::size_t offset, std::string_view name, std::string_view body) {
  XmlToken token;
  token.kind = kind;
  token.offset = offset;
  token.name = name;
  token.body = body;
  return token;
}

tl::unexpected<XmlError> fail(std::size_t offset, std::string message) {
  return tl::unexpected(XmlError{offset, std::move(message)});
}

// The end of the quoted-aware tag body, at its closing ">".
std::size_t tag_end(std::string_view text, std::size_t from) {
  // Only a matching quote ends a quoted part, so the inner ">" in `<a b="1>2">` is passed over.
  char quote = 0;
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  return std::string_view::npos;
}

// The end of a "<!" declaration, at its closing ">": a document type's
// internal subset, between "[" and "]", holds markup of its own, whose ">"
// end nothing, and comments and processing instructions, whose quotes open
// no literal.
std::size_t declaration_end(std::string_view text, std::size_t from) {
  char quote = 0;
  bool subset = false;
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (!subset) {
      if (c == '[') subset = true;
      else if (c == '>') return i;
    } else if (c == ']') {
      subset = false;
    } else if (text.substr(i).starts_with("<!--") || text.substr(i).starts_with("<?")) {
      const bool comment = text[i + 1] == '!';
      // Skips the comment or instruction whole. The search starts after the opener so that "<!-->"
      // does not close itself, and `i` lands on the closer's last byte, which the loop then steps
      // over.
      const std::size_t close = text.find(comment ? "-->" : "?>", i + (comment ? 4 : 2));
      if (close == std::string_view::npos) return std::string_view::npos;
      i = close + (comment ? 2 : 1);
    }
  }
  return std::string_view::npos;
}

// Decodes only to find errors and throws the text away; the error's offset, counted from the start
// of `raw`, is moved by `offset` into the document.
tl::expected<void, XmlError> check_ampersands(std::string_view raw, std::size_t offset) {
  auto decoded = decode_xml_entities(raw);
  if (!decoded) return fail(offset + decoded.error().offset, decoded.error().message);
  return {};
}

}  // namespace

std::string_view xml_local_name(std::string_view name) {
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

tl::expected<std::string, XmlError> decode_xml_entities(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '&') {
      out += raw[i];
      continue;
    }
    // Scanning only letters, digits and "#" makes a stray "&" fail at the first other byte instead
    // of searching on for a distant ";".
    std::size_t semi = i + 1;
    while (semi < raw.size() && (std::isalnum(static_cast<unsigned char>(raw[semi])) || raw[semi] == '#')) ++semi;
    if (semi >= raw.size() || raw[semi] != ';') return fail(i, "unterminated entity reference");
    const std::string_view entity = raw.substr(i + 1, semi - i - 1);
    if (entity == "lt") out += '<';
    else if (entity == "gt") out += '>';
    else if (entity == "amp") out += '&';
    else if (entity == "apos") out += '\'';
    else if (entity == "quot") out += '"';
    else if (entity.size() > 1 && entity[0] == '#') {
      const bool hex = entity[1] == 'x';
      const std::string_view digits = entity.substr(hex ? 2 : 1);
      std::uint32_t value = 0;
      auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
      // from_chars stops at the first bad digit without an error, so `end` must be compared too;
      // overflow comes back in `error`. "&#x41;" leaves the digits "41", read as 65, and adds "A".
      if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || value == 0 ||
          value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return fail(i, fmt::format("invalid character reference &{};", entity));
      }
      append_utf8(out, static_cast<char32_t>(value));
    } else {
      return fail(i, fmt::format("unknown entity &{};", entity));
    }
    // Resuming after the ";" means text is decoded once only: "&amp;lt;" gives "&lt;", not "<".
    i = semi;
  }
  return out;
}

tl::expected<std::vector<XmlAttribute>, XmlError> parse_xml_attributes(std::string_view body) {
  std::vector<XmlAttribute> attributes;
  std::size_t i = 0;
  for (;;) {
    while (i < body.size() && is_space(body[i])) ++i;
    if (i >= body.size()) return attributes;
    const std::size_t name_start = i;
    while (i < body.size() && is_name_char(body[i])) ++i;
    if (i == name_start) return fail(i, "invalid attribute name");
    const std::string_view name = body.substr(name_start, i - name_start);
    while (i < body.size() && is_space(body[i])) ++i;
    if (i >= body.size() || body[i] != '=') return fail(i, fmt::format("attribute {} has no value", name));
    ++i;
    while (i < body.size() && is_space(body[i])) ++i;
    if (i >= body.size() || (body[i] != '"' && body[i] != '\'')) {
      return fail(i, fmt::format("attribute {} value is not quoted", name));
    }
    const char quote = body[i++];
    const std::size_t close = body.find(quote, i);
    if (close == std::string_view::npos) return fail(i, fmt::format("attribute {} value is not closed", name));
    const std::string_view value = body.substr(i, close - i);
    if (value.find('<') != std::string_view::npos) return fail(i, fmt::format("attribute {} value holds <", name));
    attributes.push_back({name, value});
    i = close + 1;
    // The closing quote must be followed by white space or the end, so `a="1"b="2"` fails at "b".
    if (i < body.size() && !is_space(body[i])) return fail(i, "attributes are not separated by white space");
  }
}

tl::expected<XmlToken, XmlError> XmlPullReader::next() {
  // The scope of an end tag or empty tag outlives that token by one call, because the token's
  // namespace_uri may point into a binding that leave_scope destroys.
  if (leave_scope_pending_) {
    leave_scope();
    leave_scope_pending_ = false;
  }
  auto token = read_token();
  if (token) token->end = at_;
  return token;
}

tl::expected<XmlToken, XmlError> XmlPullReader::read_token() {
  if (at_ >= text_.size()) {
    if (!open_.empty() && !options_.open_elements_at_end) {
      return fail(at_, fmt::format("unexpected end of document: {} is not closed", open_.back()));
    }
    // at_ does not move here, so further calls give End again.
    return make_token(XmlTokenKind::End, at_, {}, {});
  }
  if (text_[at_] == '<') return read_markup();
  if (options_.entity_references && text_[at_] == '&') return read_reference();
  return read_text();
}

tl::expected<XmlToken, XmlError> XmlPullReader::read_text() {
  const std::size_t start = at_;
  const std::size_t stop = text_.find_first_of(options_.entity_references ? "<&" : "<", at_);
  at_ = stop == std::string_view::npos ? text_.size() : stop;
  const std::string_view body = text_.substr(start, at_ - start);
  // With entity_references on, no "&" can be in the body; otherwise references are checked now,
  // though the body is handed on undecoded.
  if (!options_.entity_references) {
    if (auto checked = check_ampersands(body, start); !checked) return tl::unexpected(checked.error());
  }
  return make_token(XmlTokenKind::Text, start, {}, body);
}

tl::expected<XmlToken, XmlError> XmlPullReader::read_reference() {
  const std::size_t start = at_;
  std::size_t i = start + 1;
  while (i < text_.size() && is_reference_char(text_[i])) ++i;
  if (i == start + 1 || i >= text_.size() || text_[i] != ';') return fail(start, "unterminated entity reference");
  at_ = i + 1;
  return make_token(XmlTokenKind::EntityRef, start, {}, text_.substr(start, at_ - start));
}

tl::expected<XmlToken, XmlError> XmlPullReader::read_markup() {
  const std::size_t start = at_;
  const std::string_view rest = text_.substr(at_);
  auto until = [&](std::string_view open, std::string_view close, XmlTokenKind kind) -> tl::expected<XmlToken, XmlError> {
    // `end` is relative to `rest`. For "<!--a-->" it is 5, so at_ moves on 8 bytes and the body is
    // the single byte at 4.
    const std::size_t end = rest.find(close, open.size());
    if (end == std::string_view::npos) return fail(start, fmt::format("unclosed {}", open));
    at_ = start + end + close.size();
    return make_token(kind, start, {}, rest.substr(open.size(), end - open.size()));
  };
  // These two must be tried before "<!", which both also start with and whose end is found by
  // other rules.
  if (rest.starts_with("<!--")) return until("<!--", "-->", XmlTokenKind::Comment);
  if (rest.starts_with("<![CDATA[")) return until("<![CDATA[", "]]>", XmlTokenKind::CData);
  if (rest.starts_with("<?")) return until("<?", "?>", XmlTokenKind::Declaration);
  if (rest.starts_with("<!")) {
    const std::size_t end = declaration_end(text_, at_ + 2);
    if (end == std::string_view::npos) return fail(start, "unclosed <!");
    at_ = end + 1;
    return make_token(XmlTokenKind::DocType, start, {}, text_.substr(start + 2, end - start - 2));
  }
  return read_tag(start);
}

tl::expected<XmlToken, XmlError> XmlPullReader::read_tag(std::size_t start) {
  const bool closing = start + 1 < text_.size() && text_[start + 1] == '/';
  std::size_t i = start + (closing ? 2 : 1);
  const std::size_t name_start = i;
  while (i < text_.size() && is_name_char(text_[i])) ++i;
  const std::string_view name = text_.substr(name_start, i - name_start);
  if (name.empty()) return fail(start, "tag without a name");
  const std::size_t end = tag_end(text_, i);
  if (end == std::string_view::npos) return fail(start, fmt::format("tag {} is not closed", name));
  at_ = end + 1;
  if (closing) {
    for (std::size_t j = i; j < end; ++j) {
      if (!is_space(text_[j])) return fail(j, fmt::format("unexpected text in end tag {}", name));
    }
    if (open_.empty()) return fail(start, fmt::format("end tag {} without a start tag", name));
    // Names compare as written, prefix included, so a different prefix bound to the same URI does
    // not match.
    if (open_.back() != name) {
      return fail(start, fmt::format("expected </{}>, found </{}>", open_.back(), name));
    }
    open_.pop_back();
    XmlToken token = make_token(XmlTokenKind::EndTag, start, name, {});
    if (options_.namespaces) {
      // The element's own declarations are still in scope here, so the end tag resolves as its
      // start tag did; they go on the next call.
      resolve_namespace(token);
      leave_scope_pending_ = true;
    }
    return token;
  }
  // For `<a b="1"/>` the "/" before ">" marks the tag empty and is cut from the body, leaving `
  // b="1"`. Such a tag never enters open_, since it has no end tag to match.
  const bool empty = end > i && text_[end - 1] == '/';
  const std::string_view body = text_.substr(i, (empty ? end - 1 : end) - i);
  if (!empty) open_.push_back(name);
  XmlToken token = make_token(empty ? XmlTokenKind::EmptyTag : XmlTokenKind::StartTag, start, name, body);
  if (options_.namespaces) {
    // The count is taken before the tag's declarations are added, so that leave_scope can cut back
    // to it. The tag is resolved after them, because they apply to the tag itself.
    scopes_.push_back(bindings_.size());
    if (auto declared = declare_namespaces(token); !declared) return tl::unexpected(declared.error());
    resolve_namespace(token);
    leave_scope_pending_ = empty;
  }
  return token;
}

tl::expected<void, XmlError> XmlPullReader::declare_namespaces(XmlToken& token) {
  // Tags without this text skip the attribute parse, so malformed attributes in them go unreported
  // until the caller parses them.
  if (token.body.find("xmlns") == std::string_view::npos) return {};
  // The attribute text's own offsets, made the document's.
  const auto at = [&](std::string_view part, const XmlError& error) {
    return fail(static_cast<std::size_t>(part.data() - text_.data()) + error.offset, error.message);
  };
  auto attributes = parse_xml_attributes(token.body);
  if (!attributes) return at(token.body, attributes.error());
  for (const XmlAttribute& attribute : *attributes) {
    std::string_view prefix;
    if (attribute.name.starts_with("xmlns:")) {
      prefix = attribute.name.substr(6);
      // "xmlns:" alone would otherwise rebind the default namespace.
      if (prefix.empty()) return fail(token.offset, "namespace declaration xmlns: names no prefix");
    } else if (attribute.name != "xmlns") {
      continue;
    }
    auto uri = decode_xml_entities(attribute.raw_value);
    if (!uri) return at(attribute.raw_value, uri.error());
    // Only the default namespace can be declared empty: a prefix bound to
    // nothing would read as bound.
    if (!prefix.empty() && uri->empty()) {
      return fail(token.offset, fmt::format("namespace prefix {} is declared with an empty URI", prefix));
    }
    const std::size_t index = bindings_.size();
    // try_emplace leaves an existing entry alone, so the old index can be read before it is
    // replaced. An outer xmlns="u" at index 0 and an inner xmlns="v" at index 1 give the inner one
    // `shadowed` 0.
    const auto [innermost, first] = innermost_.try_emplace(prefix, index);
    const std::size_t shadowed = first ? std::string_view::npos : innermost->second;
    innermost->second = index;
    bindings_.push_back({prefix, std::move(*uri), shadowed});
  }
  return {};
}

void XmlPullReader::resolve_namespace(XmlToken& token) const {
  const std::size_t colon = token.name.find(':');
  const std::string_view prefix = colon == std::string_view::npos ? std::string_view() : token.name.substr(0, colon);
  if (const auto innermost = innermost_.find(prefix); innermost != innermost_.end()) {
    // This is a view of the stored string; bindings_ is a deque, so adding at its end does not
    // move the string.
    token.namespace_uri = bindings_[innermost->second].uri;
    return;
  }
  // With no declaration found, "xml" is still bound to its fixed URI, a name without a prefix is
  // in no namespace and counts as bound, and any other prefix is unbound.
  if (prefix == "xml") {
    token.namespace_uri = kXmlNamespace;
  } else {
    token.namespace_bound = prefix.empty();
  }
}

// Drops the declarations of the element just closed, or of the empty tag
// just read.
void XmlPullReader::leave_scope() {
  if (scopes_.empty()) return;
  // Undone newest first, so each `shadowed` index still points at a live binding when it is put
  // back. The map changes before pop_back, since `binding` refers to the element about to go.
  while (bindings_.size() > scopes_.back()) {
    const Binding& binding = bindings_.back();
    if (binding.shadowed == std::string_view::npos) {
      innermost_.erase(binding.prefix);
    } else {
      innermost_[binding.prefix] = binding.shadowed;
    }
    bindings_.pop_back();
  }
  scopes_.pop_back();
}

}  // namespace tarvo::common
