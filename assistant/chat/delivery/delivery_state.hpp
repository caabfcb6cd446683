#pragma once

// What a turn knows about the office documents it produced: which were
// written and not yet verified, which verifications failed or could not
// render, which rendered pages the model has still to look at, which page
// pictures already reached it, which decks lack the imagery asked for, and
// the last plan the model published. The host trusts this evidence, not the
// model's account of its work, before it lets an answer through.
//
// One record per turn, created from the user's request text, kept on the
// turn's thread and dropped when the turn ends. Maps and sets are ordered,
// so notices that list paths list them in ascending byte order.

#include <cstddef>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/answer/answer_references.hpp"
#include "assistant/chat/delivery/changed_files.hpp"

namespace tarvo::assistant {

// One page of a document's rendering: the page image's path and the pixel
// digest of the picture (absent when the image could not be read or
// decoded).
using RenderedPage = EarlierPreview;

using PathSet = std::set<std::string, std::less<>>;

struct TurnToolState {
  // The pending content failure of the last create_presentation or
  // edit_presentation call.
  std::optional<std::string> presentation_failure;
  // A copy of the `steps` of the last successful update_plan.
  std::optional<nlohmann::json> published_plan;
  // Document -> rendered page images that must still reach the model.
  std::map<std::string, PathSet, std::less<>> pending_page_views;
  // Document -> why its latest write is not verified.
  std::map<std::string, std::string, std::less<>> unverified_documents;
  // Document -> the content fingerprint its verification reported.
  RecordedFingerprints verified_fingerprints;
  // Document -> why its pages could not be rendered.
  std::map<std::string, std::string, std::less<>> unrendered_documents;
  // Decks whose composition listed images on at least one slide.
  PathSet decks_with_image_paths;
  // Document -> the pages of its last rendering, in page order.
  std::map<std::string, std::vector<RenderedPage>, std::less<>> rendered_pages;
  // Document -> page index (0-based, in its rendering) -> pixel digest of
  // the page picture that reached the model.
  std::map<std::string, std::map<std::size_t, std::string>, std::less<>> delivered_page_pixels;
  // Decks lacking the imagery they need.
  PathSet imageless_decks;
  bool plan_reconciliation_sent = false;
  // While set, the turn forces the next request's tool choice to update_plan.
  bool plan_update_required = false;
  bool images_requested = false;
  bool images_declined = false;
  bool imagery_notice_sent = false;
};

// A fresh record for a turn answering `request_text` (the latest user
// message; empty when there is none), with the user's wish about pictures
// read from it.
TurnToolState new_turn_tool_state(std::string_view request_text);

}  // namespace tarvo::assistant
