/*
 * Checks small text helpers: gathering answer text from output parts, normalising file extensions
 * from a JSON list, and wording two failures.
 */
#include "assistant/answer/output_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

TEST(CollectOutputText, AppendsOutputTextPartsDirectly) {
  std::string output = "before:";
  // Text is added behind what the string already holds, with no separator of its own.
  collect_output_text(output, json::parse(R"([
      {"type":"output_text","text":"Hello"},
      {"type":"refusal","refusal":"no"},
      {"type":"output_text","text":7},
      "output_text",
      {"type":"output_text","text":" world"}])"));
  EXPECT_EQ(output, "before:Hello world");
}

TEST(NextNormalizedExtension, SkipsWhatNormalisesToNothing) {
  // White space is trimmed by Unicode rules, leading dots go, and lowering touches ASCII letters
  // only, which leaves the Ä as it is.
  const json values = json::parse(R"(["", "   ", ".", 12, " .DOCX ", "..Tar.GZ", "\u00a0pdf\u3000", "ÄB", null])");
  std::vector<std::string> extensions;
  // The helper moves next past what it has read; the loop relies on that to reach the end.
  auto next = values.begin();
  while (auto extension = next_normalized_extension(next, values.end())) extensions.push_back(*extension);
  EXPECT_EQ(extensions, (std::vector<std::string>{"docx", "tar.gz", "pdf", "Äb"}));
}

TEST(FailureTexts, FormatTheirValues) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {path_io_error_text("/docs/a.txt", "Permission denied (os error 13)"),
       "read failed for /docs/a.txt: Permission denied (os error 13)"},
      {format_store_error(store::StoreError::other("disk I/O error")), "written but audit failed: disk I/O error"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

}  // namespace
}  // namespace tarvo::assistant
