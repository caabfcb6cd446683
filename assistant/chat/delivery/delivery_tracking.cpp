/*
 * Turns tool results into changes of the turn's delivery record. Deck results are examined even
 * when the call failed; other failed calls change nothing. A write puts a document among the
 * unverified ones, and a verification replaces that with pages to view, a rendering gap, a failure
 * reason or nothing at all. Page views then empty the pending sets. Documents are keyed by the
 * path text exactly as the results give it, so a write and its verification meet only when they
 * spell the path alike.
 */
#include "assistant/chat/delivery/delivery_tracking.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "assistant/turn/office_deliverable.hpp"
#include "common/json/json_member.hpp"

namespace tarvo::assistant {
namespace {

using common::json_member;
using common::json_member_path;
using common::json_string_member;

// Errors of the deck writers that name a content problem the model can
// repair; any other failure (a full disk) is not the deck's content.
constexpr std::array<std::string_view, 7> kContentErrorPrefixes = {"presentation spec:", "presentation edit", "slide ",
                                                                   "invalid canvas",     "font size",         "use 1..",
                                                                   "expected six-digit"};
constexpr std::string_view kFailurePrefix = ": create_presentation has not produced the requested deck: ";
constexpr std::string_view kFailureClosing =
    ". Correct the identified element or table cell, then create, render and inspect the deck. Routine repairs are "
    "already authorized; do not ask whether to continue.";
constexpr std::string_view kUnnamedPresentation = "requested presentation";
constexpr std::string_view kNoRenderedPages = "verify_document returned no rendered pages";
constexpr std::string_view kRenderUnavailable = "Visual rendering unavailable";
constexpr std::string_view kDefaultQaFailure = "document QA failed";
constexpr std::string_view kRenderFailed = "render_failed";
constexpr std::string_view kAwaitingInspection = "awaiting_visual_inspection";
constexpr std::string_view kRenderUnavailableStatus = "render_unavailable";

// edit_presentation_objects is a writer but no deck tool for is_deck_tool, so it makes its
// document unverified without touching the imagery marks or the pending failure. apply_patch is
// not listed because it reports a list of changes, which track_patch reads.
constexpr std::array<std::string_view, 6> kDocumentWriters = {"convert_file",       "edit_office_text",
                                                              "create_spreadsheet", "create_presentation",
                                                              "edit_presentation",  "edit_presentation_objects"};

bool is_deck_tool(std::string_view tool) { return tool == "create_presentation" || tool == "edit_presentation"; }

// A JSON integer that is not negative, whichever way it was stored.
std::optional<uint64_t> unsigned_value(const nlohmann::json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<uint64_t>();
  // A parsed 3 is stored unsigned, but one built in code from an int is stored signed, so both
  // forms are accepted. -1 and 3.0 give no value.
  if (value->is_number_integer() && value->get<int64_t>() >= 0) return static_cast<uint64_t>(value->get<int64_t>());
  return std::nullopt;
}

bool has_image_paths(const nlohmann::json& slide) {
  const auto* paths = json_member(slide, "image_paths");
  return paths != nullptr && paths->is_array() && !paths->empty();
}

// Not the opposite of has_image_paths: a slide whose `image_paths` is absent or no array answers
// false to both, so a slide of unknown composition is never taken for one without pictures.
bool lacks_image_paths(const nlohmann::json& slide) {
  const auto* paths = json_member(slide, "image_paths");
  return paths != nullptr && paths->is_array() && paths->empty();
}

// Finds first and erases by iterator, so that a string_view serves as the key without building a
// string. Works for the maps and for PathSet; an absent path changes nothing.
template <class Map>
void erase_path(Map& map, std::string_view path) {
  if (const auto found = map.find(path); found != map.end()) map.erase(found);
}

// Goes further than mark_document_unverified: the rendering and the delivered pixels go too, so a
// document created later under the same path starts without pages to reuse.
void forget_document(TurnToolState& state, std::string_view path) {
  erase_path(state.pending_page_views, path);
  erase_path(state.unverified_documents, path);
  erase_path(state.verified_fingerprints, path);
  erase_path(state.unrendered_documents, path);
  erase_path(state.rendered_pages, path);
  erase_path(state.delivered_page_pixels, path);
}

void track_plan(TurnToolState& state, const nlohmann::json& result) {
  const auto* steps = json_member(result, "steps");
  // A result without a `steps` array keeps the earlier plan and leaves the forced update_plan
  // choice in force.
  if (steps == nullptr || !steps->is_array()) return;
  state.published_plan = *steps;
  state.plan_update_required = false;
}

void track_patch(TurnToolState& state, const nlohmann::json& result) {
  const auto* changes = json_member(result, "changes");
  if (changes == nullptr || !changes->is_array()) return;
  for (const auto& change : *changes) {
    const std::string* path = json_string_member(change, "path");
    // `to` names the document only when the change has no `path` string.
    if (path == nullptr) path = json_string_member(change, "to");
    if (path == nullptr || !is_office_deliverable(*path)) continue;
    const std::string* op = json_string_member(change, "op");
    // Only an explicit delete forgets the document. A change with another `op`, or none, counts as
    // a write and has to be verified.
    if (op != nullptr && *op == "delete") {
      forget_document(state, *path);
    } else {
      mark_document_unverified(state, *path);
    }
  }
}

void track_deck_imagery(TurnToolState& state, const std::string& path, const nlohmann::json& result) {
  const auto* slides = json_member_path(result, {"composition_review", "slides"});
  const bool slides_array = slides != nullptr && slides->is_array();
  // Remembered even when the user asked for no pictures: should verification then count no
  // embedded image in this deck, the pictures its slides listed are not in the file, and the deck
  // is marked as lacking them.
  if (slides_array && std::any_of(slides->begin(), slides->end(), has_image_paths)) {
    state.decks_with_image_paths.insert(path);
  }
  // Only a request makes pictures a deck's due: a deck of text, tables or
  // charts the user asked nothing more of is complete as designed, and the
  // warning would claim illustrations nobody requested.
  if (state.images_requested && slides_array && slides_lack_image_paths(*slides)) {
    state.imageless_decks.insert(path);
  } else {
    erase_path(state.imageless_decks, path);
  }
}

void track_deck_failure(TurnToolState& state, const nlohmann::json& arguments, const nlohmann::json& result) {
  const std::string* error = json_string_member(result, "error");
  // Without an error text there is nothing to judge, so a pending failure stays as it was.
  if (error == nullptr) return;
  // Prefixes are compared case-sensitively at the very start: "slide 4: too many rows" is a
  // content error, "cannot write slide 4" is not.
  const bool content_error = std::any_of(kContentErrorPrefixes.begin(), kContentErrorPrefixes.end(),
                                         [&](std::string_view prefix) { return error->starts_with(prefix); });
  if (!content_error) {
    state.presentation_failure.reset();
    return;
  }
  const std::string* named = json_string_member(arguments, "path");
  // The pieces join into one sentence, for example "deck.pptx: create_presentation has not
  // produced the requested deck: slide 4: too many rows. Correct the identified element...". The
  // wording is the same when edit_presentation failed.
  std::string failure = named != nullptr ? *named : std::string(kUnnamedPresentation);
  failure.append(kFailurePrefix).append(*error).append(kFailureClosing);
  state.presentation_failure = std::move(failure);
}

void track_deck(TurnToolState& state, const nlohmann::json& arguments, const nlohmann::json& result, bool succeeded) {
  if (!succeeded) {
    track_deck_failure(state, arguments, result);
    return;
  }
  if (const std::string* path = json_string_member(result, "path")) track_deck_imagery(state, *path, result);
  // The record holds a single failure, not one per deck, so a success clears it whichever deck was
  // written.
  state.presentation_failure.reset();
}

void track_written_document(TurnToolState& state, const nlohmann::json& result) {
  if (!result.is_object()) return;
  // A `target` member settles which document was written. When it is present, `path` is not
  // consulted, even if `target` is no string.
  if (const auto* target = json_member(result, "target")) {
    if (target->is_string()) mark_document_unverified(state, target->get_ref<const std::string&>());
    return;
  }
  if (const std::string* path = json_string_member(result, "path")) mark_document_unverified(state, *path);
}

PathSet string_elements(const nlohmann::json* value) {
  PathSet elements;
  if (value == nullptr || !value->is_array()) return elements;
  for (const auto& element : *value) {
    if (element.is_string()) elements.insert(element.get<std::string>());
  }
  return elements;
}

// First corrects the imagery mark by the real image count, then erases the previous outcome and
// records the new one: unrendered, unverified with a reason, or pages to view. A document left in
// none of these maps has nothing outstanding.
void track_verification(TurnToolState& state, const nlohmann::json& result) {
  const std::string* path_member = json_string_member(result, "path");
  if (path_member == nullptr) return;
  const std::string& path = *path_member;
  if (const auto images =
          unsigned_value(json_member_path(result, {"presentation_inventory", "embedded_image_instances"}))) {
    // One embedded image anywhere in the deck lifts the mark. Zero sets it only if the user asked
    // for pictures or an earlier composition listed some; a result without a count leaves it
    // unchanged.
    if (*images > 0) {
      erase_path(state.imageless_decks, path);
    } else if (state.images_requested || state.decks_with_image_paths.contains(path)) {
      state.imageless_decks.insert(path);
    }
  }
  const std::string* status_member = json_string_member(result, "status");
  // A missing status is treated as a failed rendering, so an incomplete result ends in the last
  // branch and never passes as verified.
  const std::string_view status = status_member != nullptr ? std::string_view(*status_member) : kRenderFailed;
  const std::string* message = json_string_member(result, "message");
  erase_path(state.pending_page_views, path);
  erase_path(state.unverified_documents, path);
  erase_path(state.unrendered_documents, path);
  // Kept whatever the status says, since it is stored before the outcomes part ways.
  if (const std::string* fingerprint = json_string_member(result, "fingerprint")) {
    state.verified_fingerprints.insert_or_assign(path, *fingerprint);
  }
  if (status == kRenderUnavailableStatus) {
    state.unrendered_documents.insert_or_assign(path, message != nullptr ? *message : std::string(kRenderUnavailable));
    return;
  }
  if (status == kAwaitingInspection) {
    const auto* listed = json_member(result, "inspection_pages");
    const auto* pages = json_member(result, "pages");
    // Prefers `inspection_pages`, which document_inspection_delta shortens to the pages whose
    // pictures are new. An empty list there means nothing is left to view; all `pages` are taken
    // only when the member is absent.
    PathSet to_view = string_elements(listed != nullptr ? listed : pages);
    // Tests `pages`, not the list to view: five pages with an empty `inspection_pages` leave
    // nothing pending, while no pages at all mean nothing was rendered, and the document stays
    // unverified.
    if (pages == nullptr || !pages->is_array() || pages->empty()) {
      state.unverified_documents.insert_or_assign(path, std::string(kNoRenderedPages));
    } else if (!to_view.empty()) {
      state.pending_page_views.insert_or_assign(path, std::move(to_view));
    }
    return;
  }
  // With neither status nor message the reason reads "render_failed: document QA failed".
  std::string reason(status);
  reason.append(": ").append(message != nullptr ? std::string_view(*message) : kDefaultQaFailure);
  state.unverified_documents.insert_or_assign(path, std::move(reason));
}

void track_page_view(TurnToolState& state, const nlohmann::json& arguments) {
  const std::string* page = json_string_member(arguments, "path");
  if (page == nullptr) return;
  // The page is struck from every document that lists it. An entry whose set runs empty must go as
  // well, because page_image_delivery_status takes the mere presence of the key as pages still to
  // view.
  for (auto entry = state.pending_page_views.begin(); entry != state.pending_page_views.end();) {
    erase_path(entry->second, *page);
    entry = entry->second.empty() ? state.pending_page_views.erase(entry) : std::next(entry);
  }
}

}  // namespace

void mark_document_unverified(TurnToolState& state, std::string_view path) {
  if (!is_office_deliverable(path)) return;
  // `path` must not point into a key of these maps: it is copied only after the erasures, when
  // such a key would be gone.
  erase_path(state.pending_page_views, path);
  erase_path(state.verified_fingerprints, path);
  erase_path(state.unrendered_documents, path);
  state.unverified_documents.insert_or_assign(std::string(path), std::string(kUnverifiedWrite));
}

bool slides_lack_image_paths(const nlohmann::json& slides) {
  return std::all_of(slides.begin(), slides.end(), lacks_image_paths);
}

void track_document_delivery_state(TurnToolState& state, std::string_view tool, const nlohmann::json& arguments,
                                   const nlohmann::json& result, bool succeeded) {
  // Stands before the success check because a failed deck call is what sets the pending failure.
  if (is_deck_tool(tool)) track_deck(state, arguments, result, succeeded);
  if (!succeeded) return;
  if (tool == "update_plan") {
    track_plan(state, result);
  } else if (tool == "apply_patch") {
    track_patch(state, result);
  } else if (tool == "verify_document") {
    track_verification(state, result);
  } else if (tool == "view_image") {
    track_page_view(state, arguments);
  }
  // Separate from the chain above, since the two deck tools need both steps: imagery first, then
  // the unverified mark.
  if (std::find(kDocumentWriters.begin(), kDocumentWriters.end(), tool) != kDocumentWriters.end()) {
    track_written_document(state, result);
  }
}

}  // namespace tarvo::assistant
