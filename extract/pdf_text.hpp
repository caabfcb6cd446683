#pragma once

// The plain text of a PDF file.
//
// Stands for the PDF text reader, which is not built yet: every call fails
// with kPdfTextNotAvailable, so a PDF yields no text of its own rather than
// a made-up one.

#include "extract/extraction_error.hpp"

#include <tl/expected.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace tarvo::extract {

inline constexpr std::string_view kPdfTextNotAvailable = "PDF text extraction not available yet";

tl::expected<std::string, ExtractionError> extract_pdf_text(const std::filesystem::path& path);

}  // namespace tarvo::extract
