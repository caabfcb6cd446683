/*
 * Keeps each widget's specification and state as JSON text in chat_widgets and turns them into
 * JSON values when needed. A state change loads the widget, merges the patch and writes the whole
 * state back inside one transaction. For the model's context, recent rows are paired with
 * summaries of their controls until a row or byte limit is reached. The widget list functions only
 * convert between text and structs and don't touch the database.
 */
#include "memory/conversations/widgets.hpp"

#include "common/json/json_reader.hpp"
#include "common/json/json_writer.hpp"
#include "common/try.hpp"
#include "memory/conversations/message_record.hpp"

#include <array>

namespace tarvo::memory {

namespace {

constexpr std::string_view kNotThisConversation = "UI does not belong to this conversation";

tl::expected<nlohmann::json, MemoryError> parse_stored(std::string_view text) {
  auto value = common::parse_json(text);
  if (!value) return tl::unexpected(MemoryError::serialization(value.error().message()));
  return std::move(*value);
}

// Returns a shared null for a missing key or a non-object, so callers can chain lookups and test
// the type once. The reference otherwise points into the given object, which must outlive it.
const nlohmann::json& member_or_null(const nlohmann::json& object, const char* key) {
  static const nlohmann::json kNull;
  if (!object.is_object()) return kNull;
  const auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

void add_list_summaries(const nlohmann::json& block, nlohmann::json& summaries) {
  for (const char* key : {"items", "fields", "parameters"}) {
    const nlohmann::json& list = member_or_null(block, key);
    if (!list.is_array()) continue;
    for (const nlohmann::json& element : list) {
      // An element without an id is skipped, while a missing label is kept as null.
      if (!element.is_object() || !element.contains("id")) continue;
      summaries.push_back({{"id", element["id"]}, {"label", member_or_null(element, "label")}});
    }
  }
}

// nlohmann compares 1 and 1.0 as equal; here an integer never equals a
// fraction (signed and unsigned integers are one kind).
bool same_json_value(const nlohmann::json& a, const nlohmann::json& b) {
  if (a.is_number() && b.is_number() && a.is_number_float() != b.is_number_float()) return false;
  if (a.is_number() != b.is_number()) return false;
  // Types are compared only for non-numbers, because the library gives signed and unsigned
  // integers different types. A signed 3 and an unsigned 3 therefore still match, while 3 and 3.0
  // were rejected above.
  if (!a.is_number() && a.type() != b.type()) return false;
  return a == b;
}

void add_diagram_summary(const nlohmann::json& block, const nlohmann::json& state, nlohmann::json& summaries) {
  const nlohmann::json& type = member_or_null(block, "type");
  if (!type.is_string() || type != "diagram") return;
  const nlohmann::json& states = member_or_null(block, "states");
  if (!states.is_array() || states.empty()) return;
  const nlohmann::json& block_id = member_or_null(block, "id");
  const std::string key = block_id.is_string() ? block_id.get<std::string>() : std::string();
  const nlohmann::json& saved = member_or_null(state, key.c_str());
  // The first state is used when the saved value matches no state's id. With states "a" and "b", a
  // saved "b" selects the second and a saved "z" falls back to "a".
  const nlohmann::json* selected = &states.front();
  for (const nlohmann::json& candidate : states) {
    if (same_json_value(member_or_null(candidate, "id"), saved)) {
      selected = &candidate;
      break;
    }
  }
  summaries.push_back({{"description", member_or_null(*selected, "description")},
                       {"id", block_id},
                       {"label", member_or_null(block, "title")},
                       {"selected_label", member_or_null(*selected, "label")}});
}

tl::expected<std::vector<WidgetRow>, MemoryError> select_widget_rows(store::Connection& connection,
                                                                     std::int64_t conversation_id,
                                                                     std::string_view widget_id) {
  auto statement = TRY(connection.prepare(
      "SELECT widget_id,spec,state FROM chat_widgets WHERE conversation_id=?1 AND widget_id=?2"));
  TRY(statement.bind_all(conversation_id, widget_id));
  return TRY(read_all_rows(statement, map_widget_row));
}

}  // namespace

MemoryError invalid_stored_ui_state_error() { return MemoryError::invalid_input("Invalid stored UI state"); }

tl::expected<std::vector<Widget>, MemoryError> read_widget_list(std::string_view text) {
  const nlohmann::json list = TRY(parse_stored(text));
  if (!list.is_array()) return tl::unexpected(MemoryError::serialization("widget list must be an array"));
  std::vector<Widget> widgets;
  for (const nlohmann::json& element : list) {
    if (!element.is_object()) return tl::unexpected(MemoryError::serialization("widget must be an object"));
    // Holds pointers into the parsed list, which lives until the function returns. The strings are
    // copied only after all three fields have been found and checked, and one bad element fails
    // the whole read.
    std::array<const nlohmann::json*, 3> fields{};
    constexpr std::array<const char*, 3> kKeys = {"id", "spec", "state"};
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      const auto it = element.find(kKeys[i]);
      if (it == element.end()) {
        return tl::unexpected(MemoryError::serialization(std::string("missing field `") + kKeys[i] + "`"));
      }
      if (!it->is_string()) {
        return tl::unexpected(MemoryError::serialization(std::string("field `") + kKeys[i] + "` must be a string"));
      }
      fields[i] = &*it;
    }
    widgets.push_back({fields[0]->get<std::string>(), fields[1]->get<std::string>(), fields[2]->get<std::string>()});
  }
  return widgets;
}

// Spec and state are written as JSON strings holding their stored text, not as nested objects,
// which is the form read_widget_list requires.
std::string write_widget_list(const std::vector<Widget>& widgets) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Widget& widget : widgets) {
    list.push_back({{"id", widget.id}, {"spec", widget.spec}, {"state", widget.state}});
  }
  return common::write_json(list);
}

// The state column is not named in the insert, so a new widget starts with the table's default.
tl::expected<void, MemoryError> insert_chat_widget(store::Connection& connection, std::int64_t conversation_id,
                                                   std::string_view widget_id, const nlohmann::json& spec) {
  TRY(connection.execute("INSERT INTO chat_widgets(conversation_id,widget_id,spec) VALUES(?1,?2,?3)",
                         conversation_id, widget_id, common::write_json(spec)));
  return {};
}

tl::expected<LoadedWidget, MemoryError> load_chat_widget(store::Connection& connection, std::int64_t conversation_id,
                                                         std::string_view widget_id) {
  const std::vector<WidgetRow> rows = TRY(select_widget_rows(connection, conversation_id, widget_id));
  // The query filters on both ids, so a widget that exists only under another conversation gets
  // the same error as an unknown one.
  if (rows.empty()) return tl::unexpected(MemoryError::invalid_input(std::string(kNotThisConversation)));
  // One statement per TRY: an early return in the middle of a braced
  // initialiser would leak the members already built.
  nlohmann::json spec = TRY(parse_stored(rows.front().spec));
  nlohmann::json state = TRY(parse_stored(rows.front().state));
  return LoadedWidget{std::move(spec), std::move(state)};
}

tl::expected<nlohmann::json, MemoryError> update_chat_widget_state(store::Connection& connection,
                                                                   std::int64_t conversation_id,
                                                                   std::string_view widget_id,
                                                                   const nlohmann::json& patch) {
  if (!patch.is_object()) return tl::unexpected(MemoryError::invalid_input("UI state must be an object"));
  if (common::write_json(patch).size() > kWidgetPatchLimit) {
    return tl::unexpected(MemoryError::invalid_input("UI state too large"));
  }
  // The transaction begins before the state is read, so no other writer can change the row between
  // the read and the update and have its values overwritten by this merge.
  auto transaction = TRY(store::ImmediateTransaction::begin(connection));
  LoadedWidget widget = TRY(load_chat_widget(connection, conversation_id, widget_id));
  if (!widget.state.is_object()) return tl::unexpected(invalid_stored_ui_state_error());
  // The merge is one level deep: patching {"a":{"x":1},"b":2} with {"a":{"y":3}} gives
  // {"a":{"y":3},"b":2}, and "x" is gone.
  for (const auto& [key, value] : patch.items()) widget.state[key] = value;
  const std::string merged = common::write_json(widget.state);
  // Patches that each pass their own limit can still add up. Starting from an empty state, four of
  // 16,100 bytes with different keys would exceed 64,000, so the fourth is refused before the
  // update runs.
  if (merged.size() > kWidgetStateLimit) return tl::unexpected(MemoryError::invalid_input("Saved UI state too large"));
  TRY(connection.execute("UPDATE chat_widgets SET state=?3 WHERE conversation_id=?1 AND widget_id=?2",
                         conversation_id, widget_id, merged));
  TRY(transaction.commit());
  return std::move(widget.state);
}

// Entries follow the order of the blocks, and within a block the list controls come before the
// diagram. A spec without a blocks array gives an empty array.
nlohmann::json widget_control_summaries(const nlohmann::json& spec, const nlohmann::json& state) {
  nlohmann::json summaries = nlohmann::json::array();
  const nlohmann::json& blocks = member_or_null(spec, "blocks");
  if (!blocks.is_array()) return summaries;
  for (const nlohmann::json& block : blocks) {
    add_list_summaries(block, summaries);
    add_diagram_summary(block, state, summaries);
  }
  return summaries;
}

tl::expected<nlohmann::json, MemoryError> recent_widget_states_context(store::Connection& connection,
                                                                       std::int64_t conversation_id) {
  // Rows whose state text is exactly {} are left out before the limit applies, so they don't use
  // up its places. Descending rowid puts the latest inserted widget first, and a later state
  // update doesn't move a row.
  auto statement = TRY(connection.prepare(
      "SELECT spec,state FROM chat_widgets WHERE conversation_id=?1 AND state!='{}' ORDER BY rowid DESC LIMIT ?2"));
  TRY(statement.bind_all(conversation_id, kWidgetContextRows));
  nlohmann::json items = nlohmann::json::array();
  std::size_t total = 0;
  while (TRY(statement.step())) {
    // One row that fails to parse fails the whole call; it is not skipped.
    const nlohmann::json spec = TRY(parse_stored(statement.column_text(0).value_or("")));
    const nlohmann::json state = TRY(parse_stored(statement.column_text(1).value_or("")));
    nlohmann::json item = {{"controls", widget_control_summaries(spec, state)},
                           {"title", member_or_null(spec, "title")},
                           {"values", state}};
    const std::size_t length = common::write_json(item).size();
    // The first item that doesn't fit ends the loop, even if an older one would. Items of 7000,
    // 4000 and 3000 bytes give the first two, as the third would make 14,000. If the newest item
    // alone is over the limit, the result is empty. Only item text is counted, not the array's
    // brackets and commas.
    if (total + length > kWidgetContextBytes) break;
    total += length;
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace tarvo::memory
