#include "extract/document_text.hpp"

namespace tarvo::extract {

tl::expected<std::string, ExtractError> extract_document_text(const std::filesystem::path&) {
  return tl::unexpected(ExtractError{std::string(kExtractionNotAvailable)});
}

}  // namespace tarvo::extract
