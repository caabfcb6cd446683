#pragma once

// Our own WordprocessingML package around a built body: A4 with one-inch
// margins, Arial Unicode MS at 11 points by default, the paragraph styles
// Title and Heading1 to Heading4, hyperlink relationships and PNG media.

#include "documents/writers/docx_paragraph.hpp"

#include <tl/expected.hpp>

#include <string>

namespace tarvo::documents {

// The package's bytes, or the ZIP writer's text.
tl::expected<std::string, std::string> docx_package_bytes(const DocxDocument& document);

}  // namespace tarvo::documents
