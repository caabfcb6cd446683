// Feeds arbitrary bytes to the package readers as a file the indexer met on
// disk under each package extension: the plain-text reader and the
// structured readers of office, OpenDocument and e-book packages, each with
// its per-document budgets; and as a text file to the line reader, whose
// units must be its lines as it finds them in place.

#include "extract/packages/ebook_structure.hpp"
#include "extract/packages/fuzz_input_file.hpp"
#include "extract/packages/package_text.hpp"
#include "extract/packages/presentation_structure.hpp"
#include "extract/packages/spreadsheet_structure.hpp"
#include "extract/packages/word_structure.hpp"
#include "extract/structured/structured_document.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;

fs::path written(std::string_view extension, const std::uint8_t* data, std::size_t size) {
  return tarvo::extract::fuzz_input_file("structured-fuzz", extension, data, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarvo::extract;
  for (std::string_view extension : {"docx", "pptx", "xlsx", "odt", "odp", "ods", "epub"}) {
    (void)extract_package_text(written(extension, data, size));
  }
  (void)extract_docx_units(written("docx", data, size));
  (void)extract_odt_units(written("odt", data, size));
  (void)extract_pptx_units(written("pptx", data, size));
  (void)extract_odp_units(written("odp", data, size));
  (void)extract_xlsx_units(written("xlsx", data, size));
  (void)extract_ods_units(written("ods", data, size));
  (void)extract_epub_units(written("epub", data, size));

  const fs::path text = written("txt", data, size);
  auto lines = read_line_document(text);
  auto units = extract_line_units(text);
  if (lines.has_value() != units.has_value()) std::abort();
  if (lines) {
    if (units->units.size() != lines->lines.size() || units->sections.size() != lines->sections.size()) std::abort();
    for (std::size_t index = 0; index < lines->lines.size(); ++index) {
      if (units->units[index].body != lines->line(index)) std::abort();
    }
  }
  return 0;
}
