/*
 * Compares the text of a verification receipt with exact expected output, once for a filled
 * receipt against a stored file and once for a nearly empty one against a literal. Members follow
 * a fixed order that is not alphabetical, indented by two spaces, and members without a value are
 * still written.
 */
#include "documents/records/verification_receipt.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using namespace tarvo::documents;

std::string fixture(const std::string& name) {
  // Binary mode prevents newline translation, which would spoil a comparison by bytes.
  std::ifstream in(std::filesystem::path(TARVO_ASSISTANT_FIXTURES) / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A Linux file name may hold a backslash; it must come out doubled.
TEST(VerificationReceipt, MatchesTheGoldenFileByteForByte) {
  // The doubled backslash in the source is a single character in the string; the JSON text has to
  // escape it again.
  const std::string run = "/home/ana/.local/state/tarvo/document-checks/Q3\\draft-5d1b2a0c9e8f7a64-1700000000123456789";
  const VerificationReceipt receipt{
      .path = "/home/ana/Reports/Q3\\draft.docx",
      .fingerprint = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
      .pdf_path = run + "/Q3\\draft.pdf",
      .status = "rendered",
      .runtime = {.available = true,
                  .source = "system",
                  .soffice = "/usr/bin/soffice",
                  .pdftoppm = std::nullopt,
                  .fontconfig = "/usr/bin/fc-match"},
      .static_issues = {},
      .pages = {run + "/page-1.png", run + "/page-2.png"},
      .page_count = 2,
      .qa_dir = run,
      .message = "2 pages rendered; \"pdftoppm\" not found",
  };
  const std::string golden = fixture("receipt.json");
  // A file that cannot be opened reads as an empty string, so this stops with a clear cause before
  // the comparison.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(verification_receipt_text(receipt), golden);
}

TEST(VerificationReceipt, KeepsEveryMemberWhenNothingWasFound) {
  // Members not named here keep their defaults: optional paths are written as null, other strings
  // as "", lists as [] and the count as 0. The text ends at the closing brace without a line
  // break.
  const VerificationReceipt receipt{.path = "a.docx", .status = "runtime_missing", .runtime = {.source = "none"}};
  EXPECT_EQ(verification_receipt_text(receipt),
            "{\n  \"path\": \"a.docx\",\n  \"fingerprint\": \"\",\n  \"pdf_path\": null,\n  \"status\": \"runtime_missing\",\n"
            "  \"runtime\": {\n    \"available\": false,\n    \"source\": \"none\",\n    \"soffice\": null,\n"
            "    \"pdftoppm\": null,\n    \"fontconfig\": null\n  },\n  \"static_issues\": [],\n  \"pages\": [],\n"
            "  \"page_count\": 0,\n  \"qa_dir\": \"\",\n  \"message\": \"\"\n}");
}

}  // namespace
