#pragma once

// E-books (EPUB) as chapter units in spine order, each titled by its first
// line, one section per chapter. A chapter that does not parse as XML (a
// document type declaration, an HTML entity) is read by markup stripping.

#include "common/files/zip.hpp"
#include "extract/extraction_error.hpp"
#include "extract/structured/structured_document.hpp"

#include <tl/expected.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace tarvo::extract {

tl::expected<StructuredDocument, ExtractionError> extract_epub_units(const std::filesystem::path& path);

// The chapter paths the spine of the first package document (".opf") lists,
// in spine order, each the package document's folder and the manifest href
// as written; empty without a package document or a spine that names any.
// Fails on a read or parse error of the package document.
tl::expected<std::vector<std::string>, ExtractionError> epub_spine_paths(const common::ZipArchive& archive);

}  // namespace tarvo::extract
