#pragma once

// What the structured readers of ZIP packages (office, OpenDocument, e-book)
// share: opening the archive, reading one part as UTF-8 text within the part
// size limit, parsing it into an XML tree, and finding elements and
// attributes by their local name whatever namespace prefix they carry.
//
// The XML tree skips a document type declaration without an internal
// subset ("<!DOCTYPE html>") and refuses one with a subset and any named
// entity other than the five XML predefines: a chapter that carries one is
// read as HTML instead, and nothing an entity declaration says is ever
// expanded.

#include "common/files/zip.hpp"
#include "extract/extraction_error.hpp"

#include <pugixml.hpp>
#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace tarvo::extract {

// A part that decompresses to more is refused with "{name} exceeds XML size
// limit"; one of exactly this size is read.
inline constexpr std::uint64_t kMaxXmlPartBytes = std::uint64_t{32} << 20;

// What one package may decompress in all, over every part read, and how
// many part reads it may take: a small archive naming one part thousands of
// times, or thousands of parts, stops there.
inline constexpr std::uint64_t kMaxPackageInflatedBytes = std::uint64_t{256} << 20;
inline constexpr std::uint64_t kMaxPackagePartReads = 4096;

// A part that inflates past the floor and past this many times its stored
// size is taken for a bomb: it is refused and nothing more of its package
// is read. Real parts stay far below: LibreOffice's own packages of one
// line or one empty paragraph repeated 100,000 times deflate about 250
// times, while a run of one byte deflates over 1,000 times.
inline constexpr std::uint64_t kMaxPartInflationRatio = 500;
inline constexpr std::uint64_t kPartInflationFloorBytes = std::uint64_t{4} << 20;

// The text of the Io error for a part that is not UTF-8.
inline constexpr std::string_view kPartNotUtf8 = "stream did not contain valid UTF-8";

// The archive reader's failure as an extraction error: Io when the file
// could not be read, Zip (with the reader's message) for everything else.
ExtractionError archive_error(const common::ZipError& error);

// Opens the file as a ZIP archive held to the package budgets above.
tl::expected<common::ZipArchive, ExtractionError> open_package(const std::filesystem::path& path);

// The entry of exactly this name as UTF-8 text; nothing when the archive has
// no such entry. A part over kMaxXmlPartBytes fails with the size text,
// whether its header says so or only its decompression shows it.
tl::expected<std::optional<std::string>, ExtractionError> read_package_part(const common::ZipArchive& archive,
                                                                             std::string_view name);

// A parsed part. Text nodes are kept as written, white-space-only ones
// included; CDATA sections are text nodes too.
class XmlPart {
 public:
  const pugi::xml_document& document() const { return *document_; }
  pugi::xml_node root() const { return document_->document_element(); }

 private:
  friend tl::expected<XmlPart, ExtractionError> parse_xml_part(std::string_view text);
  std::shared_ptr<pugi::xml_document> document_;
};

// Fails with a Parse error carrying the parser's message (or the refusal of
// a document type declaration, an undeclared entity, or a character
// reference to a surrogate or past U+10FFFF, whose text would not be UTF-8).
tl::expected<XmlPart, ExtractionError> parse_xml_part(std::string_view text);

// The name after any "prefix:".
std::string_view local_name(std::string_view qualified_name);
std::string_view local_name(const pugi::xml_node& node);
std::string_view local_name(const pugi::xml_attribute& attribute);
// Whether the name carries a "prefix:".
bool has_prefix(std::string_view qualified_name);

bool is_text_node(const pugi::xml_node& node);
// Whether the element's local name is `name`.
bool is_element(const pugi::xml_node& node, std::string_view name);

// The first attribute, in document order, whose local name is `name`.
pugi::xml_attribute first_attribute(const pugi::xml_node& element, std::string_view name);
// The same among the attributes that carry a prefix (r:id, not id).
pugi::xml_attribute first_prefixed_attribute(const pugi::xml_node& element, std::string_view name);
// The first child element, or the first element of the subtree below
// `element` in document order, with this local name.
pugi::xml_node first_child_element(const pugi::xml_node& element, std::string_view name);
pugi::xml_node first_descendant(const pugi::xml_node& element, std::string_view name);

// Calls `visit` for every element of the subtree below `element` (not
// `element` itself) in document order.
void for_each_descendant(const pugi::xml_node& element, const std::function<void(const pugi::xml_node&)>& visit);

// Calls `enter` for every node of the subtree of `top` (itself included) in
// document order, and `leave` once the node's subtree is done. Iterative, so
// a deeply nested part never exhausts the call stack; a reader that needs to
// know what lies in each element's subtree learns it in one pass over the
// part rather than one pass per element, which hostile nesting would make
// quadratic. An `enter` that answers bool ends the walk when it answers
// false.
template <typename Enter, typename Leave>
void walk_subtree(const pugi::xml_node& top, Enter&& enter, Leave&& leave) {
  pugi::xml_node node = top;
  while (node) {
    if constexpr (std::is_same_v<decltype(enter(node)), bool>) {
      if (!enter(node)) return;
    } else {
      enter(node);
    }
    if (pugi::xml_node child = node.first_child()) {
      node = child;
      continue;
    }
    while (node) {
      leave(node);
      if (node == top) {
        node = pugi::xml_node();
      } else if (pugi::xml_node sibling = node.next_sibling()) {
        node = sibling;
        break;
      } else {
        node = node.parent();
      }
    }
  }
}

// The texts of every text node below the element, in document order, joined
// with nothing between.
std::string element_text(const pugi::xml_node& element);

// The text of the element's first child when that child is a text node;
// nothing otherwise. How runs of office text ("t" elements) are read.
std::optional<std::string_view> first_child_text(const pugi::xml_node& element);

// The texts of the `run_name` elements below `element` (office runs: "t",
// "v") whose first child is a text node, joined with nothing between.
std::string office_run_text(const pugi::xml_node& element, std::string_view run_name);

// A decimal number as attribute values write it: one optional leading "+",
// then digits only, fitting the type. Empty, a lone sign, any other
// character or an overflow give nothing.
std::optional<std::uint32_t> parse_decimal_u32(std::string_view text);
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);

}  // namespace tarvo::extract
