#pragma once

// The files a verification run and a staged chat attachment leave behind:
// `receipt.json` in a document's `.tarvo-qa` folder and `metadata.json`
// beside an attachment. Both are written member by member in a fixed order,
// which is part of their format.

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <ostream>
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

struct AttachmentMetadata {
  std::string id{};
  std::string name{};
  std::string path{};
  std::string mime{};
  std::uint64_t size = 0;
};

// Pretty form: one member per line indented by two spaces per level, an
// empty array as "[]" on its key's line, absent texts as null, and no line
// end after the closing brace.
std::string verification_receipt_text(const VerificationReceipt& receipt);

// Compact form on one line, with no line end. Fails with the stream's error
// when writing fails; the caller then leaves the old file in place.
tl::expected<void, std::string> write_attachment_metadata(const AttachmentMetadata& attachment, std::ostream& out);

}  // namespace tarvo::assistant
