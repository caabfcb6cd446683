#pragma once

// E-books (EPUB) as chapter units in spine order, each titled by its first
// line, one section per chapter. A chapter that does not parse as XML (a
// document type declaration, an HTML entity) is read by markup stripping.

#include "extract/extraction_error.hpp"
#include "extract/structured_document.hpp"

#include <tl/expected.hpp>

#include <filesystem>

namespace tarvo::extract {

tl::expected<StructuredDocument, ExtractionError> extract_epub_units(const std::filesystem::path& path);

}  // namespace tarvo::extract
