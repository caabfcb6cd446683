#pragma once

// One parsed Markdown block as one WordprocessingML paragraph: its style,
// spacing and indent, and each run's emphasis, font, size and hyperlink.
// The document collects the body XML and the relationships the paragraphs
// need (hyperlink targets, pictures); the package writer numbers them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::documents {

// A run of this text alone is a line break within its paragraph.
inline constexpr std::string_view kLineBreakRun = "\n";

struct RunSpec {
  std::string text;
  bool bold = false;
  bool italic = false;
  bool code = false;
  std::optional<std::string> link{};
};

struct ParagraphSpec {
  std::vector<RunSpec> runs;
  std::optional<std::string> marker{};
  bool title = false;
  bool indented = false;
  bool code_block = false;
  std::uint8_t heading_level = 0;
  // 0 for a paragraph or a top-level list item, 1 for an item of a list
  // nested in an item, and so on.
  std::uint8_t list_depth = 0;
};

struct DocxDocument {
  std::string body;  // the children of w:body, sectPr excluded
  std::vector<std::string> hyperlinks;  // targets; relationship "rIdLink{n}" is hyperlinks[n-1]
  std::vector<std::string> pictures;    // PNG bytes; relationship "rIdImage{n}"
};

// The relationship id of a new external hyperlink to `target`.
std::string add_hyperlink(DocxDocument& document, const std::string& target);

// Appends the paragraph; a block without runs, marker or heading adds nothing.
void docx_paragraph_append(DocxDocument& document, ParagraphSpec paragraph);

// A run's XML with the given properties XML (may be empty); kLineBreakRun
// gives a break.
std::string docx_run(const std::string& properties, const std::string& text);

}  // namespace tarvo::documents
