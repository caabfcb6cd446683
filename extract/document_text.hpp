#pragma once

// The plain text of a document file (office and OpenDocument packages, PDF,
// e-books, text), chosen by the file's kind, for the tools that read a
// document whose bytes are not text.
//
// Stands for the document extractor, which is not built yet: every call
// fails with kExtractionNotAvailable, so callers report the failure instead
// of pretending to have read the document.

#include <tl/expected.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace tarvo::extract {

inline constexpr std::string_view kExtractionNotAvailable = "document text extraction not available yet";

struct ExtractError {
  std::string detail;
  // The text shown for the failure.
  const std::string& message() const { return detail; }
};

tl::expected<std::string, ExtractError> extract_document_text(const std::filesystem::path& path);

}  // namespace tarvo::extract
