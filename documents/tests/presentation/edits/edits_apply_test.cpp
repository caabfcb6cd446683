// Requests against a stored authoring draft, each to the exact refusal or
// to the deck that results: the form of the argument, the edits record's
// reading faults, selectors, kinds and fields, deletions and appends, and
// the file guard that protects changes made outside the draft.

#include "documents/presentation/edits/edits_apply.hpp"

#include "documents/presentation/edits/authoring_draft.hpp"
#include "documents/presentation/edits/edit_targets.hpp"
#include "memory/app_settings.hpp"
#include "store/migrate.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tarvo::testing::TempDir;

// Coordinates are integers, as a request may send them. Once read into a deck they are doubles,
// which is why ids are never computed from this form.
json text(std::string content, double y) {
  return {{"type", "text"}, {"x", 40}, {"y", y}, {"width", 600}, {"height", 40}, {"text", std::move(content)}};
}
// The fill is set so that a later edit to "000000" is a visible change.
const json kShape = {{"type", "shape"}, {"x", 700}, {"y", 40}, {"width", 100}, {"height", 50}, {"shape", "rect"}, {"fill", "16756E"}};
// The chart is the one element without an edit kind of its own, so it serves the cases for
// geometry and for an unsupported kind.
const json kChart = {{"type", "chart"}, {"x", 400}, {"y", 300}, {"width", 480}, {"height", 200},
                     {"chart", {{"kind", "column"}, {"categories", {"Q1"}}, {"series", {{{"name", "S"}, {"values", {1}}}}}}}};

// Slide 1: "Title", "Same", a shape, "Same", a chart; slide 2: one text.
json base_deck() {
  // "Same" stands twice on slide 1, as elements 2 and 4, to make a selector by text alone
  // ambiguous. Slide 2 has a single element, so element 2 there is out of range.
  return {{"title", "Deck"},
          {"slides", {{{"elements", {text("Title", 20), text("Same", 80), kShape, text("Same", 140), kChart}}},
                      {{"elements", {text("Second", 20)}}}}}};
}

// In the calls, the outer braces are the list, the next pair is one edit and the innermost pairs
// are its members.
json edits(json list) { return {{"edits", std::move(list)}}; }

// Gives the text of each text box and the kind name of other elements, so one comparison checks
// both what is left on a slide and its order. The slide index counts from 0, unlike the numbers in
// requests.
std::vector<std::string> texts(const PresentationSpec& deck, std::size_t slide) {
  std::vector<std::string> out;
  for (const Element& element : deck.slides[slide].elements) {
    if (const auto* t = std::get_if<TextElement>(&element)) out.push_back(t->text);
    else out.push_back(std::string(element_kind_name(element)));
  }
  return out;
}

class EditsApply : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = store::open_store_at(":memory:");
    ASSERT_TRUE(opened);
    ASSERT_TRUE(store::migrate_store(*opened));
    store_.emplace(std::move(*opened));
    // The base deck is kept in its read form, which has defaults filled in and can be compared
    // with a result directly.
    base_ = *deserialize_presentation_slides(base_deck());
    // No file exists at the path, so the draft is stored without a fingerprint and stays current
    // for as long as none appears.
    ASSERT_TRUE(save_presentation_draft(connection(), path_, base_));
  }
  store::Connection& connection() { return store_->connection; }
  // The target id of an element of the stored deck.
  std::string id(std::uint64_t slide, std::uint64_t element) {
    // The element goes through the deck writer first because ids hash the written form; hashing
    // the members of base_deck would give different ids.
    const json deck = *presentation_deck_to_json(base_);
    // Both numbers start at 1, as in requests, so they are lowered by one for the arrays but
    // passed unchanged into the id.
    return element_target_id(deck["slides"][slide - 1]["elements"][element - 1], slide, element);
  }

  std::optional<store::Store> store_;
  TempDir dir_;
  fs::path path_ = dir_ / "deck.pptx";
  PresentationSpec base_;
};

struct Case {
  std::string name;
  json request;
  // The whole message is compared, so rewording an error in the code means changing it here too.
  std::string error;                                     // empty: a deck is expected
  // A case that expects a deck has to set this, since calling an empty std::function throws. Cases
  // with an error leave it empty.
  std::function<void(const PresentationSpec&)> check{};
};

// The cases share one store and one draft. That works because applying a request returns the new
// deck without storing it, so every case starts from base_ and the order of the cases does not
// matter. Where a request has several faults, the expected text also fixes which is reported:
// faults in both lists give the one in append_elements, an unknown member is reported before the
// empty list beside it, and of two unknown keys the alphabetically smaller is named.
TEST_F(EditsApply, RequestsToTextOrDeck) {
  // This id is valid on slide 1. Sent with slide 2 it counts as stale, and beside the text "Same"
  // it contradicts the second selector.
  const std::string slide1_title = id(1, 1);
  // A target is either an id or a whole number from 1, so 3 selects the shape while 3.0 is
  // refused. The selectors of one edit must agree: element 4 with "Same" is accepted, element 3
  // with "Same" is refused and the message lists the matches [2, 4]. A null field counts as not
  // sent, so an edit with nothing but a null x changes nothing and is an error. Two null lists do
  // not make an edit request, and the argument is then read as a full specification, which lacks
  // its title.
  const std::vector<Case> cases = {
      {"reuse with null edits", {{"reuse_draft", true}, {"edits", nullptr}}, "",
       [&](const PresentationSpec& deck) { EXPECT_EQ(deck, base_); }},
      {"reuse false", {{"reuse_draft", false}}, "presentation reuse requires only {reuse_draft:true}"},
      {"reuse beside slides", {{"reuse_draft", true}, {"slides", json::array()}}, "presentation reuse requires only {reuse_draft:true}"},
      {"null lists read as a spec", {{"edits", nullptr}, {"append_elements", nullptr}}, "presentation spec: missing field `title`"},
      {"empty edits", edits(json::array()), "presentation edits must not be empty"},
      {"float slide", edits({{{"slide", 2.0}, {"element", 1}, {"x", 1}}}),
       "presentation edits: invalid type: floating point `2.0`, expected u64"},
      {"negative slide", edits({{{"slide", -1}}}), "presentation edits: invalid value: integer `-1`, expected u64"},
      {"smallest unknown key", edits({{{"slide", 1}, {"zeta", 1}, {"alpha", 1}}}),
       "presentation edits: unknown field `alpha`, expected one of `slide`, `kind`, `target`, `target_id`, `element`, "
       "`match_text`, `x`, `y`, `width`, `height`, `size`, `text`, `column_widths`, `font`, `color`, `bold`, `italic`, "
       "`align`, `vertical_align`, `line_spacing`, `path`, `alt`, `fit`, `crop`, `shape`, `fill`, `stroke`, "
       "`stroke_width`, `header_fill`, `body_fill`, `header_color`"},
      {"deck member beside edits", {{"edits", json::array()}, {"slides", json::array()}},
       "presentation edits: unknown field `slides`, expected `edits` or `append_elements`"},
      {"append read first", {{"edits", {{{"slide", "x"}}}}, {"append_elements", {{{"slide", 1}}}}},
       "presentation edits: missing field `elements`"},
      {"target 3.0", edits({{{"slide", 1}, {"target", 3.0}, {"x", 1}}}),
       "presentation edit target must be a current target_id or a positive 1-based element index"},
      {"target 0", edits({{{"slide", 1}, {"target", 0}, {"x", 1}}}),
       "presentation edit target must be a current target_id or a positive 1-based element index"},
      {"target empty", edits({{{"slide", 1}, {"target", ""}, {"x", 1}}}),
       "presentation edit target must be a current target_id or a positive 1-based element index"},
      {"target beside element", edits({{{"slide", 1}, {"target", 3}, {"element", 3}, {"x", 1}}}),
       "presentation edit target cannot be mixed with legacy selectors; no edits were written"},
      {"target 3 is element 3", edits({{{"slide", 1}, {"target", 3}, {"kind", "shape"}, {"fill", "000000"}}}), "",
       [](const PresentationSpec& deck) { EXPECT_EQ(std::get<ShapeElement>(deck.slides[0].elements[2]).fill, "000000"); }},
      {"slide 0", edits({{{"slide", 0}, {"element", 1}, {"x", 1}}}),
       "presentation edit slide/element index is out of range (indices start at 1)"},
      {"element beyond", edits({{{"slide", 2}, {"element", 2}, {"x", 1}}}),
       "presentation edit slide/element index is out of range (indices start at 1)"},
      {"stale id", edits({{{"slide", 2}, {"target", slide1_title}, {"x", 1}}}),
       "presentation edit target_id is unknown or stale; use the latest edit_targets. No edits were written"},
      {"id and text disagree", edits({{{"slide", 1}, {"target_id", slide1_title}, {"match_text", "Same"}, {"x", 1}}}),
       "presentation edit target_id disagrees with element/match_text; set unused selectors to null. No edits were written"},
      {"element 0 with text", edits({{{"slide", 1}, {"element", 0}, {"match_text", "Same"}, {"x", 1}}}),
       "presentation edit element must start at 1"},
      {"element 0 alone", edits({{{"slide", 1}, {"element", 0}, {"x", 1}}}), "presentation edit requires element or exact match_text"},
      {"no selector", edits({{{"slide", 1}}}), "presentation edit requires element or exact match_text"},
      {"text elsewhere", edits({{{"slide", 1}, {"element", 3}, {"match_text", "Same"}, {"x", 1}}}),
       "presentation edit element disagrees with match_text on slide 1; matching elements: [2, 4]. No edits were written"},
      {"text twice", edits({{{"slide", 1}, {"match_text", "Same"}, {"x", 1}}}),
       "presentation edit match_text must match exactly one text box on slide 1; found 2. Inspect edit_targets; no edits were written"},
      {"text with a trailing space", edits({{{"slide", 1}, {"match_text", "Title "}, {"x", 1}}}),
       "presentation edit match_text must match exactly one text box on slide 1; found 0. Inspect edit_targets; no edits were written"},
      {"text and element agree", edits({{{"slide", 1}, {"element", 4}, {"match_text", "Same"}, {"text", "Fourth"}}}), "",
       [](const PresentationSpec& deck) { EXPECT_EQ(texts(deck, 0)[3], "Fourth"); }},
      {"image on text", edits({{{"slide", 1}, {"element", 1}, {"kind", "image"}, {"x", 1}}}),
       "presentation edit kind image does not match target type \"text\"; inspect current edit_targets; no edits were written"},
      {"chart kind", edits({{{"slide", 1}, {"element", 5}, {"kind", "chart"}, {"x", 1}}}), "presentation edit kind is unsupported"},
      {"chart moved", edits({{{"slide", 1}, {"element", 5}, {"kind", "geometry"}, {"x", 10}}}), "",
       [](const PresentationSpec& deck) { EXPECT_EQ(element_geometry(deck.slides[0].elements[4]).x, 10); }},
      {"fill on text kind", edits({{{"slide", 1}, {"element", 1}, {"kind", "text"}, {"fill", "000000"}}}),
       "presentation edit field fill is not valid for kind text; no edits were written"},
      {"first field in patch order", edits({{{"slide", 1}, {"element", 1}, {"kind", "geometry"}, {"text", "t"}, {"color", "000000"}}}),
       "presentation edit field color is not valid for kind geometry; no edits were written"},
      {"fill without kind", edits({{{"slide", 2}, {"element", 1}, {"fill", "000000"}}}),
       "presentation edit field fill is not supported by text at slide 2, element 1. Set unused fields to null. Use "
       "exact match_text for text edits. edit_targets: " + slide_edit_targets((*presentation_deck_to_json(base_))["slides"][1]["elements"], 2).dump() +
       ". No edits were written"},
      {"delete with a field", edits({{{"slide", 1}, {"element", 2}, {"kind", "delete"}, {"x", 1}}}),
       "presentation delete must select one exact object without other edits; no edits were written"},
      {"delete twice", edits({{{"slide", 1}, {"element", 2}, {"kind", "delete"}}, {{"slide", 1}, {"element", 2}, {"kind", "delete"}}}),
       "presentation delete must select one exact object without other edits; no edits were written"},
      {"change then delete", edits({{{"slide", 1}, {"element", 2}, {"x", 1}}, {{"slide", 1}, {"element", 2}, {"kind", "delete"}}}),
       "presentation delete must select one exact object without other edits; no edits were written"},
      {"delete then change", edits({{{"slide", 1}, {"element", 2}, {"kind", "delete"}}, {{"slide", 1}, {"element", 2}, {"x", 1}}}),
       "presentation delete cannot be combined with changes to the same object"},
      {"nothing changed", edits({{{"slide", 1}, {"element", 2}, {"kind", "text"}, {"x", nullptr}}}),
       "presentation edit must change at least one field"},
      {"delete 4 and 2", edits({{{"slide", 1}, {"element", 4}, {"kind", "delete"}}, {{"slide", 1}, {"target", id(1, 2)}, {"kind", "delete"}}}), "",
       [](const PresentationSpec& deck) {
         // Elements 4 and 2 are the two "Same" boxes. Both numbers refer to the stored deck, so
         // the order of the deletions does not matter; counted after an earlier removal, a
         // position could hit a neighbour.
         EXPECT_EQ(texts(deck, 0), (std::vector<std::string>{"Title", "shape", "chart"}));
       }},
      {"selectors see the snapshot",
       edits({{{"slide", 1}, {"match_text", "Title"}, {"text", "New"}}, {{"slide", 1}, {"match_text", "Title"}, {"y", 30}}}), "",
       [](const PresentationSpec& deck) {
         // The first edit has already renamed the box when the second looks for "Title". It is
         // still found because selectors are resolved against the stored deck.
         EXPECT_EQ(texts(deck, 0)[0], "New");
         // Both edits reach the same element and are combined: the new text stays and y moves from
         // 20 to 30.
         EXPECT_EQ(element_geometry(deck.slides[0].elements[0]).y, 30);
       }},
      {"append 101", {{"append_elements", {{{"slide", 2}, {"elements", std::vector<json>(101, text("x", 300))}}}}},
       "append_elements needs 1..100 native elements per addition"},
      {"append none", {{"append_elements", {{{"slide", 2}, {"elements", json::array()}}}}},
       "append_elements needs 1..100 native elements per addition"},
      {"append to slide 3", {{"append_elements", {{{"slide", 3}, {"elements", {text("x", 300)}}}}}},
       "append_elements slide index is out of range (indices start at 1)"},
      {"append after the rest", {{"append_elements", {{{"slide", 2}, {"elements", {text("A", 300), text("B", 360)}}}}}}, "",
       [](const PresentationSpec& deck) { EXPECT_EQ(texts(deck, 1), (std::vector<std::string>{"Second", "A", "B"})); }},
  };
  // The checks in the loop are fatal, so the first failing case ends the test; the trace gives its
  // name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = presentation_edits_apply(connection(), path_, c.request);
    if (!c.error.empty()) {
      // This must be fatal, because reading the error of a successful result would not be valid.
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error(), c.error);
    } else {
      ASSERT_TRUE(out) << out.error();
      // The check runs after success is certain, since it dereferences the result.
      c.check(*out);
    }
  }
}

TEST_F(EditsApply, TheFileGuardComesBeforeTheRequest) {
  // The request is wrong on purpose. If its own reading fault comes back, the draft and file check
  // has let it through; if another error comes back, that check came first. One request can thus
  // test both outcomes.
  const json malformed = edits({{{"slide", "one"}}});
  struct Step {
    std::string name;
    std::function<void()> change;
    std::string error;
  };
  // The steps run in order on the same store and path. A file that appears is refused because the
  // draft was stored without a fingerprint; saving again accepts the file until a byte is
  // appended. Deleting the file is refused too. Changing path_ leads to a key without a draft, and
  // the last step stores broken JSON under that new key.
  const std::vector<Step> steps = {
      {"no file, no fingerprint", [] {}, "presentation edits: invalid type: string \"one\", expected u64"},
      {"a file appears", [&] { std::ofstream(path_) << "outside"; }, std::string(kDraftChangedOutside)},
      {"stored with the file", [&] { ASSERT_TRUE(save_presentation_draft(connection(), path_, base_)); },
       "presentation edits: invalid type: string \"one\", expected u64"},
      {"changed on disk", [&] { std::ofstream(path_, std::ios::app) << "!"; }, std::string(kDraftChangedOutside)},
      {"deleted", [&] { fs::remove(path_); }, std::string(kDraftChangedOutside)},
      {"no draft at all", [&] { path_ = dir_ / "other.pptx"; }, std::string(kNoAuthoringDraft)},
      {"draft not JSON", [&] { ASSERT_TRUE(memory::set_app_setting(connection(), authoring_draft_key(path_), "[")); },
       "Invalid authoring draft; supply the full presentation spec"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // The change comes first, so each expected error describes the state after it.
    step.change();
    const auto out = presentation_edits_apply(connection(), path_, malformed);
    // No step expects a deck, because the request is malformed even where the draft is current.
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), step.error);
  }
  // A full specification consults neither the draft nor the file.
  const auto full = presentation_edits_apply(connection(), path_, base_deck());
  // At this point the path still has the broken draft from the last step, so success shows that
  // the draft was not read.
  ASSERT_TRUE(full) << full.error();
  // The same JSON was read into base_ during setup, so a full specification passes through without
  // any change.
  EXPECT_EQ(*full, base_);
}

}  // namespace
}  // namespace tarvo::documents
