#pragma once

// Presentations (PPTX, ODP) as slide units, in the order the presentation
// shows them, each titled by its first paragraph and one section per slide.

#include "extract/extraction_error.hpp"
#include "extract/structured/structured_document.hpp"

#include <tl/expected.hpp>

#include <filesystem>

namespace tarvo::extract {

tl::expected<StructuredDocument, ExtractionError> extract_pptx_units(const std::filesystem::path& path);
tl::expected<StructuredDocument, ExtractionError> extract_odp_units(const std::filesystem::path& path);

}  // namespace tarvo::extract
