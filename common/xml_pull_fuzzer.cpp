// Feeds arbitrary bytes to the XML pull reader as a document, read with every
// combination of its options. Each token starts where the one before ended
// and its name and body lie in the input where its kind says; an accepted
// document has its tags matched and closed; the readings with and without
// each option agree where the option does not matter; namespaces resolve to
// the innermost declaration in scope; attribute values and text decode as a
// plain reading of the references does; a document the reader accepts whole
// reads the same in pugixml; and the time of reading grows with the input,
// not faster.
//
// Where pugixml and the reader differ by design, the comparison is left out:
// pugixml refuses a document without an element, names that XML does not
// allow (the reader takes any bytes but white space and markup), attribute
// text the reader leaves unread until asked, and a processing instruction
// without a target; it stops at a NUL byte; it keeps references it cannot
// decode as they stand where the reader refuses them; it reads "<!" markup
// loosely (an internal subset may go without its "]") where the reader wants
// it whole. pugixml is run without its white-space and line-end
// normalisation of values and text, which the reader does not make: both
// are compared as the document spells them.

#include "common/fuzzing/processor_time.hpp"
#include "common/text/unicode.hpp"
#include "common/xml_pull.hpp"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using tarvo::fuzzing::processor_seconds_of;

namespace {

using tarvo::common::decode_xml_entities;
using tarvo::common::parse_xml_attributes;
using tarvo::common::XmlAttribute;
using tarvo::common::XmlPullReader;
using tarvo::common::XmlReadOptions;
using tarvo::common::XmlToken;
using tarvo::common::XmlTokenKind;

[[noreturn]] void fail(const char* what, std::string_view text, std::string_view detail = {}) {
  std::fprintf(stderr, "%s\ninput (%zu bytes): %.*s\n%.*s\n", what, text.size(),
               static_cast<int>(std::min<std::size_t>(text.size(), 400)), text.data(), static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

std::string describe(const XmlReadOptions& options) {
  return std::string("entity_references=") + (options.entity_references ? "1" : "0") +
         " namespaces=" + (options.namespaces ? "1" : "0") +
         " open_elements_at_end=" + (options.open_elements_at_end ? "1" : "0");
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A view is the input's own bytes at `offset`.
bool is_at(std::string_view text, std::string_view view, std::size_t offset) {
  return view.data() == text.data() + offset && offset + view.size() <= text.size();
}

struct Token {
  XmlToken token;
  std::string uri;  // the namespace URI, which the reader keeps only until the next token
};

struct Reading {
  std::vector<Token> tokens;  // End last when accepted
  std::optional<tarvo::common::XmlError> error;
  bool accepted() const { return !error; }
};

bool same_token(const XmlToken& a, const XmlToken& b) {
  return a.kind == b.kind && a.offset == b.offset && a.end == b.end && a.name == b.name && a.body == b.body;
}

bool same_reading(const Reading& a, const Reading& b) {
  if (a.tokens.size() != b.tokens.size() || a.error.has_value() != b.error.has_value()) return false;
  if (a.error && (a.error->offset != b.error->offset || a.error->message != b.error->message)) return false;
  for (std::size_t i = 0; i < a.tokens.size(); ++i) {
    const XmlToken& x = a.tokens[i].token;
    const XmlToken& y = b.tokens[i].token;
    if (!same_token(x, y) || a.tokens[i].uri != b.tokens[i].uri || x.namespace_bound != y.namespace_bound) {
      return false;
    }
  }
  return true;
}

// The span of one token, by its kind: where its name and body are and what
// bytes frame them.
void check_span(std::string_view text, const XmlToken& token, const XmlReadOptions& options) {
  const std::string_view span = text.substr(token.offset, token.end - token.offset);
  const auto bad = [&](const char* what) { fail(what, text, describe(options) + "\ntoken: " + std::string(span)); };
  const std::string_view excluded(" \t\n\r>/=<\"'\0", 11);
  switch (token.kind) {
    case XmlTokenKind::StartTag:
    case XmlTokenKind::EmptyTag: {
      const bool empty = token.kind == XmlTokenKind::EmptyTag;
      if (span.size() < (empty ? 4 : 3) || span.front() != '<' || span.back() != '>') bad("a tag not framed by < and >");
      if (!is_at(text, token.name, token.offset + 1) || token.name.empty()) bad("a tag's name is not where it begins");
      if (token.name.find_first_of(excluded) != std::string_view::npos) bad("a tag's name holds a delimiter");
      if (!is_at(text, token.body, token.offset + 1 + token.name.size())) bad("a tag's body does not follow its name");
      const std::size_t body_end = token.end - (empty ? 2 : 1);
      if (token.offset + 1 + token.name.size() + token.body.size() != body_end) bad("a tag's body does not reach >");
      if (empty != (span[span.size() - 2] == '/')) bad("an empty tag is not the one that ends in />");
      break;
    }
    case XmlTokenKind::EndTag: {
      if (!span.starts_with("</") || span.back() != '>') bad("an end tag not framed by </ and >");
      if (!is_at(text, token.name, token.offset + 2) || token.name.empty()) bad("an end tag's name is not at </");
      if (token.name.find_first_of(excluded) != std::string_view::npos) bad("an end tag's name holds a delimiter");
      const std::string_view rest = span.substr(2 + token.name.size(), span.size() - 3 - token.name.size());
      if (!std::all_of(rest.begin(), rest.end(), is_space)) bad("an end tag holds more than its name");
      if (!token.body.empty()) bad("an end tag with a body");
      break;
    }
    case XmlTokenKind::Text:
      if (!is_at(text, token.body, token.offset) || token.body.size() != span.size()) bad("text is not its span");
      if (span.find('<') != std::string_view::npos) bad("text holds <");
      if (options.entity_references && span.find('&') != std::string_view::npos) bad("text holds & beside references");
      if (!options.entity_references && !decode_xml_entities(span)) bad("text with a reference that does not decode");
      break;
    case XmlTokenKind::EntityRef: {
      if (!options.entity_references) bad("a reference token nobody asked for");
      if (!is_at(text, token.body, token.offset) || token.body.size() != span.size()) bad("a reference is not its span");
      if (span.size() < 3 || span.front() != '&' || span.back() != ';') bad("a reference not framed by & and ;");
      for (char c : span.substr(1, span.size() - 2)) {
        const bool fits = std::isalnum(static_cast<unsigned char>(c)) || c == '#' || c == '_' || c == '-' ||
                          c == '.' || c == ':';
        if (!fits) bad("a reference name holds a character no reference name has");
      }
      break;
    }
    case XmlTokenKind::Comment:
    case XmlTokenKind::CData:
    case XmlTokenKind::Declaration: {
      const std::string_view open = token.kind == XmlTokenKind::Comment ? "<!--"
                                    : token.kind == XmlTokenKind::CData ? "<![CDATA["
                                                                        : "<?";
      const std::string_view close = token.kind == XmlTokenKind::Comment ? "-->"
                                     : token.kind == XmlTokenKind::CData ? "]]>"
                                                                         : "?>";
      if (!span.starts_with(open) || !span.ends_with(close) || span.size() < open.size() + close.size()) {
        bad("markup not framed by its delimiters");
      }
      if (!is_at(text, token.body, token.offset + open.size()) ||
          token.body.size() != span.size() - open.size() - close.size()) {
        bad("markup's body is not between its delimiters");
      }
      // It ends at the first closing delimiter after the opening one.
      if (span.find(close, open.size()) != span.size() - close.size()) bad("markup runs past its first close");
      break;
    }
    case XmlTokenKind::DocType:
      if (!span.starts_with("<!") || span.starts_with("<!--") || span.starts_with("<![CDATA[") || span.back() != '>') {
        bad("a document type not framed by <! and >");
      }
      if (!is_at(text, token.body, token.offset + 2) || token.body.size() != span.size() - 3) {
        bad("a document type's body is not between <! and >");
      }
      break;
    case XmlTokenKind::End:
      if (token.offset != text.size() || token.end != text.size()) bad("End before the end of the input");
      if (!token.name.empty() || !token.body.empty()) bad("End with a name or a body");
      break;
  }
}

// The declarations in scope as a plain list of scopes, looked up by walking
// it from the innermost.
class Scopes {
 public:
  // False when the tag's declarations are ones the reader refuses.
  bool enter(const XmlToken& tag) {
    std::vector<std::pair<std::string, std::string>> declared;
    if (tag.body.find("xmlns") != std::string_view::npos) {
      auto attributes = parse_xml_attributes(tag.body);
      if (!attributes) return false;
      for (const XmlAttribute& attribute : *attributes) {
        const bool prefixed = attribute.name.starts_with("xmlns:");
        if (!prefixed && attribute.name != "xmlns") continue;
        auto uri = decode_xml_entities(attribute.raw_value);
        if (!uri) return false;
        const std::string prefix(prefixed ? attribute.name.substr(6) : std::string_view());
        // Namespaces in XML: "xmlns:" alone declares nothing, and a prefix
        // cannot be declared empty.
        if (prefixed && (prefix.empty() || uri->empty())) return false;
        declared.emplace_back(prefix, std::move(*uri));
      }
    }
    scopes_.push_back(std::move(declared));
    return true;
  }

  void leave() { scopes_.pop_back(); }

  // The URI of the tag's prefix, or nothing when it is unbound.
  std::optional<std::string> resolve(std::string_view name) const {
    const std::size_t colon = name.find(':');
    const std::string_view prefix = colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
    for (auto scope = scopes_.rbegin(); scope != scopes_.rend(); ++scope) {
      for (auto binding = scope->rbegin(); binding != scope->rend(); ++binding) {
        if (binding->first == prefix) return binding->second;
      }
    }
    if (prefix == "xml") return std::string("http://www.w3.org/XML/1998/namespace");
    if (prefix.empty()) return std::string();
    return std::nullopt;
  }

 private:
  std::vector<std::vector<std::pair<std::string, std::string>>> scopes_;
};

// Reads the whole input, checking each token as it comes: its span, the
// matching of its tags, and with namespaces its URI.
Reading read(std::string_view text, const XmlReadOptions& options) {
  Reading reading;
  XmlPullReader reader(text, options);
  std::vector<std::string_view> open;
  Scopes scopes;
  std::size_t at = 0;
  const std::string context = describe(options);
  for (;;) {
    auto next = reader.next();
    if (!next) {
      if (next.error().offset > text.size()) fail("an error past the end of the input", text, context);
      if (next.error().message.empty()) fail("an error without a message", text, context);
      reading.error = std::move(next.error());
      return reading;
    }
    const XmlToken& token = *next;
    if (token.offset != at || token.end < token.offset || token.end > text.size()) {
      fail("a token does not start where the last one ended", text, context);
    }
    if (token.kind != XmlTokenKind::End && token.end == token.offset) fail("an empty token", text, context);
    check_span(text, token, options);
    at = token.end;
    const bool tag = token.kind == XmlTokenKind::StartTag || token.kind == XmlTokenKind::EmptyTag;
    if (options.namespaces && tag && !scopes.enter(token)) {
      fail("a tag whose declarations are refused is accepted", text, context + "\ntag: " + std::string(token.name));
    }
    if (token.kind == XmlTokenKind::StartTag) open.push_back(token.name);
    if (token.kind == XmlTokenKind::EndTag) {
      if (open.empty() || open.back() != token.name) fail("an end tag that does not match is accepted", text, context);
    }
    if (options.namespaces && token.kind != XmlTokenKind::End) {
      const bool named = tag || token.kind == XmlTokenKind::EndTag;
      if (named) {
        const std::optional<std::string> uri = scopes.resolve(token.name);
        if (uri.has_value() != token.namespace_bound || (uri && *uri != token.namespace_uri)) {
          fail("a namespace that is not the innermost declaration's", text,
               context + "\ntag: " + std::string(token.name) + "\nexpected: " + (uri ? *uri : "unbound") +
                   "\nreported: " + (token.namespace_bound ? std::string(token.namespace_uri) : "unbound"));
        }
      }
      if (token.kind == XmlTokenKind::EmptyTag || token.kind == XmlTokenKind::EndTag) scopes.leave();
    }
    if (token.kind == XmlTokenKind::EndTag) open.pop_back();
    if (token.kind == XmlTokenKind::End && !open.empty() && !options.open_elements_at_end) {
      fail("a document with open elements is accepted", text, context);
    }
    reading.tokens.push_back({token, std::string(token.namespace_uri)});
    if (token.kind == XmlTokenKind::End) return reading;
  }
}

// The references decoded as the reader's contract states them, written out
// plainly: the five predefined names and numeric references to a scalar
// value other than NUL; nothing when any "&" is anything else.
std::optional<std::string> reference_decode(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '&') {
      out += raw[i];
      continue;
    }
    const std::size_t semi = raw.find(';', i + 1);
    if (semi == std::string_view::npos) return std::nullopt;
    const std::string_view name = raw.substr(i + 1, semi - i - 1);
    i = semi;
    if (name == "lt") out += '<';
    else if (name == "gt") out += '>';
    else if (name == "amp") out += '&';
    else if (name == "apos") out += '\'';
    else if (name == "quot") out += '"';
    else if (name.starts_with('#')) {
      const bool hex = name.starts_with("#x");
      const std::string_view digits = name.substr(hex ? 2 : 1);
      if (digits.empty()) return std::nullopt;
      std::uint32_t value = 0;
      for (char c : digits) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return std::nullopt;
        value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit), 0x110000);
      }
      if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
      tarvo::common::append_utf8(out, static_cast<char32_t>(value));
    } else {
      return std::nullopt;
    }
  }
  return out;
}

void check_decoding(std::string_view text, std::string_view raw, bool valid_utf8) {
  const auto decoded = decode_xml_entities(raw);
  const auto expected = reference_decode(raw);
  if (decoded.has_value() != expected.has_value()) {
    fail(decoded ? "references decoded that the contract refuses" : "references refused that the contract decodes",
         text, "raw: " + std::string(raw));
  }
  if (!decoded) {
    if (decoded.error().offset >= raw.size() || raw[decoded.error().offset] != '&') {
      fail("a decoding error not at its &", text, "raw: " + std::string(raw));
    }
    return;
  }
  if (*decoded != *expected) fail("references decoded wrongly", text, "raw: " + std::string(raw) + "\n" + *decoded);
  if (valid_utf8 && !tarvo::common::is_valid_utf8(*decoded)) fail("decoding made invalid UTF-8", text, std::string(raw));
}

// Every tag's attributes: parsed from inside its body, each value decoded as
// the contract states.
void check_attributes(std::string_view text, const Reading& reading, bool valid_utf8) {
  for (const Token& entry : reading.tokens) {
    const XmlToken& token = entry.token;
    if (token.kind != XmlTokenKind::StartTag && token.kind != XmlTokenKind::EmptyTag) continue;
    auto attributes = parse_xml_attributes(token.body);
    if (!attributes) {
      if (attributes.error().offset > token.body.size()) fail("an attribute error past the tag", text);
      continue;
    }
    const char* const body_end = token.body.data() + token.body.size();
    for (const XmlAttribute& attribute : *attributes) {
      if (attribute.name.empty() || attribute.name.data() < token.body.data() ||
          attribute.raw_value.data() + attribute.raw_value.size() > body_end) {
        fail("an attribute outside its tag", text);
      }
      const char quote = attribute.raw_value.data()[-1];
      if ((quote != '"' && quote != '\'') || attribute.raw_value.data()[attribute.raw_value.size()] != quote ||
          attribute.raw_value.find(quote) != std::string_view::npos) {
        fail("an attribute value not between its quotes", text, std::string(attribute.name));
      }
      check_decoding(text, attribute.raw_value, valid_utf8);
    }
  }
}

// Namespaces and the end-of-document option change nothing but what they
// are about; references on their own cover the same text as within text.
void check_options_agree(std::string_view text, const Reading& plain, const Reading& with, const XmlReadOptions& options) {
  const std::string context = describe(options);
  // Text and references merged back into the text they came from.
  std::vector<XmlToken> merged;
  for (const Token& entry : with.tokens) {
    const XmlToken& token = entry.token;
    const bool text_part = token.kind == XmlTokenKind::Text || token.kind == XmlTokenKind::EntityRef;
    if (options.entity_references && text_part && !merged.empty() && merged.back().kind == XmlTokenKind::Text) {
      merged.back().end = token.end;
      merged.back().body = text.substr(merged.back().offset, merged.back().end - merged.back().offset);
      continue;
    }
    merged.push_back(token);
    if (text_part) merged.back().kind = XmlTokenKind::Text;
  }
  std::size_t common = 0;
  while (common < merged.size() && common < plain.tokens.size()) {
    if (!same_token(plain.tokens[common].token, merged[common])) {
      fail("readings differ where the options do not matter", text, context);
    }
    ++common;
  }
  if (options.entity_references && !options.namespaces && plain.accepted() && !with.accepted()) {
    fail("references on their own refused in a text that decodes", text, context);
  }
  bool references_decode = true;
  std::string plain_text, with_text;
  for (const Token& entry : with.tokens) {
    if (entry.token.kind == XmlTokenKind::EntityRef) {
      auto decoded = decode_xml_entities(entry.token.body);
      references_decode = references_decode && decoded.has_value();
      if (decoded) with_text += *decoded;
    } else if (entry.token.kind == XmlTokenKind::Text) {
      with_text += options.entity_references ? std::string(entry.token.body)
                                             : decode_xml_entities(entry.token.body).value();
    }
  }
  for (const Token& entry : plain.tokens) {
    if (entry.token.kind == XmlTokenKind::Text) plain_text += decode_xml_entities(entry.token.body).value();
  }
  const bool end_open = options.open_elements_at_end && !plain.accepted() && plain.error->offset == text.size() &&
                        plain.error->message.starts_with("unexpected end of document");
  if (options.entity_references && with.accepted() && references_decode && !plain.accepted() && !end_open) {
    fail("a text whose references all decode is refused", text, context);
  }
  if (plain.accepted() && with.accepted()) {
    if (merged.size() != plain.tokens.size()) fail("readings differ in length", text, context);
    if (plain_text != with_text) fail("the text differs with references on their own", text, context);
  }
  if (options.entity_references) return;
  if (!with.accepted() && common < plain.tokens.size()) {
    // Namespaces refuse only a tag whose declarations Namespaces in XML
    // refuses; the other options refuse nothing the plain reading takes.
    const XmlToken& refused = plain.tokens[common].token;
    const bool tag = refused.kind == XmlTokenKind::StartTag || refused.kind == XmlTokenKind::EmptyTag;
    if (!options.namespaces || !tag || Scopes().enter(refused)) {
      fail("an option refuses what it is not about", text, context + "\n" + with.error->message);
    }
  } else if (plain.accepted() != with.accepted() && !end_open) {
    fail("an option accepts or refuses what it is not about", text, context);
  }
}

bool pugixml_name(std::string_view name) {
  if (name.empty()) return false;
  const auto start = [](unsigned char c) { return std::isalpha(c) || c == '_' || c == ':' || c >= 0x80; };
  const auto rest = [&](unsigned char c) { return start(c) || std::isdigit(c) || c == '-' || c == '.'; };
  if (!start(static_cast<unsigned char>(name.front()))) return false;
  return std::all_of(name.begin() + 1, name.end(), [&](char c) { return rest(static_cast<unsigned char>(c)); });
}

struct Element {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
};

// What a reading of the reader says pugixml must find: the elements in
// order with their decoded attributes, and the text inside elements;
// nothing when the document falls where the two differ by design.
std::optional<std::pair<std::vector<Element>, std::string>> expected_tree(std::string_view text, const Reading& reading) {
  if (!reading.accepted() || text.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<Element> elements;
  std::string inside;
  std::size_t depth = 0;
  for (const Token& entry : reading.tokens) {
    const XmlToken& token = entry.token;
    switch (token.kind) {
      case XmlTokenKind::StartTag:
      case XmlTokenKind::EmptyTag: {
        if (!pugixml_name(token.name)) return std::nullopt;
        auto attributes = parse_xml_attributes(token.body);
        if (!attributes) return std::nullopt;
        Element element{std::string(token.name), {}};
        for (const XmlAttribute& attribute : *attributes) {
          auto value = decode_xml_entities(attribute.raw_value);
          if (!value || !pugixml_name(attribute.name)) return std::nullopt;
          element.attributes.emplace_back(std::string(attribute.name), std::move(*value));
        }
        elements.push_back(std::move(element));
        if (token.kind == XmlTokenKind::StartTag) ++depth;
        break;
      }
      case XmlTokenKind::EndTag: --depth; break;
      case XmlTokenKind::Text:
        if (depth > 0) inside += decode_xml_entities(token.body).value();
        break;
      case XmlTokenKind::CData:
        if (depth > 0) inside += token.body;
        break;
      case XmlTokenKind::Declaration:
        // pugixml wants a target name, ended by white space or the close.
        if (!pugixml_name(token.body.substr(0, std::min(token.body.size(), token.body.find_first_of(" \t\n\r"))))) {
          return std::nullopt;
        }
        break;
      case XmlTokenKind::DocType: return std::nullopt;
      default: break;
    }
  }
  if (elements.empty()) return std::nullopt;
  return std::make_pair(std::move(elements), std::move(inside));
}

// pugixml reads a document type loosely (an internal subset may go without
// its "]"), where the reader wants it whole: any "<!" that opens neither a
// comment nor a CDATA section.
bool has_document_type(std::string_view text) {
  for (std::size_t at = text.find("<!"); at != std::string_view::npos; at = text.find("<!", at + 2)) {
    const std::string_view rest = text.substr(at);
    if (!rest.starts_with("<!--") && !rest.starts_with("<![CDATA[")) return true;
  }
  return false;
}

constexpr unsigned kPugixmlOptions = pugi::parse_escapes | pugi::parse_cdata | pugi::parse_ws_pcdata;

void check_against_pugixml(std::string_view text, const Reading& reading) {
  const auto expected = expected_tree(text, reading);
  pugi::xml_document document;
  const pugi::xml_parse_result parsed =
      document.load_buffer(text.data(), text.size(), kPugixmlOptions, pugi::encoding_utf8);
  // Without a reference, a NUL byte or a document type nothing in a document
  // pugixml reads is one the reader refuses.
  if (parsed && !reading.accepted() && text.find_first_of(std::string_view("&\0", 2)) == std::string_view::npos &&
      !has_document_type(text)) {
    fail("a document pugixml reads is refused", text, reading.error->message);
  }
  if (!expected) return;
  if (!parsed) fail("a document the reader accepts is refused by pugixml", text, parsed.description());
  // Document order, without recursion.
  std::vector<Element> found;
  std::string inside;
  pugi::xml_node node = document.first_child();
  while (node) {
    if (node.type() == pugi::node_element) {
      Element element{node.name(), {}};
      for (const pugi::xml_attribute& attribute : node.attributes()) {
        element.attributes.emplace_back(attribute.name(), attribute.value());
      }
      found.push_back(std::move(element));
    } else if ((node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) &&
               node.parent().type() == pugi::node_element) {
      inside += node.value();
    }
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node && !node.next_sibling()) node = node.parent();
    if (node) node = node.next_sibling();
  }
  if (found.size() != expected->first.size()) fail("pugixml finds other elements", text);
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (found[i].name != expected->first[i].name) fail("pugixml names an element otherwise", text, found[i].name);
    if (found[i].attributes != expected->first[i].attributes) {
      fail("pugixml reads other attributes", text, found[i].name);
    }
  }
  if (inside != expected->second) fail("pugixml reads other text", text, inside);
}

const XmlReadOptions kAllOptions[] = {
    {false, false, false}, {true, false, false}, {false, true, false}, {true, true, false},
    {false, false, true},  {true, false, true},  {false, true, true},  {true, true, true},
};

std::string repeated(std::string_view text, std::size_t size) {
  std::string out;
  if (text.empty()) return out;
  while (out.size() < size) out += text;
  return out;
}

void read_through(std::string_view text, const XmlReadOptions& options) {
  XmlPullReader reader(text, options);
  for (;;) {
    auto token = reader.next();
    if (!token || token->kind == XmlTokenKind::End) return;
  }
}

// Sixteen times the input is read in about sixteen times as long (a
// quadratic cost would take 256 times): deep nesting and many declarations
// in scope come from repeating what opens elements. Read plainly and with
// every option on, the two that cost more than the plain reading.
void check_scaling(std::string_view text) {
  const std::string little = repeated(text, std::max<std::size_t>(4096, text.size()));
  const std::string large = repeated(text, 16 * little.size());
  for (const XmlReadOptions& options : {kAllOptions[0], kAllOptions[7]}) {
    const double little_cost = processor_seconds_of([&] { read_through(little, options); }, 2);
    const double large_cost = processor_seconds_of([&] { read_through(large, options); }, 2);
    if (large_cost > 64 * little_cost + 0.02) {
      fail("reading grows faster than the input", text,
           describe(options) + "\n" + std::to_string(little_cost) + " s, then " + std::to_string(large_cost) + " s");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Deep nesting, many declarations in scope with a prefix that none binds,
  // long runs of references, and shapes that fail at the very end.
  for (const char* shape : {"<a>", "<q:a xmlns:x='u'>", "<p:a xmlns:p='u' xmlns='v'>", "<a><b/>t&amp;", "&#65;x",
                            "<a b='&lt;'>", "<!-- x -->", "<a>]]>", "<?p?><![CDATA[c]]>", "</a>", "<a b='"}) {
    check_scaling(shape);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<Reading> readings;
  for (const XmlReadOptions& options : kAllOptions) readings.push_back(read(text, options));
  const Reading& plain = readings.front();
  if (!same_reading(plain, read(text, kAllOptions[0])) || !same_reading(readings[7], read(text, kAllOptions[7]))) {
    fail("not deterministic", text);
  }
  for (std::size_t i = 1; i < readings.size(); ++i) check_options_agree(text, plain, readings[i], kAllOptions[i]);
  const bool valid_utf8 = tarvo::common::is_valid_utf8(text);
  check_attributes(text, plain, valid_utf8);
  check_attributes(text, readings[4], valid_utf8);
  check_decoding(text, text, valid_utf8);
  check_against_pugixml(text, plain);
  // One input in 32 also measures the growth of the time.
  if (size > 0 && size <= 256 && (data[0] % 32) == 0) check_scaling(text);
  return 0;
}
