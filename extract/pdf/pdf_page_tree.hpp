#pragma once

// The pages of a PDF in document order, read from its page tree by a walk
// of our own that charges what it makes the reader build (each node of the
// tree, each reference its kid lists hold) to the memory scope of the thread
// before the reader builds it, and that refuses a tree which reaches one of
// its nodes twice (a loop, or a branch shared to double the pages at each
// level) or nests deeper than any real document does.

#include "extract/pdf/pdf_memory.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <tl/expected.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace tarvo::extract {

inline constexpr std::string_view kPdfPageTreeUnreadable = "the PDF's page tree cannot be read";

// What the reader keeps of one kid reference it parsed, and of one node of
// the tree once resolved (its dictionary, the media box and resource
// dictionaries within it), as measured on qpdf 11.
inline constexpr std::uint64_t kPdfKidBytes = 352;
inline constexpr std::uint64_t kPdfPageNodeBytes = 2'944;

// Fails with kPdfPageTreeUnreadable and why, or with the scope's reason for
// refusing what the tree needs; the reader's own exceptions are caught.
tl::expected<std::vector<QPDFObjectHandle>, std::string> read_page_tree(QPDF& reader, PdfMemory& memory);

}  // namespace tarvo::extract
