#pragma once

// `receipt.json`, which a verification run leaves in the document's
// `.tarvo-qa` folder. It is written member by member in a fixed order, which
// is part of its format.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::assistant {

// The document runtime the run found.
struct ReceiptRuntime {
  bool available = false;
  std::string source{};
  std::optional<std::string> soffice{};
  std::optional<std::string> pdftoppm{};
  std::optional<std::string> fontconfig{};
};

struct VerificationReceipt {
  std::string path{};
  std::string fingerprint{};  // hex SHA-256 of the document's bytes
  std::optional<std::string> pdf_path{};
  std::string status{};
  ReceiptRuntime runtime;
  std::vector<std::string> static_issues{};
  std::vector<std::string> pages{};
  std::uint64_t page_count = 0;
  std::string qa_dir{};
  std::string message{};
};

// Pretty form: one member per line indented by two spaces per level, an
// empty array as "[]" on its key's line, absent texts as null, and no line
// end after the closing brace.
std::string verification_receipt_text(const VerificationReceipt& receipt);

}  // namespace tarvo::assistant
