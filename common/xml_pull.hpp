#pragma once

// A pull reader of XML text: tags, text and the rest one token at a time,
// each with the byte offsets before and after it, and the well-formedness
// checks a streaming reader makes (end tags match their start tags, no end
// tag without a start, no bare "&", the document ends with every element
// closed). Attributes are read only when asked, and their values are
// entity-decoded then. No tree is built: memory is the stack of open names
// and, when namespaces are resolved, the declarations in scope.

#include <tl/expected.hpp>

#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::common {

// EntityRef comes only from a reader that reports references on their own
// (XmlReadOptions::entity_references).
enum class XmlTokenKind { StartTag, EmptyTag, EndTag, Text, EntityRef, CData, Comment, Declaration, DocType, End };

struct XmlToken {
  XmlTokenKind kind = XmlTokenKind::End;
  std::size_t offset = 0;   // of the token's first byte
  std::size_t end = 0;      // just past its last byte
  std::string_view name;    // of a tag
  std::string_view body;    // a tag's attribute text; the raw text, comment, data or whole "&name;" otherwise
  // With XmlReadOptions::namespaces, for a tag: the URI its prefix (or the
  // default namespace) is bound to, empty for none; false when the prefix
  // is declared nowhere in scope. Valid until the next token is read.
  std::string_view namespace_uri;
  bool namespace_bound = true;
};

struct XmlReadOptions {
  // Text stops at each "&": references come as EntityRef tokens, checked
  // only for their form ("&" name ";") and left for the caller to decode.
  bool entity_references = false;
  // Tags carry the namespace URI their prefix resolves to in scope. A tag
  // whose declarations do not read, declare "xmlns:" without a prefix or
  // bind a prefix to an empty URI is an error.
  bool namespaces = false;
  // The text may end with elements still open: End comes all the same, and
  // the caller, which keeps its own stack, says what that means.
  bool open_elements_at_end = false;
};

struct XmlAttribute {
  std::string_view name;
  std::string_view raw_value;  // between the quotes, undecoded
};

struct XmlError {
  std::size_t offset = 0;
  std::string message;
};

class XmlPullReader {
 public:
  explicit XmlPullReader(std::string_view text, XmlReadOptions options = {}) : text_(text), options_(options) {}

  // The next token; after the last one, End. An error ends the reading.
  tl::expected<XmlToken, XmlError> next();

 private:
  struct Binding {
    std::string_view prefix;  // empty for the default namespace
    std::string uri;
    // The declaration of the same prefix this one hides, or npos.
    std::size_t shadowed = std::string_view::npos;
  };

  tl::expected<XmlToken, XmlError> read_token();
  tl::expected<XmlToken, XmlError> read_text();
  tl::expected<XmlToken, XmlError> read_reference();
  tl::expected<XmlToken, XmlError> read_markup();
  tl::expected<XmlToken, XmlError> read_tag(std::size_t start);
  tl::expected<void, XmlError> declare_namespaces(XmlToken& token);
  void resolve_namespace(XmlToken& token) const;
  void leave_scope();

  std::string_view text_;
  XmlReadOptions options_;
  std::size_t at_ = 0;
  std::vector<std::string_view> open_;
  // The declarations in scope, innermost last, and for each open element
  // (and an empty tag just read) how many of them were in scope before it.
  // Each prefix maps to its innermost declaration, so that resolving a tag
  // never walks every declaration in scope.
  std::deque<Binding> bindings_;
  std::map<std::string_view, std::size_t> innermost_;
  std::vector<std::size_t> scopes_;
  bool leave_scope_pending_ = false;
};

// The attributes of a tag's attribute text, in order. Fails on text that is
// not `name="value"` or `name='value'` pairs.
tl::expected<std::vector<XmlAttribute>, XmlError> parse_xml_attributes(std::string_view body);

// The predefined entities and numeric character references decoded; any
// other "&" is an error, and so is a reference to NUL, to a surrogate or past
// U+10FFFF. Other characters XML does not allow are decoded for the caller
// to judge.
tl::expected<std::string, XmlError> decode_xml_entities(std::string_view raw);

// The part of a name after its first ":", or the whole name.
std::string_view xml_local_name(std::string_view name);

}  // namespace tarvo::common
