#pragma once

// `receipt.json`, which a verification run leaves in its run folder (see
// documents/verification/check_folders.hpp). It is written member by member
// in a fixed order, which is part of its format.

#include "documents/runtime/runtime_status.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::documents {

struct VerificationReceipt {
  std::string path{};
  std::string fingerprint{};  // hex SHA-256 of the document's bytes
  std::optional<std::string> pdf_path{};
  std::string status{};
  DocumentRuntimeStatus runtime;  // the runtime the run found
  std::vector<std::string> static_issues{};
  std::vector<std::string> pages{};
  std::uint64_t page_count = 0;
  std::string qa_dir{};
  std::string message{};
  // What the user should be told though nothing failed (cells this
  // machine's LibreOffice cannot compute); written only when there are any.
  std::vector<std::string> notices{};
};

// Pretty form: one member per line indented by two spaces per level, an
// empty array as "[]" on its key's line, absent texts as null, and no line
// end after the closing brace.
std::string verification_receipt_text(const VerificationReceipt& receipt);

}  // namespace tarvo::documents
