/*
 * Feeds tool calls and their results to track_document_delivery_state and checks how the turn's
 * state moves. Writes mark documents as unverified, verification replaces that mark with an
 * outcome and pages to view, and viewing an image removes the page again. Failed presentations,
 * decks without pictures and published plans are followed in the same state. Several tests reuse
 * one state across calls, so later expectations depend on what earlier calls left behind.
 */
#include "assistant/chat/delivery/delivery_tracking.hpp"

#include <gtest/gtest.h>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

constexpr const char* kUnverified = "the latest document write has not passed verify_document";

TEST(DeliveryStateTest, ReadsTheUsersWishAboutPictures) {
  struct Case {
    const char* request;
    bool requested;
    bool declined;
  };
  // Declining wins when both wishes appear: the second row has "with images" and "no images" and
  // counts as declined. The first row contains the very phrase that counts as a request in the
  // fifth, so the negated form must not be read as one. Letter case is ignored.
  const Case cases[] = {
      {"做一个不需要配图的演示", false, true},
      {"Slides with images please, no images on the cover", false, true},
      {"An ILLUSTRATED deck", true, false},
      {"TEXT-ONLY summary", false, true},
      {"需要配图的产品介绍", true, false},
      {"a quarterly report", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    const auto state = new_turn_tool_state(c.request);
    EXPECT_EQ(state.images_requested, c.requested) << c.request;
    EXPECT_EQ(state.images_declined, c.declined) << c.request;
  }
}

TEST(DeliveryTrackingTest, WritesAndDeletionsOfOfficeDocuments) {
  TurnToolState state;
  // Of the four changes, two are recorded. The text file is no office document and the bare string
  // is skipped without an error. Deck.PPTX is recognised despite its capitals and keeps its
  // spelling, and the entry with both keys is filed under `path`.
  track_document_delivery_state(state, "apply_patch", json::object(),
                                {{"changes", json::array({{{"path", "notes.txt"}},
                                                          {{"path", "Deck.PPTX"}},
                                                          {{"path", "a.docx"}, {"to", "b.docx"}},
                                                          "not an object"})}},
                                true);
  EXPECT_EQ(state.unverified_documents,
            (std::map<std::string, std::string, std::less<>>{{"Deck.PPTX", kUnverified}, {"a.docx", kUnverified}}));

  // A verified document with pages recorded, then deleted by a patch.
  state.verified_fingerprints["v.pdf"] = "f";
  state.pending_page_views["v.pdf"] = {"p1.png"};
  state.rendered_pages["v.pdf"] = {RenderedPage{"p1.png", "d"}};
  state.delivered_page_pixels["v.pdf"][0] = "d";
  state.imageless_decks.insert("v.pdf");
  // This change has no `path`, so the document is found through `to`. Deleting it drops the
  // fingerprint, the pending pages, the renderings and the delivered pixels, while its entry in
  // imageless_decks stays.
  track_document_delivery_state(state, "apply_patch", json::object(),
                                {{"changes", json::array({{{"to", "v.pdf"}, {"op", "delete"}}})}}, true);
  EXPECT_FALSE(state.verified_fingerprints.contains("v.pdf"));
  EXPECT_FALSE(state.pending_page_views.contains("v.pdf"));
  EXPECT_FALSE(state.rendered_pages.contains("v.pdf"));
  EXPECT_FALSE(state.delivered_page_pixels.contains("v.pdf"));
  EXPECT_TRUE(state.imageless_decks.contains("v.pdf"));

  // A rewrite keeps the rendering so unchanged pixels can be reused.
  state.verified_fingerprints["r.pptx"] = "f";
  state.rendered_pages["r.pptx"] = {RenderedPage{"p1.png", "d"}};
  // Unlike a deletion, a rewrite removes just the fingerprint here, so the document must be
  // verified again while its rendered pages remain for comparison.
  track_document_delivery_state(state, "edit_office_text", json::object(), {{"path", "r.pptx"}}, true);
  EXPECT_EQ(state.unverified_documents.at("r.pptx"), kUnverified);
  EXPECT_FALSE(state.verified_fingerprints.contains("r.pptx"));
  EXPECT_TRUE(state.rendered_pages.contains("r.pptx"));

  // `target` wins over `path`, even when it is no string; failed writes count for nothing.
  TurnToolState other;
  // A `target` of 3 is unusable, yet x.pdf is not taken in its place, so nothing is recorded.
  track_document_delivery_state(other, "convert_file", json::object(), {{"target", 3}, {"path", "x.pdf"}}, true);
  track_document_delivery_state(other, "convert_file", json::object(), {{"target", "y.pdf"}}, false);
  EXPECT_TRUE(other.unverified_documents.empty());
}

TEST(DeliveryTrackingTest, PresentationFailuresThatNameContentStayPending) {
  const std::string error = "slide 3: text overflows";
  const std::string closing =
      ". Correct the identified element or table cell, then create, render and inspect the deck. Routine repairs are "
      "already authorized; do not ask whether to continue.";
  TurnToolState state;
  // The deck's name comes from the call's arguments, as the failed result holds nothing but the
  // error.
  track_document_delivery_state(state, "create_presentation", {{"path", "q3.pptx"}}, {{"error", error}}, false);
  EXPECT_EQ(state.presentation_failure,
            "q3.pptx: create_presentation has not produced the requested deck: " + error + closing);
  // With no path in either object the text falls back to "requested presentation". It still speaks
  // of create_presentation, although the failing tool was edit_presentation.
  track_document_delivery_state(state, "edit_presentation", json::object(), {{"error", "font size 2 too small"}},
                                false);
  EXPECT_EQ(state.presentation_failure,
            "requested presentation: create_presentation has not produced the requested "
            "deck: font size 2 too small" +
                closing);
  // A failure without an error text says nothing new, so the failure recorded before it stays.
  track_document_delivery_state(state, "create_presentation", json::object(), {{"ok", false}}, false);
  EXPECT_TRUE(state.presentation_failure);
  // A full disk is not a fault in the deck's content that the model could correct, so this error
  // clears the pending failure instead of replacing it.
  track_document_delivery_state(state, "create_presentation", json::object(), {{"error", "No space left on device"}},
                                false);
  EXPECT_FALSE(state.presentation_failure);
  state.presentation_failure = "pending";
  // A successful write settles the failure, but the new deck then starts out as unverified.
  track_document_delivery_state(state, "create_presentation", json::object(), {{"path", "q3.pptx"}}, true);
  EXPECT_FALSE(state.presentation_failure);
  EXPECT_EQ(state.unverified_documents.at("q3.pptx"), kUnverified);
}

TEST(DeliveryTrackingTest, VerificationOutcomes) {
  struct Case {
    const char* name;
    json result;
    std::optional<std::string> unverified;
    std::optional<std::string> unrendered;
    PathSet pending;
  };
  const json two_pages = json::array({"p1.png", "p2.png"});
  // Missing parts get defaults: no status reads as render_failed, and no message as "document QA
  // failed". inspection_pages narrows `pages`: from p1.png and p2.png the list with p2.png and 7
  // leaves p2.png, the number being ignored. An empty inspection_pages leaves nothing to view,
  // whereas an empty `pages` counts as a failed verification.
  const Case cases[] = {
      {"no status", {{"message", "glyphs missing"}}, "render_failed: glyphs missing", {}, {}},
      {"failed without message", {{"status", "qa_failed"}}, "qa_failed: document QA failed", {}, {}},
      {"render unavailable", {{"status", "render_unavailable"}}, {}, "Visual rendering unavailable", {}},
      {"render unavailable with message",
       {{"status", "render_unavailable"}, {"message", "no office runtime"}},
       {},
       "no office runtime",
       {}},
      {"pages to view", {{"status", "awaiting_visual_inspection"}, {"pages", two_pages}}, {}, {}, {"p1.png", "p2.png"}},
      {"narrowed by the inspection delta",
       {{"status", "awaiting_visual_inspection"}, {"pages", two_pages}, {"inspection_pages", {"p2.png", 7}}},
       {},
       {},
       {"p2.png"}},
      {"all pages seen before",
       {{"status", "awaiting_visual_inspection"}, {"pages", two_pages}, {"inspection_pages", json::array()}},
       {},
       {},
       {}},
      {"no pages",
       {{"status", "awaiting_visual_inspection"}, {"pages", json::array()}},
       "verify_document returned no rendered pages",
       {},
       {}},
  };
  for (const auto& c : cases) {
    TurnToolState state;
    mark_document_unverified(state, "d.docx");
    // The document starts with both an unverified and an unrendered mark, so a row that expects
    // neither shows that verification cleared them, not that they were never set.
    state.unrendered_documents["d.docx"] = "earlier";
    json result = c.result;
    result["path"] = "d.docx";
    result["fingerprint"] = "abc";
    track_document_delivery_state(state, "verify_document", json::object(), result, true);
    const auto unverified = state.unverified_documents.find("d.docx");
    EXPECT_EQ(unverified == state.unverified_documents.end() ? std::nullopt : std::optional(unverified->second),
              c.unverified)
        << c.name;
    const auto unrendered = state.unrendered_documents.find("d.docx");
    EXPECT_EQ(unrendered == state.unrendered_documents.end() ? std::nullopt : std::optional(unrendered->second),
              c.unrendered)
        << c.name;
    const auto pending = state.pending_page_views.find("d.docx");
    // A document with no entry and one with an empty set of pages are treated alike here.
    EXPECT_EQ(pending == state.pending_page_views.end() ? PathSet{} : pending->second, c.pending) << c.name;
    // The fingerprint is stored for each outcome in the table, failed ones included, so a later
    // edit to the file can still be noticed.
    EXPECT_EQ(state.verified_fingerprints.at("d.docx"), "abc") << c.name;
  }
}

// Puts `slides` where the tracker looks for them in a creation result. It takes any JSON value, so
// a row can also pass a string in place of the list.
json deck_result(const json& slides) { return {{"path", "deck.pptx"}, {"composition_review", {{"slides", slides}}}}; }

TEST(DeliveryTrackingTest, DecksThatLackImagery) {
  const json plain = json::array({{{"image_paths", json::array()}}, {{"image_paths", json::array()}}});
  const json charted = json::array({{{"image_paths", json::array()}, {"native_charts", 1}}});
  const json pictured = json::array({{{"image_paths", {"a.png"}}}});
  struct Case {
    const char* request;
    json slides;
    bool imageless;
  };
  // a deck the user asked no pictures of has none by design
  const Case cases[] = {
      {"a deck", plain, false},
      {"a deck", charted, false},
      {"a deck", json::array(), false},
      {"a deck, charts only", plain, false},
      {"a deck with images", charted, true},
      {"a deck with images", pictured, false},
      {"a deck with images", "not slides", false},
  };
  for (const auto& c : cases) {
    auto state = new_turn_tool_state(c.request);
    // The deck is listed beforehand, so a row that expects false shows the tracker removing it.
    // Where images were asked for, a native chart does not count as one, so the charted deck stays
    // listed.
    state.imageless_decks.insert("deck.pptx");
    track_document_delivery_state(state, "create_presentation", json::object(), deck_result(c.slides), true);
    EXPECT_EQ(state.imageless_decks.contains("deck.pptx"), c.imageless) << c.request << " " << c.slides.dump();
  }

  // A deck that listed images at creation but embeds none after rendering.
  auto state = new_turn_tool_state("a deck");
  track_document_delivery_state(state, "create_presentation", json::object(), deck_result(pictured), true);
  EXPECT_FALSE(state.imageless_decks.contains("deck.pptx"));
  json verified = {
      {"path", "deck.pptx"}, {"status", "passed"}, {"presentation_inventory", {{"embedded_image_instances", 0}}}};
  // The inventory taken at verification overrides what creation claimed: a count of 0 lists the
  // deck even though a.png was named and the user asked for no pictures, and a count of 2 takes it
  // off again.
  track_document_delivery_state(state, "verify_document", json::object(), verified, true);
  EXPECT_TRUE(state.imageless_decks.contains("deck.pptx"));
  verified["presentation_inventory"]["embedded_image_instances"] = 2;
  track_document_delivery_state(state, "verify_document", json::object(), verified, true);
  EXPECT_FALSE(state.imageless_decks.contains("deck.pptx"));
}

TEST(DeliveryTrackingTest, ViewedPageLeavesEveryDocumentThatWaitsForIt) {
  TurnToolState state;
  state.pending_page_views["a.pdf"] = {"shared.png"};
  state.pending_page_views["b.pdf"] = {"shared.png", "other.png"};
  track_document_delivery_state(state, "view_image", {{"path", "shared.png"}}, {{"path", "shared.png"}}, true);
  // a.pdf was waiting for this page alone, so its whole entry must go; an empty set left behind
  // would fail the comparison. The parentheses around the expected map keep the macro from
  // splitting it at its commas.
  EXPECT_EQ(state.pending_page_views, (decltype(state.pending_page_views){{"b.pdf", {"other.png"}}}));

  state.plan_update_required = true;
  // Publishing a plan clears the flag that the delivery gate sets when it asks for an update, and
  // keeps the result's `steps` as the plan the gate reads later.
  track_document_delivery_state(state, "update_plan", json::object(), {{"steps", {{{"status", "completed"}}}}}, true);
  EXPECT_FALSE(state.plan_update_required);
  EXPECT_EQ(state.published_plan, (json{{{"status", "completed"}}}));
}

}  // namespace
}  // namespace tarvo::assistant
