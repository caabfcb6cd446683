/*
 * Checks which paths count as office deliverables, judged by the last extension in any letter
 * case.
 */
#include "assistant/turn/office_deliverable.hpp"

#include <gtest/gtest.h>

namespace tarvo::assistant {
namespace {

TEST(OfficeDeliverableTest, TellsByTheFileNamesLastExtension) {
  struct Case {
    const char* path;
    bool deliverable;
  };
  // A leading dot alone makes no extension, so "/a/.pdf" fails, and so does "/a.pptx/readme",
  // whose dot belongs to a directory.
  const Case cases[] = {
      {"/work/Deck.PPTX", true},
      {"report.pdf", true},
      {"/a/b.docx", true},
      {"sheet.XlSx", true},
      {"notes.txt", false},
      {"/a/archive.pdf.zip", false},
      {"/a/.pdf", false},
      {"/a.pptx/readme", false},
      {"..", false},
      {"/a/b.", false},
      {"pdf", false},
      {"/a/x.docx.pdf", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_office_deliverable(c.path), c.deliverable) << c.path;
}

}  // namespace
}  // namespace tarvo::assistant
