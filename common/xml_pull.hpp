#pragma once

// A pull reader of XML text: tags, text and the rest one token at a time,
// each with its byte offset, and the well-formedness checks a streaming
// reader makes (end tags match their start tags, no end tag without a start,
// no bare "&", the document ends with every element closed). Attributes are
// read only when asked, and their values are entity-decoded then.

#include <tl/expected.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::common {

enum class XmlTokenKind { StartTag, EmptyTag, EndTag, Text, CData, Comment, Declaration, DocType, End };

struct XmlToken {
  XmlTokenKind kind = XmlTokenKind::End;
  std::size_t offset = 0;   // of the token's first byte
  std::string_view name;    // of a tag
  std::string_view body;    // a tag's attribute text; the raw text, comment or data otherwise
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
  explicit XmlPullReader(std::string_view text) : text_(text) {}

  // The next token; after the last one, End. An error ends the reading.
  tl::expected<XmlToken, XmlError> next();

 private:
  tl::expected<XmlToken, XmlError> read_markup();
  tl::expected<XmlToken, XmlError> read_tag(std::size_t start);

  std::string_view text_;
  std::size_t at_ = 0;
  std::vector<std::string_view> open_;
};

// The attributes of a tag's attribute text, in order. Fails on text that is
// not `name="value"` or `name='value'` pairs.
tl::expected<std::vector<XmlAttribute>, XmlError> parse_xml_attributes(std::string_view body);

// The predefined entities and numeric character references decoded; any
// other "&" is an error.
tl::expected<std::string, XmlError> decode_xml_entities(std::string_view raw);

// The part of a name after its first ":", or the whole name.
std::string_view xml_local_name(std::string_view name);

}  // namespace tarvo::common
