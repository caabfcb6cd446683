#pragma once

// A checked UI spec kept as a widget of its conversation, and the values the
// user sets in a widget's controls. A widget is stored once under a fresh id
// and never changes afterwards except for its state: an object that maps
// control ids (a diagram's own id, checklist entries, form fields,
// calculator parameters) to their current values. A new state is checked
// against the widget's spec before it is saved.
//
//   auto widget = store_ui_widget(connection, conversation_id, arguments);
//   // widget: {"summary": ..., "ui": {"conversation_id", "id", "spec", "version": 1}}

#include "store/connection.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo::assistant {

inline constexpr std::string_view kUiStateNotObject = "UI state must be an object";
inline constexpr std::string_view kUnknownDiagramState = "Unknown diagram state";
inline constexpr std::string_view kChecklistStateNotBoolean = "Checklist state must be boolean";
inline constexpr std::string_view kUnknownUiControl = "Unknown UI control";

// "ui-<process id>-<nanoseconds since the epoch>-<counter>"; the counter is
// process-wide, so two ids made in the same nanosecond still differ.
std::string make_ui_widget_id();

// Compiles `spec` (a failure is compile_ui_spec's text, repair hint
// included), stores the normalised spec under a new widget id and returns
// the widget result; a store failure is the store's display text and leaves
// no widget behind.
tl::expected<nlohmann::json, std::string> store_ui_widget(store::Connection& connection, std::int64_t conversation_id,
                                                          const nlohmann::json& spec);

// Whether `state` may be saved for a widget showing `spec`: the visual must
// still pass ui_spec_compile (its text otherwise), and every member must name
// one of its controls with a value that control accepts. Controls absent
// from the state are fine; the first failing member, in key order, decides
// the text.
tl::expected<void, std::string> check_ui_widget_state(const nlohmann::json& spec, const nlohmann::json& state);

// Saves the values of `patch` into the widget's state when
// check_ui_widget_state accepts the patch against the stored spec; the
// merged state, or the refusal (nothing written).
tl::expected<nlohmann::json, std::string> save_ui_widget_state(store::Connection& connection,
                                                               std::int64_t conversation_id,
                                                               std::string_view widget_id,
                                                               const nlohmann::json& patch);

}  // namespace tarvo::assistant
