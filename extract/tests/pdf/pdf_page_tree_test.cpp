// PDFs whose object model is made to hurt: each gives its text, or fails
// with the reason, so the scan indexes it by name; none gives its syntax.
// What the page tree builds is charged to the thread's memory scope, which
// refuses a tree too large for it before the reader builds it all.

#include "extract/pdf/pdf_page_tree.hpp"

#include "common/files/zip.hpp"
#include "extract/document_text.hpp"
#include "extract/pdf/pdf_text.hpp"
#include "extract/tests/pdf_bombs.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tarvo::extract {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRefused = "the scope holds no more";

// A scope of `room` bytes, its most held at once kept.
class RoomBound final : public common::ZipInflationBound {
 public:
  explicit RoomBound(std::uint64_t room) : room_(room) {}
  std::optional<std::string> charge(std::uint64_t bytes) override {
    std::lock_guard lock(mutex_);
    if (held_ + bytes > room_) return std::string(kRefused);
    held_ += bytes;
    most_ = std::max(most_, held_);
    return std::nullopt;
  }
  void release(std::uint64_t bytes) override {
    std::lock_guard lock(mutex_);
    held_ -= bytes;
  }
  std::uint64_t held() const {
    std::lock_guard lock(mutex_);
    return held_;
  }
  std::uint64_t most() const {
    std::lock_guard lock(mutex_);
    return most_;
  }

 private:
  mutable std::mutex mutex_;
  std::uint64_t room_;
  std::uint64_t held_ = 0;
  std::uint64_t most_ = 0;
};

TEST(PdfPageTree, BombsGiveTheirTextOrTheReasonNeverTheirSyntax) {
  tarvo::testing::TempDir dir;
  struct Case {
    const char* name;
    std::function<std::string()> bytes;
    // The text the page shows, or none when the file fails with the page
    // tree's reason.
    bool readable;
  };
  const Case cases[] = {
      {"doubling.pdf", [] { return testing::doubling_page_tree_pdf(); }, false},
      {"loop.pdf", [] { return testing::page_tree_loop_pdf(); }, false},
      {"prev.pdf", [] { return testing::self_prev_pdf(); }, true},
      // The reader gives the page up as damaged.
      {"nested.pdf", [] { return testing::deep_nesting_pdf(); }, false},
      {"pages.pdf", [] { return testing::many_pages_pdf(3'000); }, true},
  };
  for (const Case& c : cases) {
    const fs::path path = dir / c.name;
    testing::write_bytes(path, c.bytes());
    const auto text = extract_pdf_text(path);
    if (c.readable) {
      ASSERT_TRUE(text) << c.name << ": " << text.error().detail;
      EXPECT_EQ(*text, "bombtext\n") << c.name;
    } else {
      ASSERT_FALSE(text) << c.name << ": " << *text;
      EXPECT_EQ(text.error().detail.rfind(kPdfPageTreeUnreadable, 0), 0u) << text.error().detail;
    }
    // The document's text is the name after whatever the reader gave.
    const auto document = extract_document_text(path);
    ASSERT_TRUE(document) << c.name;
    EXPECT_EQ(document->text.find("/Type"), std::string::npos) << c.name << ": " << document->text;
    EXPECT_EQ(document->text.find("bombtext") != std::string::npos, c.readable) << c.name;
  }
}

TEST(PdfPageTree, WhatTheTreeBuildsIsChargedAndRefusedPastTheScope) {
  tarvo::testing::TempDir dir;
  constexpr int kPages = 3'000;
  const fs::path path = dir / "pages.pdf";
  testing::write_bytes(path, testing::many_pages_pdf(kPages));
  const std::uint64_t needs = kPages * (kPdfKidBytes + kPdfPageNodeBytes);

  const auto roomy = std::make_shared<RoomBound>(needs * 4);
  {
    const common::ZipInflationScope scope(roomy);
    EXPECT_EQ(extract_pdf_text(path).value_or(""), "bombtext\n");
  }
  EXPECT_GE(roomy->most(), needs);
  EXPECT_EQ(roomy->held(), 0u);

  const auto narrow = std::make_shared<RoomBound>(needs / 2);
  {
    const common::ZipInflationScope scope(narrow);
    const auto refused = extract_pdf_text(path);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().detail, kRefused);
  }
  EXPECT_LE(narrow->most(), needs / 2);
  EXPECT_EQ(narrow->held(), 0u);
}

}  // namespace
}  // namespace tarvo::extract
