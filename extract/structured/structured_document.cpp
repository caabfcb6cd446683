/*
 * Chooses a document's reader from its file extension alone and passes on that reader's result or
 * error unchanged. One table serves both the dispatch and the question whether a file is read as
 * lines, so the two cannot disagree. A PDF has two routes: the table's entry reads it without page
 * sampling, while extract_structured_document catches it before the lookup and asks for sampling.
 */
#include "extract/structured/structured_document.hpp"

#include "extract/file_types/file_name.hpp"
#include "extract/packages/ebook_structure.hpp"
#include "extract/packages/presentation_structure.hpp"
#include "extract/packages/spreadsheet_structure.hpp"
#include "extract/packages/word_structure.hpp"
#include "extract/pdf/pdf_structure.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace tarvo::extract {

namespace {

using Reader = tl::expected<StructuredDocument, ExtractionError> (*)(const std::filesystem::path&);

struct StructuredReader {
  std::string_view extension;
  Reader read;
};

// Fixes the second argument so that the PDF reader fits the one-argument Reader signature.
tl::expected<StructuredDocument, ExtractionError> read_pdf_pages(const std::filesystem::path& path) {
  return extract_pdf_structure(path, false);
}

// Keep the size equal to the number of entries: a spare slot would hold an empty extension and a
// null reader.
constexpr std::array<StructuredReader, 11> kReaders = {{
    {"md", extract_line_units},
    {"markdown", extract_line_units},
    {"txt", extract_line_units},
    {"pdf", read_pdf_pages},
    {"docx", extract_docx_units},
    {"odt", extract_odt_units},
    {"pptx", extract_pptx_units},
    {"odp", extract_odp_units},
    {"xlsx", extract_xlsx_units},
    {"ods", extract_ods_units},
    {"epub", extract_epub_units},
}};

// The pointer leads into the constant table, so it stays valid; null means no entry matches.
const StructuredReader* reader_of(const std::filesystem::path& path) {
  const std::string extension = lower_extension(path);
  const auto reader = std::find_if(kReaders.begin(), kReaders.end(),
                                   [&](const StructuredReader& entry) { return entry.extension == extension; });
  return reader == kReaders.end() ? nullptr : &*reader;
}

}  // namespace

// Compares function pointers, so "md", "markdown" and "txt" all answer true.
bool reads_line_units(const std::filesystem::path& path) {
  const StructuredReader* reader = reader_of(path);
  return reader != nullptr && reader->read == extract_line_units;
}

tl::expected<StructuredDocument, ExtractionError> extract_structured_units(const std::filesystem::path& path) {
  const StructuredReader* reader = reader_of(path);
  if (reader == nullptr) {
    const std::string extension = lower_extension(path);
    return tl::unexpected(ExtractionError::parse(fmt::format("unsupported structured document: {}", extension)));
  }
  return reader->read(path);
}

tl::expected<StructuredDocument, ExtractionError> extract_structured_document(const std::filesystem::path& path) {
  if (lower_extension(path) == "pdf") return extract_pdf_structure(path, true);
  return extract_structured_units(path);
}

}  // namespace tarvo::extract
