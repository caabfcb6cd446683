// Each kind of document goes to the one reader that knows its structure; the
// template formats (dotx, potx, ott, otp, xlsm) are the same packages as the
// documents they make.

#include "documents/office/whole_document.hpp"

#include "common/text/unicode.hpp"
#include "documents/office/docx_markdown.hpp"
#include "documents/writers/markdown_literal.hpp"
#include "extract/packages/ebook_structure.hpp"
#include "extract/packages/presentation_structure.hpp"
#include "extract/packages/spreadsheet_structure.hpp"
#include "extract/packages/word_structure.hpp"
#include "extract/pdf/pdf_structure.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <system_error>
#include <vector>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;

using UnitReader = tl::expected<extract::StructuredDocument, extract::ExtractionError> (*)(const fs::path&);

// Wraps the two-argument PDF extractor as a one-argument function, so it fits the UnitReader
// pointer type and can stand in the table below.
tl::expected<extract::StructuredDocument, extract::ExtractionError> pdf_pages(const fs::path& path) {
  return extract::extract_pdf_structure(path, false);
}

// One row of the table: the extension is held in lower case and without its dot, since lookup
// compares it exactly.
struct Kind {
  std::string_view extension;
  // Null for a Word document, which the Word walk reads.
  UnitReader units;
};

// The count must match the rows. With a larger one the array would end in an entry whose extension
// is empty and whose reader is null, and a file without an extension would then match it and go to
// the Word walk.
constexpr std::array<Kind, 13> kKinds = {{
    {"docx", nullptr},
    {"dotx", nullptr},
    {"docm", nullptr},
    {"odt", extract::extract_odt_units},
    {"ott", extract::extract_odt_units},
    {"pptx", extract::extract_pptx_units},
    {"potx", extract::extract_pptx_units},
    {"odp", extract::extract_odp_units},
    {"otp", extract::extract_odp_units},
    {"epub", extract::extract_epub_units},
    {"pdf", pdf_pages},
    {"xlsx", extract::extract_xlsx_units},
    {"ods", extract::extract_ods_units},
}};

// The comparison is exact, so a caller lowers the extension first; the pointer returned leads into
// the constant table and stays valid for the whole run.
const Kind* kind_of(std::string_view extension) {
  const auto found = std::find_if(kKinds.begin(), kKinds.end(), [&](const Kind& k) { return k.extension == extension; });
  return found == kKinds.end() ? nullptr : &*found;
}

// "Report.DOCX" gives "docx" and a name without an extension gives an empty string. Only A to Z
// are lowered, so the result does not depend on the locale.
std::string lower_extension(const fs::path& path) {
  std::string extension = path.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return extension;
}

// A path's native bytes need not be valid UTF-8, so messages take this form of it rather than the
// raw name.
std::string shown(const fs::path& path) { return common::lossy_utf8(path.native()); }

std::string no_text(const fs::path& source) {
  return "extracted no text from " + shown(source) +
         " \u2014 it may be image-only or an unsupported binary. Conversion needs readable text.";
}

// If the size cannot be read the message says 0 bytes instead of failing. The unit kind gets an
// "s" for its plural, and the shift by 20 turns the byte bound into MiB.
std::string too_long(const fs::path& source, std::string_view unit_kind) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(source, error);
  return fmt::format(
      "{} ({} bytes) is longer than a conversion reads whole: its text passes {} {}s or {} MiB, so nothing was "
      "written. Split the document and convert the parts.",
      shown(source), error ? 0 : size, extract::kMaxStructuredUnits, unit_kind,
      extract::kMaxStructuredBodyBytes >> 20);
}

bool blank(std::string_view text) { return common::trim_white_space_view(text).empty(); }

// A sheet's lines as a table of each cell's reference and value; a line
// that opens no cell continues the value above it.
std::string sheet_table(std::string_view body) {
  // The header is row one from the start, so a size above one means that at least one cell has
  // been opened.
  std::vector<std::vector<std::string>> rows{{"Cell", "Value"}};
  std::size_t start = 0;
  // With <= the empty line after a final line break is visited too; the loop still ends, because
  // the last line sets start to one past the size.
  while (start <= body.size()) {
    const std::size_t end = std::min(body.find('\n', start), body.size());
    const std::string_view line = body.substr(start, end - start);
    const std::string_view value = extract::workbook_text_of_line(line);
    // The two views are compared by address, not by text: a value that begins further on in the
    // line means a reference and separator came before it. This holds only while the value is a
    // view into the same line.
    if (value.data() != line.data()) {
      // What remains after the value and the separator is the reference: with "B2", a separator of
      // s bytes and a 5-byte value, 2 + s + 5 - 5 - s leaves 2.
      const std::size_t reference = line.size() - value.size() - extract::kCellSeparator.size();
      rows.push_back({std::string(line.substr(0, reference)), std::string(value)});
    } else if (rows.size() > 1) {
      // A line that comes before the first cell has no value to continue and is dropped.
      rows.back()[1] += "\n" + std::string(line);
    }
    start = end + 1;
  }
  return rows.size() > 1 ? markdown_pipe_table(rows) : std::string();
}

std::string units_text(const extract::StructuredDocument& document, WholeForm form) {
  // the units a heading section starts at are the headings, at its level
  std::vector<std::uint32_t> heading_level(document.units.size() + 1, 0);
  // Levels are indexed by unit number, and the extra slot makes room for a number equal to the
  // unit count: 3 units give slots 0 to 3. When two heading sections start at one unit, the later
  // one sets its level.
  for (const extract::StructuredSection& section : document.sections) {
    if (document.unit_kind == "paragraph" && section.source == extract::section_source::kHeading &&
        section.start_unit < heading_level.size()) {
      heading_level[section.start_unit] = section.level;
    }
  }
  const bool sheets = document.unit_kind == "sheet";
  std::string out;
  for (std::size_t i = 0; i < document.units.size(); ++i) {
    const extract::StructuredUnit& unit = document.units[i];
    // A sheet without cells is kept at this point, so its title can still appear.
    if (blank(unit.body) && !sheets) continue;
    std::string block;
    if (form == WholeForm::kText) {
      block = sheets ? unit.title + "\n" + unit.body : unit.body;
      while (!block.empty() && (block.back() == '\n' || block.back() == ' ')) block.pop_back();
      // Trailing breaks and spaces were cut, so each block ends in exactly one line break; the one
      // added between blocks then makes a single blank line.
      block += "\n";
    } else if (sheets) {
      block = "## " + markdown_escaped(unit.title.empty() ? unit.label : unit.title, false) + "\n\n" +
              sheet_table(unit.body);
    } else if (const std::uint32_t level = unit.number < heading_level.size() ? heading_level[unit.number] : 0;
               level > 0) {
      std::string line = unit.body;
      // A Markdown heading ends at its line break, so a heading that spans lines is joined into
      // one.
      std::replace(line.begin(), line.end(), '\n', ' ');
      std::replace(line.begin(), line.end(), '\t', ' ');
      // Markdown has six heading levels, so level 8 is written with six signs.
      block = std::string(std::min<std::uint32_t>(level, 6), '#') + " " +
              markdown_escaped(common::trim_white_space(line), false) + "\n";
    } else {
      block = markdown_line_paragraphs(unit.body);
    }
    // Checked again after rendering, since a sheet with neither title nor body comes out as a bare
    // line break in the text form.
    if (blank(block)) continue;
    if (!out.empty()) out += "\n";
    out += block;
  }
  return out;
}

}  // namespace

bool reads_whole_document(std::string_view extension) { return kind_of(extension) != nullptr; }

tl::expected<std::string, std::string> whole_document(const fs::path& source, WholeForm form) {
  const Kind* kind = kind_of(lower_extension(source));
  if (kind == nullptr) {
    return tl::unexpected("convert_file cannot read `." + lower_extension(source) + "` documents whole.");
  }
  // The Word walk returns finished text for either form, so units and the cut check below do not
  // apply to it.
  if (kind->units == nullptr) {
    auto text = form == WholeForm::kMarkdown ? docx_markdown(source) : docx_plain_text(source);
    if (!text) return tl::unexpected("could not read " + shown(source) + ": " + text.error());
    return text;
  }
  auto document = kind->units(source);
  if (!document) {
    const std::string& detail = document.error().detail;
    // Only these two parse details mean that there was nothing to read; every other failure keeps
    // the reader's own message.
    if (document.error().kind == extract::ExtractionError::Kind::Parse &&
        (detail == extract::kNoReadableContent || detail == extract::kPdfNeedsOcr)) {
      return tl::unexpected(no_text(source));
    }
    return tl::unexpected("could not read " + shown(source) + ": " + document.error().message());
  }
  // Tested before any text is put together, so a partly read document is never returned as if it
  // were whole.
  if (document->cut) return tl::unexpected(too_long(source, document->unit_kind));
  return units_text(*document, form);
}

}  // namespace tarvo::documents
