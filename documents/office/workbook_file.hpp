#pragma once

// The XLSX file of a create_spreadsheet workbook: every sheet with a styled,
// frozen header row, an autofilter, a landscape print setup that repeats the
// header, widths fitted to the cell texts, and its native charts. The limits
// are checked before anything is written.

#include "common/text/xml_escape.hpp"
#include "documents/office/workbook_spec.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <string>

namespace tarvo::documents {

// The characters of a workbook's texts that XML cannot hold: text cells keep
// them as "_xHHHH_" escapes; sheet names, formulas, number formats and chart
// titles, which have no such form, are written without them.
struct WorkbookUnfitText {
  common::UnfitXmlCharacters escaped;
  common::UnfitXmlCharacters dropped;
};
WorkbookUnfitText workbook_unfit_text(const WorkbookSpec& workbook);

// The file's bytes, or the first refusal (the tool's texts, or the XLSX
// writer's own).
tl::expected<std::string, std::string> workbook_build(const WorkbookSpec& workbook);

// Builds, creates the destination's folders and replaces the file atomically;
// the number of bytes written.
tl::expected<std::uint64_t, std::string> save_xlsx_file(const std::filesystem::path& destination,
                                                        const WorkbookSpec& workbook);

}  // namespace tarvo::documents
