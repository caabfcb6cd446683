// The whole road of an authored deck: compact pages expanded, written and
// kept as the draft; LibreOffice renders what was written; one text edit by
// target id changes that element alone; and once LibreOffice has saved the
// file itself, the same edit is refused and the file stays as it left it.

#include "documents/presentation/compact/compact_expansion.hpp"
#include "documents/presentation/edits/authoring_draft.hpp"
#include "documents/presentation/edits/edits_apply.hpp"
#include "documents/presentation/model/deck_file.hpp"
#include "documents/tests/presentation/model/libreoffice_run.hpp"
#include "store/migrate.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tarvo::testing::TempDir;

json compact_deck() {
  // The process and comparison pages share these two entries, while the first page names no layout
  // at all, so one deck takes three ways through the expansion.
  const json steps = {{{"label", "Plan"}, {"detail", "Agree the scope"}}, {{"label", "Build"}, {"detail", "Ship it"}}};
  return {{"title", "Road"},
          {"pages",
           {{{"heading", "Opening statement"}, {"body", "Why this matters"}, {"notes", ""}, {"sources", json::array()}},
            {{"heading", "Three steps ahead"}, {"body", "How we get there"}, {"layout", "process"}, {"sections", steps},
             {"notes", ""}, {"sources", json::array()}},
            {{"heading", "Side by side"}, {"body", "Before and after"}, {"layout", "comparison"}, {"sections", steps},
             {"notes", ""}, {"sources", json::array()}}}}};
}

class DeckEditRoad : public ::testing::Test {
 protected:
  // The store is opened here and not in a member initialiser so that a failure can stop the test
  // with ASSERT; store_ is optional because it stays empty until then.
  void SetUp() override {
    auto opened = store::open_store_at(":memory:");
    ASSERT_TRUE(opened && store::migrate_store(*opened));
    store_.emplace(std::move(*opened));
  }
  store::Connection& store() { return store_->connection; }

  // The text LibreOffice renders from the deck now at the path.
  std::string rendered_text(int expected_pages) {
    const fs::path out = dir_ / "pdf";
    fs::create_directories(out);
    // The output is named after the input, so deck.pptx becomes deck.pdf, and a second rendering
    // replaces the first.
    convert(path_, "pdf", out, dir_ / "profile");
    const std::string text = testing::pdf_text(out / "deck.pdf");
    // The extracted text has one form feed for each page, so counting them counts the pages. The
    // check is EXPECT because the function returns a value.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\f'), expected_pages) << text;
    return text;
  }
  // ASSERT_NO_FATAL_FAILURE needs a function returning void, which rendered_text is not, hence
  // this wrapper.
  void convert(const fs::path& file, std::string_view to, const fs::path& out, const fs::path& profile) {
    ASSERT_NO_FATAL_FAILURE(testing::convert(file, to, out, profile));
  }

  std::optional<store::Store> store_;
  TempDir dir_;
  fs::path path_ = dir_ / "deck.pptx";
};

TEST_F(DeckEditRoad, WrittenEditedAndProtectedOnceChangedOutside) {
  const auto expanded = expand_compact_presentation(compact_deck());
  ASSERT_TRUE(expanded) << expanded.error();
  // The expanded deck is a full specification and not a list of edits, so it is accepted although
  // no draft exists yet.
  const auto deck = presentation_edits_apply(store(), path_, *expanded);
  ASSERT_TRUE(deck) << deck.error();
  ASSERT_TRUE(save_presentation_draft(store(), path_, *deck));
  ASSERT_TRUE(save_pptx_file(path_, *deck));
  // The draft is saved a second time because the first save preceded the file and recorded no
  // fingerprint. Without this one, the new file would count as an outside change and the edit
  // below would be refused.
  ASSERT_TRUE(save_presentation_draft(store(), path_, *deck));
  const std::string first = rendered_text(3);
  for (const char* heading : {"Opening statement", "Three steps ahead", "Side by side"}) {
    EXPECT_NE(first.find(heading), std::string::npos) << heading;
  }

  // The records are kept from before the edit, both to address the title by its id and to compare
  // the whole deck afterwards.
  const json before = *deck_element_index(*deck);
  const json request = {{"edits", {{{"slide", 1}, {"target", before[0][0]["target_id"]}, {"kind", "text"}, {"text", "New title"}}}}};
  const auto edited = presentation_edits_apply(store(), path_, request);
  ASSERT_TRUE(edited) << edited.error();
  const json after = *deck_element_index(*edited);
  // The id is derived from the element's content, so new text gives a new id and the old one no
  // longer fits.
  EXPECT_NE(after[0][0]["target_id"], before[0][0]["target_id"]);
  json unchanged = after;
  // Putting the old record back in the one edited place must restore the full index; a difference
  // anywhere else would show up in the comparison.
  unchanged[0][0] = before[0][0];
  EXPECT_EQ(unchanged, before) << "only the edited element's record changes";
  ASSERT_TRUE(save_pptx_file(path_, *edited));
  ASSERT_TRUE(save_presentation_draft(store(), path_, *edited));
  EXPECT_NE(rendered_text(3).find("New title"), std::string::npos);

  // LibreOffice saves a copy of its own, which is moved over the deck.
  const fs::path copy = dir_ / "copy";
  const fs::path resaved = dir_ / "resaved";
  fs::create_directories(copy);
  fs::create_directories(resaved);
  // The conversion works on a copy with a separate output directory, so the deck itself stays
  // untouched until the rename replaces it.
  fs::copy_file(path_, copy / "deck.pptx");
  convert(copy / "deck.pptx", "pptx", resaved, dir_ / "profile");
  fs::rename(resaved / "deck.pptx", path_);
  const std::string outside = tarvo::testing::read_file(path_);

  // The id in this request is stale by now as well, since the title was changed. That the refusal
  // speaks of the outside change shows that the file is checked before the selectors.
  const auto refused = presentation_edits_apply(store(), path_, request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kDraftChangedOutside);
  EXPECT_EQ(tarvo::testing::read_file(path_), outside);
  const auto status = resolve_edit_targets(store(), path_, 0, 20, {});
  // Asking for the targets still succeeds and reports the mismatch as a reason, whereas an edit is
  // an error.
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["reason"], "file_changed");
}

}  // namespace
}  // namespace tarvo::documents
