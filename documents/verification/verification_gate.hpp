#pragma once

// The gate a written document passes before delivery: fingerprint, text and
// package audits, LibreOffice's PDF in a private profile, every page rendered
// into a run folder of the program's own (check_folders.hpp; nothing is made
// beside the document), and a receipt that ties the pages to the document's
// bytes. The status tells the model what to do next.

#include "documents/records/verification_receipt.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace tarvo::documents {

// The record the tool returns and the receipt stores.
using DocumentVerification = VerificationReceipt;

inline constexpr std::string_view kAwaitingVisualInspection = "awaiting_visual_inspection";
inline constexpr std::string_view kFailedStaticAudit = "failed_static_audit";
inline constexpr std::string_view kRenderUnavailable = "render_unavailable";
inline constexpr std::string_view kRenderFailed = "render_failed";
inline constexpr std::string_view kDocumentChanged = "document changed during verification; rerun verify_document";

struct VerificationOptions {
  // The bound of every soffice and pdftoppm run.
  std::chrono::milliseconds deadline{std::chrono::seconds(120)};
  // Where the gate's removals from what LibreOffice opened in this run are
  // added, when set: what the rendered pages were made without.
  std::vector<std::string>* left_out = nullptr;
};

// "docx", "pptx", "xlsx" or "pdf" by the extension, any letter case.
bool is_verifiable_format(const std::filesystem::path& path);

// The text and package audits alone, as the gate runs them.
tl::expected<std::vector<std::string>, std::string> document_static_issues(const std::filesystem::path& path);

tl::expected<DocumentVerification, std::string> verify_document_run(const std::filesystem::path& path,
                                                                    const VerificationOptions& options = {});

}  // namespace tarvo::documents
