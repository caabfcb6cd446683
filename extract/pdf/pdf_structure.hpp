#pragma once

// PDFs as page units with an outline from the bookmarks or, without any,
// guessed from the page text (numbered or keyword headings, page titles,
// ranges of ten pages). With sampling, a document of more than sixteen pages
// is read on at most sixteen: eight spread evenly and up to eight that
// bookmarks point at.

#include "extract/extraction_error.hpp"
#include "extract/structured/structured_document.hpp"

#include <tl/expected.hpp>

#include <filesystem>
#include <string_view>

namespace tarvo::extract {

// The failure of a PDF whose pages hold no text.
inline constexpr std::string_view kPdfNeedsOcr = "PDF has no readable text; OCR is required";

// Pages a sampled document is read on when it has more.
inline constexpr std::uint32_t kMaxSampledPages = 16;

tl::expected<StructuredDocument, ExtractionError> extract_pdf_structure(const std::filesystem::path& path,
                                                                        bool sample_pages);

}  // namespace tarvo::extract
