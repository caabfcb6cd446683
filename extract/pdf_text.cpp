/*
 * Fails the same way for every path, without ever opening the file.
 */
#include "extract/pdf_text.hpp"

namespace tarvo::extract {

tl::expected<std::string, ExtractionError> extract_pdf_text(const std::filesystem::path&) {
  return tl::unexpected(ExtractionError::parse(std::string(kPdfTextNotAvailable)));
}

}  // namespace tarvo::extract
