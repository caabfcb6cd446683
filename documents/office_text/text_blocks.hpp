#pragma once

// Which parts of a DOCX or PPTX carry editable text, the order they are
// listed in, and how one part's XML is cut into text blocks: paragraph
// pieces made of text runs, each run with the byte range of its raw content
// so an edit can replace exactly those bytes.

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace tarvo::documents {

struct TextRun {
  std::string text;      // the raw content with its references decoded
  std::size_t raw_start = 0;  // first byte after the start tag
  std::size_t raw_end = 0;    // the "<" of the end tag
};

struct TextBlock {
  std::vector<TextRun> runs;
  std::string text() const;
};

// `format` is "docx" or "pptx".
bool is_office_text_part(std::string_view format, std::string_view name);

// (not the body or a slide, the digits of the last segment, the name).
using OfficePartOrderKey = std::tuple<bool, std::uint64_t, std::string_view>;
OfficePartOrderKey office_part_order_key(std::string_view name);

tl::expected<std::vector<TextBlock>, std::string> read_text_blocks(std::string_view xml);

}  // namespace tarvo::documents
