#include "extract/packages/package_xml.hpp"

#include "common/text/decimal.hpp"
#include "common/text/unicode.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace tarvo::extract {

namespace {

constexpr std::array<std::string_view, 5> kPredefinedEntities = {"lt", "gt", "amp", "apos", "quot"};

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
}

// Moves `at` past the document type declaration that starts there when it
// has no internal subset ("[" outside its quoted identifiers); false when
// it has one or never ends.
bool skip_declaration_without_subset(std::string_view text, std::size_t& at) {
  char quote = 0;
  for (std::size_t i = at + 9; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      return false;
    } else if (c == '>') {
      at = i + 1;
      return true;
    }
  }
  return false;
}

// Whether the character reference at `at` ("&#...;") is one the parser
// decodes, and its number is a surrogate or past U+10FFFF: the parser writes
// any number as if it were a character, which here would be bytes that are
// not UTF-8 (a number too large for 32 bits wraps round to a character the
// markup never named).
bool references_no_character(std::string_view text, std::size_t at) {
  std::size_t i = at + 2;
  const bool hex = i < text.size() && text[i] == 'x';
  if (hex) ++i;
  const std::size_t digits = i;
  std::uint32_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    std::uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      digit = static_cast<std::uint32_t>((c | ' ') - 'a' + 10);
    } else {
      break;
    }
    // Past U+10FFFF is past any character, however many digits follow.
    value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + digit, 0x110000);
  }
  if (i == digits || i >= text.size() || text[i] != ';') return false;
  return value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF);
}

// The parser skips a document type declaration silently and leaves an entity
// it does not know as written, so both are looked for in the markup itself
// before parsing: outside comments, CDATA sections and processing
// instructions, where neither means anything.
std::optional<std::string> refused_construct(std::string_view text) {
  std::size_t i = 0;
  const auto skip_past = [&](std::string_view end) {
    const std::size_t found = text.find(end, i);
    i = found == std::string_view::npos ? text.size() : found + end.size();
  };
  while (i < text.size()) {
    const char c = text[i];
    if (c == '<') {
      const std::string_view rest = text.substr(i);
      if (rest.starts_with("<!--")) {
        i += 4;
        skip_past("-->");
      } else if (rest.starts_with("<![CDATA[")) {
        i += 9;
        skip_past("]]>");
      } else if (rest.starts_with("<?")) {
        i += 2;
        skip_past("?>");
      } else if (rest.starts_with("<!DOCTYPE")) {
        // One without an internal subset ("<!DOCTYPE html>", XHTML's public
        // identifiers) declares nothing and is skipped; a subset could
        // declare entities, which are never expanded.
        if (!skip_declaration_without_subset(text, i)) {
          return std::string("document type declarations with an internal subset are not accepted");
        }
      } else {
        ++i;
      }
      continue;
    }
    if (c == '&') {
      std::size_t end = i + 1;
      if (end < text.size() && text[end] == '#') {
        // Character references are otherwise the parser's to check.
        if (references_no_character(text, i)) return fmt::format("character reference to no character at offset {}", i);
        ++i;
        continue;
      }
      while (end < text.size() && is_name_char(text[end])) ++end;
      if (end >= text.size() || text[end] != ';' || end == i + 1) {
        return fmt::format("malformed entity reference at offset {}", i);
      }
      const std::string_view name = text.substr(i + 1, end - i - 1);
      bool predefined = false;
      for (const std::string_view known : kPredefinedEntities) predefined = predefined || name == known;
      if (!predefined) return fmt::format("unknown entity '{}' at offset {}", name, i);
      i = end + 1;
      continue;
    }
    ++i;
  }
  return std::nullopt;
}

// The next node after `node` in document order within the subtree of `top`,
// or an empty node at its end. Walking this way keeps deep documents off
// the call stack.
pugi::xml_node next_in_subtree(const pugi::xml_node& node, const pugi::xml_node& top) {
  if (pugi::xml_node child = node.first_child()) return child;
  for (pugi::xml_node at = node; at && at != top; at = at.parent()) {
    if (pugi::xml_node sibling = at.next_sibling()) return sibling;
  }
  return {};
}

}  // namespace

namespace {

// What the parser takes for each node and each attribute it makes.
constexpr std::uint64_t kParsedNodeBytes = 64;
constexpr std::uint64_t kParsedAttributeBytes = 40;

}  // namespace

ExtractionError archive_error(const common::ZipError& error) {
  if (error.kind == common::ZipError::Kind::Io) return ExtractionError::io(error.message);
  return ExtractionError::zip(error.message);
}

tl::expected<common::ZipArchive, ExtractionError> open_package(const std::filesystem::path& path) {
  auto archive = common::ZipArchive::open_file(path);
  if (!archive) return tl::unexpected(archive_error(archive.error()));
  archive->limit_total(kMaxPackageInflatedBytes, kMaxPackagePartReads,
                       {.ratio = kMaxPartInflationRatio, .floor_bytes = kPartInflationFloorBytes});
  return std::move(*archive);
}

tl::expected<std::optional<std::string>, ExtractionError> read_package_part(const common::ZipArchive& archive,
                                                                             std::string_view name) {
  const std::optional<std::size_t> index = archive.find(name);
  if (!index) return std::optional<std::string>();
  if (auto opened = archive.check_entry(*index); !opened) {
    return tl::unexpected(ExtractionError::zip(opened.error().message));
  }
  const auto too_large = [&] { return ExtractionError::parse(fmt::format("{} exceeds XML size limit", name)); };
  if (archive.entries()[*index].uncompressed_size > kMaxXmlPartBytes) return tl::unexpected(too_large());
  auto content = archive.read_entry(*index, kMaxXmlPartBytes);
  if (!content) {
    // The header may understate the size: the limit counted while
    // inflating is what holds.
    if (content.error().kind == common::ZipError::Kind::TooLarge) return tl::unexpected(too_large());
    if (content.error().kind == common::ZipError::Kind::OverBudget) {
      return tl::unexpected(ExtractionError::parse(content.error().message));
    }
    return tl::unexpected(ExtractionError::io(content.error().message));
  }
  if (!common::is_valid_utf8(*content)) return tl::unexpected(ExtractionError::io(std::string(kPartNotUtf8)));
  return std::optional<std::string>(std::move(*content));
}

tl::expected<XmlPart, ExtractionError> parse_xml_part(std::string_view text) {
  if (auto refused = refused_construct(text)) return tl::unexpected(ExtractionError::parse(std::move(*refused)));
  // The tree is held beside the decompressed parts it came from: a node
  // for each element and run of text, a record for each attribute, and its
  // own copy of the text.
  const auto count = [&](char c) { return static_cast<std::uint64_t>(std::count(text.begin(), text.end(), c)); };
  auto held = common::hold_beside_inflation(text.size() + kParsedNodeBytes * count('<') +
                                            kParsedAttributeBytes * count('='));
  if (!held) return tl::unexpected(ExtractionError::parse(std::move(held.error())));
  auto document = std::shared_ptr<pugi::xml_document>(
      new pugi::xml_document, [held = std::move(*held)](pugi::xml_document* tree) { delete tree; });
  const pugi::xml_parse_result parsed =
      document->load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);
  if (!parsed) {
    return tl::unexpected(ExtractionError::parse(fmt::format("{} at offset {}", parsed.description(), parsed.offset)));
  }
  XmlPart part;
  part.document_ = std::move(document);
  return part;
}

std::string_view local_name(std::string_view qualified_name) {
  const std::size_t colon = qualified_name.find(':');
  return colon == std::string_view::npos ? qualified_name : qualified_name.substr(colon + 1);
}

std::string_view local_name(const pugi::xml_node& node) { return local_name(std::string_view(node.name())); }

std::string_view local_name(const pugi::xml_attribute& attribute) {
  return local_name(std::string_view(attribute.name()));
}

bool has_prefix(std::string_view qualified_name) { return qualified_name.find(':') != std::string_view::npos; }

bool is_text_node(const pugi::xml_node& node) {
  return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

bool is_element(const pugi::xml_node& node, std::string_view name) {
  return node.type() == pugi::node_element && local_name(node) == name;
}

pugi::xml_attribute first_attribute(const pugi::xml_node& element, std::string_view name) {
  for (pugi::xml_attribute attribute : element.attributes()) {
    if (local_name(attribute) == name) return attribute;
  }
  return {};
}

pugi::xml_attribute first_prefixed_attribute(const pugi::xml_node& element, std::string_view name) {
  for (pugi::xml_attribute attribute : element.attributes()) {
    if (has_prefix(attribute.name()) && local_name(attribute) == name) return attribute;
  }
  return {};
}

pugi::xml_node first_child_element(const pugi::xml_node& element, std::string_view name) {
  for (pugi::xml_node child : element.children()) {
    if (is_element(child, name)) return child;
  }
  return {};
}

pugi::xml_node first_descendant(const pugi::xml_node& element, std::string_view name) {
  for (pugi::xml_node at = next_in_subtree(element, element); at; at = next_in_subtree(at, element)) {
    if (is_element(at, name)) return at;
  }
  return {};
}

void for_each_descendant(const pugi::xml_node& element, const std::function<void(const pugi::xml_node&)>& visit) {
  for (pugi::xml_node at = next_in_subtree(element, element); at; at = next_in_subtree(at, element)) {
    if (at.type() == pugi::node_element) visit(at);
  }
}

std::string element_text(const pugi::xml_node& element) {
  std::string text;
  for (pugi::xml_node at = next_in_subtree(element, element); at; at = next_in_subtree(at, element)) {
    if (is_text_node(at)) text += at.value();
  }
  return text;
}

std::optional<std::string_view> first_child_text(const pugi::xml_node& element) {
  const pugi::xml_node child = element.first_child();
  if (!child || !is_text_node(child)) return std::nullopt;
  return std::string_view(child.value());
}

std::string office_run_text(const pugi::xml_node& element, std::string_view run_name) {
  std::string text;
  for_each_descendant(element, [&](const pugi::xml_node& run) {
    if (!is_element(run, run_name)) return;
    if (const std::optional<std::string_view> run_text = first_child_text(run)) text += *run_text;
  });
  return text;
}

std::optional<std::uint32_t> parse_decimal_u32(std::string_view text) {
  return common::parse_unsigned_decimal<std::uint32_t>(text);
}

std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
  return common::parse_unsigned_decimal<std::uint64_t>(text);
}

}  // namespace tarvo::extract
