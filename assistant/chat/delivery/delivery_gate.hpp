#pragma once

// Holds back the model's answer while the turn's documents are not ready to
// deliver, and tells the model what is missing: the gate runs each time the
// model tries to answer; the gap notice puts warnings in front of the final
// answer; the plan checkpoint keeps the model's plan current in the results
// of document-producing tools; the draft mark tells the model that a deck
// still lacks the pictures it needs.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "assistant/chat/delivery/delivery_state.hpp"

namespace tarvo::assistant {

// The notice the turn sends to the model (role "developer") instead of
// ending the turn; none when the answer may go. Changes only the state's
// flags.
std::optional<std::string> delivery_gate_notice(TurnToolState& state);

// Whether the gate may still turn an answer away: only once a document tool
// left something to check. From then on the turn shows an answer only when
// the gate let it go, so no rejected draft reaches the window.
bool delivery_gate_may_reject(const TurnToolState& state);

// The answer text with the warnings for unrendered documents and missing
// illustrations in front of it.
std::string visual_verification_gap_notice(const TurnToolState& state, std::string_view answer);

// Adds `plan_checkpoint` to a successful result of a document-producing tool
// while the published plan has open steps.
void plan_checkpoint_notice(const TurnToolState& state, std::string_view tool, nlohmann::json& result, bool succeeded);

// Marks a successful deck result as a draft (`delivery_readiness`) when the
// deck still lacks the imagery it needs.
void draft_delivery_readiness(const TurnToolState& state, std::string_view tool, nlohmann::json& result,
                              bool succeeded);

}  // namespace tarvo::assistant
