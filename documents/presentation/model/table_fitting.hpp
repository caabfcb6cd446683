#pragma once

// Three passes the presentation tools run over a deck before it is written:
// explicit table column widths are scaled to the table's authored width
// (before validation, so that validation and the writer see the fitted
// widths), a table that would leave its slide is set smaller, and every
// text box and table cell of a valid deck is measured for overflow.

#include "documents/presentation/model/deck.hpp"
#include "documents/presentation/model/deck_validation.hpp"
#include "documents/presentation/model/text_fit.hpp"

#include <tl/expected.hpp>

#include <string>
#include <vector>

namespace tarvo::documents {

// One finding per table whose widths were rescaled; tables that cannot be
// fitted are left for validation to refuse.
std::vector<std::string> table_column_width_findings(PresentationSpec& deck);

// A table whose rows, grown to hold their text, would run past the bottom
// of its slide has its text set smaller, down to the smallest size the
// rules allow, until it fits; one that does not fit even then is split over
// slides inserted after its own, each part with the header row. One finding
// per such table, which says which it was, or that no split fits (a row too
// tall for the slide alone) and rows must be cut. Each slide added is put
// in `split` when it is set, with the model's slide it came from.
std::vector<std::string> fit_tables_to_slides(PresentationSpec& deck, std::vector<SplitSlide>* split = nullptr);

// The validation's error text unchanged (the slides of `split` named by the
// model's), or the overflow findings in order.
tl::expected<std::vector<LayoutMeasurement>, std::string> deck_text_overflow_findings(
    const PresentationSpec& deck, std::span<const SplitSlide> split = {});

}  // namespace tarvo::documents
