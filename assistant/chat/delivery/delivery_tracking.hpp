#pragma once

// Keeps a turn's delivery record up to date with what each tool call did to
// office documents: a write makes a document unverified again, a deletion
// forgets it, a verification records its outcome and the pages the model
// must look at, a deck's composition tells whether it carries pictures, a
// failed deck call with a content error becomes a pending failure, a
// published plan is kept, and a viewed page is no longer pending.

#include <nlohmann/json.hpp>
#include <string_view>

#include "assistant/chat/delivery/delivery_state.hpp"

namespace tarvo::assistant {

inline constexpr std::string_view kUnverifiedWrite = "the latest document write has not passed verify_document";

// Changes only `state`; never fails. Runs for every tool result but those
// of view_image, and for page images that reached the model.
void track_document_delivery_state(TurnToolState& state, std::string_view tool, const nlohmann::json& arguments,
                                   const nlohmann::json& result, bool succeeded);

// Records that the latest write of `path` has not been verified (nothing
// for a path that is no office document). Its rendered pages and the pixels
// already delivered stay, so a new rendering can reuse them.
void mark_document_unverified(TurnToolState& state, std::string_view path);

// Over the elements of a `slides` array: every element is an object whose
// `image_paths` is an empty array (true for no elements).
bool slides_lack_image_paths(const nlohmann::json& slides);

}  // namespace tarvo::assistant
