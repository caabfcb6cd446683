#pragma once

// Cells a workbook's LibreOffice cannot compute: a formula that calls a
// function this version lacks (XLOOKUP, UNIQUE, FILTER before 24.8;
// TEXTBEFORE, TEXTSPLIT and others after it) shows #NAME?, and any formula
// may show another error. LibreOffice itself is asked: the workbook is
// loaded, recalculated and saved by it, and every formula cell its save
// marks as an error or writes with a function it does not know is named, so the user hears which cells the rendered
// pages show wrong and why.

#include "documents/runtime/soffice_command.hpp"

#include <tl/expected.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::documents {

struct ShownErrorCell {
  std::string reference;  // "Sheet1!B2"
  std::string shown;      // "#NAME?"
  std::string formula;    // as the workbook holds it, "=" first
  // the first function the formula calls that this LibreOffice lacks
  // ("XLOOKUP"), empty when it knows them all
  std::string unknown_function;
};

// The cells in sheet order, at most `limit`, and how many there were.
struct ShownErrorCells {
  std::vector<ShownErrorCell> listed;
  std::size_t total = 0;
};

// Whether any cell of the workbook holds a formula.
bool workbook_has_formulas(const std::filesystem::path& xlsx);

// The formula cells LibreOffice shows as an error after recalculating, or
// whose formula calls a function it does not know (its value is then
// wrong even without an error mark):
// `run` (its profile, home and program) converts the workbook to a
// workbook in a private folder, whose cached values are read.
tl::expected<ShownErrorCells, std::string> recalculated_error_cells(const std::filesystem::path& xlsx,
                                                                    SofficeConversion run, std::size_t limit);

// "7.4.7.2" from `soffice --version`, run once per program path with a
// private home; none when it cannot be told.
std::optional<std::string> libreoffice_version(const std::filesystem::path& soffice,
                                               const std::filesystem::path& home);

// Whether a LibreOffice of this version computes dynamic arrays (24.8 on).
bool computes_dynamic_arrays(std::string_view version);

// The notice for the verification's result; empty when there are no cells.
std::string error_cells_notice(const ShownErrorCells& cells, std::string_view version);

}  // namespace tarvo::documents
