// The authoring draft in the app settings: its key and value, when it is
// current against the file, and the page of edit targets it shows.

#include "documents/presentation/edits/authoring_draft.hpp"

#include "memory/app_settings.hpp"
#include "platform/process/child_process.hpp"
#include "store/migrate.hpp"
#include "documents/files/file_fingerprint.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tarvo::testing::TempDir;

// Opens a migrated store that lives in memory and so starts empty for each test. The checks are
// EXPECT because a fatal ASSERT cannot return from a function that has a value to give back.
store::Store open_memory_store() {
  auto store = store::open_store_at(":memory:");
  EXPECT_TRUE(store) << store.error().message();
  EXPECT_TRUE(store::migrate_store(*store));
  return std::move(*store);
}

TextElement text_box(double y) {
  TextElement text;
  text.geometry = {40, y, 400, 40};
  text.text = "Line";
  return text;
}

// Slides holding the given numbers of text boxes.
PresentationSpec deck_of(std::initializer_list<int> counts) {
  PresentationSpec deck;
  deck.title = "Deck";
  for (int count : counts) {
    DeckSlide slide;
    // The y of each box is its position on the slide plus 10, so no two boxes of one slide have
    // the same content and a test can tell neighbouring targets apart.
    for (int i = 0; i < count; ++i) slide.elements.emplace_back(text_box(10 + i));
    deck.slides.push_back(std::move(slide));
  }
  return deck;
}

// Replaces whatever the file held. The stream closes on return, so the bytes are on disk before
// the next fingerprint is taken.
void write(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

class AuthoringDraft : public ::testing::Test {
 protected:
  store::Store opened_ = open_memory_store();
  // A reference into opened_, which must therefore stay declared above it; path_ depends on dir_
  // in the same way.
  store::Connection& store_ = opened_.connection;
  TempDir dir_;
  fs::path path_ = dir_ / "deck.pptx";

  // The defaults ask for the first page of 20 without a focus. A failed call is recorded as a test
  // failure and gives a null value.
  json status(std::uint64_t offset = 0, std::uint64_t limit = 20, std::optional<EditTargetFocus> focus = {}) {
    auto out = resolve_edit_targets(store_, path_, offset, limit, focus);
    EXPECT_TRUE(out) << out.error();
    return out ? *out : json();
  }
};

TEST_F(AuthoringDraft, KeyAndValue) {
  // The expected digest comes from sha256sum, independently of the code under test. The path
  // travels as an argument, so the shell does not interpret its characters, and printf adds no
  // newline that would alter the hash.
  auto digest = platform::run_child_process(
      {"/bin/sh", {"-c", "printf %s \"$1\" | sha256sum", "sh", path_.string()}, platform::child_environment({})});
  ASSERT_TRUE(digest && digest->succeeded());
  // The tool prints 64 hex digits followed by a file name, so only the first 64 characters belong
  // to the key.
  const std::string key = "authoring.presentation." + digest->stdout_bytes.substr(0, 64);
  EXPECT_EQ(authoring_draft_key(path_), key);
  EXPECT_NE(authoring_draft_key(dir_ / "A.pptx"), authoring_draft_key(dir_ / "a.pptx"));
  // A byte that is not UTF-8 is hashed as U+FFFD.
  EXPECT_EQ(authoring_draft_key("/d/\xFF.pptx"), authoring_draft_key("/d/\xEF\xBF\xBD.pptx"));
  // The bad byte is replaced and not dropped, otherwise these two paths would share one draft.
  EXPECT_NE(authoring_draft_key("/d/\xFF.pptx"), authoring_draft_key("/d/.pptx"));

  const PresentationSpec deck = deck_of({1});
  ASSERT_TRUE(save_presentation_draft(store_, path_, deck));
  const auto stored = memory::get_app_setting(store_, key);
  ASSERT_TRUE(stored && *stored);
  // No file exists yet, so the fingerprint is stored as null. Comparing the dumped text pins the
  // stored bytes, including the sorted order of the members.
  EXPECT_EQ(**stored, json({{"file_fingerprint", nullptr}, {"spec", *presentation_deck_to_json(deck)}, {"version", 1}}).dump());
  EXPECT_TRUE((**stored).starts_with(R"({"file_fingerprint":null,"spec":{"background":"111315",)"));

  write(path_, "deck bytes");
  ASSERT_TRUE(save_presentation_draft(store_, path_, deck));
  // With a file at the path, the same save records the fingerprint of its content in place of
  // null.
  EXPECT_EQ(json::parse(**memory::get_app_setting(store_, key))["file_fingerprint"], *file_content_fingerprint(path_));
}

TEST_F(AuthoringDraft, CurrentWhileTheFileKeepsItsFingerprint) {
  // Without a stored draft the answer holds just these three members; comparing dumps also rules
  // out extra ones.
  const json none = {{"current", false}, {"editor", "edit_presentation_objects"}, {"reason", "not_a_native_draft"}};
  EXPECT_EQ(status().dump(), none.dump());

  const PresentationSpec deck = deck_of({1});
  struct Step {
    std::string name;
    std::function<void()> change;  // before the check
    // The save runs before the change, so a step with both would store the old state and then
    // alter the file.
    bool save_first;
    bool current;
  };
  // The steps build on each other and must keep their order. The draft saved in the first has a
  // null fingerprint, so the file written in the second makes it stale; the third saves again and
  // it is current. Deleting the file at the end also makes it stale, because a stored fingerprint
  // then has no file to match.
  const std::vector<Step> steps = {
      {"no file, no fingerprint", [] {}, true, true},
      {"a file appears", [&] { write(path_, "v1"); }, false, false},
      {"stored with the file", [] {}, true, true},
      {"a byte appended", [&] { std::ofstream(path_, std::ios::app) << "x"; }, false, false},
      {"stored again", [] {}, true, true},
      {"file deleted", [&] { fs::remove(path_); }, false, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.save_first) {
      ASSERT_TRUE(save_presentation_draft(store_, path_, deck));
    }
    step.change();
    const json out = status();
    EXPECT_EQ(out["current"], step.current) << out;
    if (!step.current) {
      EXPECT_EQ(out["reason"], "file_changed");
      EXPECT_EQ(out["editor"], "edit_presentation_objects");
      EXPECT_EQ(out["instruction"], kStaleDraftInstruction);
    } else {
      EXPECT_EQ(out["editor"], "edit_presentation");
    }
  }
}

TEST_F(AuthoringDraft, PagesOfTargets) {
  // Three slides of 20, 20 and 5 boxes give 45 targets, numbered from 0 across the slides.
  ASSERT_TRUE(save_presentation_draft(store_, path_, deck_of({20, 20, 5})));
  struct Case {
    std::uint64_t offset, limit;
    std::optional<EditTargetFocus> focus;
    std::uint64_t start;
    std::size_t count;
    json next;
  };
  // The next offset is the start plus the number returned, or null once the end is reached: 20 +
  // 20 = 40, but 40 + 5 = 45 gives null. A limit of 0 returns nothing and repeats its own offset.
  // A focus replaces the offset: slide 3, element 2 is 20 + 20 + 1 = 41, leaving 4 targets. Slide
  // 9 does not exist, so that focus is ignored and offset 5 stands.
  const std::vector<Case> cases = {
      {0, 20, {}, 0, 20, 20},
      {20, 20, {}, 20, 20, 40},
      {40, 20, {}, 40, 5, nullptr},
      {45, 20, {}, 45, 0, nullptr},
      {100, 20, {}, 100, 0, nullptr},
      {10, 0, {}, 10, 0, 10},
      {0, std::numeric_limits<std::uint64_t>::max(), {}, 0, 45, nullptr},
      {5, 20, EditTargetFocus{9, 1}, 5, 20, 25},
      {0, 20, EditTargetFocus{3, 2}, 41, 4, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    const json out = status(c.offset, c.limit, c.focus);
    EXPECT_EQ(out["offset"], c.start);
    EXPECT_EQ(out["edit_targets"].size(), c.count);
    EXPECT_EQ(out["total_targets"], 45);
    EXPECT_EQ(out["next_offset"], c.next);
    EXPECT_EQ(out["instruction"], kCurrentDraftInstruction);
    if (c.count > 0) {
      // Dividing by 20 finds the slide because the slides before the last hold 20 boxes: 41 gives
      // slide index 2 and element index 1.
      EXPECT_EQ(out["edit_targets"][0], deck_element_index(deck_of({20, 20, 5}))->at(c.start / 20).at(c.start % 20));
    }
  }

  // Uneven slides show that the focus adds up real slide sizes: 4 + 6 + 1 = 11.
  ASSERT_TRUE(save_presentation_draft(store_, path_, deck_of({4, 6, 3})));
  const json focused = status(0, 20, EditTargetFocus{3, 2});
  EXPECT_EQ(focused["offset"], 11);
  EXPECT_EQ(focused["edit_targets"][0]["slide"], 3);
  EXPECT_EQ(focused["edit_targets"][0]["element"], 2);
}

TEST_F(AuthoringDraft, UnreadableDrafts) {
  ASSERT_TRUE(memory::set_app_setting(store_, authoring_draft_key(path_), "{oops"));
  const auto broken = resolve_edit_targets(store_, path_, 0, 20, {});
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("presentation draft: ")) << broken.error();
  // The message gives the position of the JSON fault; the column is left open.
  EXPECT_NE(broken.error().find(" at line 1 column "), std::string::npos) << broken.error();

  // This value is valid JSON but its spec lacks a title. The error is then the bare reading fault,
  // without the prefix that broken JSON gets.
  ASSERT_TRUE(memory::set_app_setting(store_, authoring_draft_key(path_), R"({"file_fingerprint":null,"spec":{"slides":[]}})"));
  const auto no_title = resolve_edit_targets(store_, path_, 0, 20, {});
  ASSERT_FALSE(no_title);
  EXPECT_EQ(no_title.error(), "missing field `title`");
}

}  // namespace
}  // namespace tarvo::documents
