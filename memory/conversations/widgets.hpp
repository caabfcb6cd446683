#pragma once

// The visual widgets of chat answers: each compiled widget specification and
// the values the user set in its controls, per conversation, and the compact
// block of recently saved values that a chat turn offers the model so it
// knows what the user entered.

#include "memory/memory_error.hpp"
#include "store/connection.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::memory {

// A patch larger than this (compact JSON bytes) is refused before any write.
inline constexpr std::size_t kWidgetPatchLimit = 16384;
// A merged state larger than this is refused and the old state kept.
inline constexpr std::size_t kWidgetStateLimit = 64000;
// The saved-values block reads at most this many widgets, newest first, and
// at most this many bytes of item text.
inline constexpr std::int64_t kWidgetContextRows = 8;
inline constexpr std::size_t kWidgetContextBytes = 12000;

// One stored widget as it moves between the live table and a revision's
// saved list; `spec` and `state` are the stored JSON texts.
struct Widget {
  std::string id;
  std::string spec;
  std::string state;

  friend bool operator==(const Widget&, const Widget&) = default;
};

// A revision's saved list: a JSON array of {"id","spec","state"} objects,
// each value a string. A missing or repeated key fails the read
// (Serialization); other keys are ignored.
tl::expected<std::vector<Widget>, MemoryError> read_widget_list(std::string_view text);
std::string write_widget_list(const std::vector<Widget>& widgets);

struct LoadedWidget {
  nlohmann::json spec;
  nlohmann::json state;
};

// A duplicate widget id, or an unknown conversation, fails with Storage.
tl::expected<void, MemoryError> insert_chat_widget(store::Connection& connection, std::int64_t conversation_id,
                                                   std::string_view widget_id, const nlohmann::json& spec);
// "UI does not belong to this conversation" when the conversation has no
// such widget.
tl::expected<LoadedWidget, MemoryError> load_chat_widget(store::Connection& connection, std::int64_t conversation_id,
                                                         std::string_view widget_id);
// Sets each top-level key of the patch in the saved state (whole values, a
// null kept as null) in one immediate transaction; the merged state.
tl::expected<nlohmann::json, MemoryError> update_chat_widget_state(store::Connection& connection,
                                                                   std::int64_t conversation_id,
                                                                   std::string_view widget_id,
                                                                   const nlohmann::json& patch);
// The saved values of the newest patched widgets with their controls and
// titles, as a JSON array (possibly empty).
tl::expected<nlohmann::json, MemoryError> recent_widget_states_context(store::Connection& connection,
                                                                       std::int64_t conversation_id);

// What each control of a compiled spec is (id and label), with the selected
// state of each diagram under the saved state.
nlohmann::json widget_control_summaries(const nlohmann::json& spec, const nlohmann::json& state);

MemoryError invalid_stored_ui_state_error();

}  // namespace tarvo::memory
