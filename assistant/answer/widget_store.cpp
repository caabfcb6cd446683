/*
 * Saves UI specs as chat widgets and checks what may later be written into their state. Storing
 * runs from compiling through a fresh id to the insert, and the result is built from the same
 * compiled JSON that was inserted. Saving state loads the widget, tests the patch member by member
 * against the blocks of its spec, and writes last, so a refusal returns before the update. The id
 * counter is the one thing here that changes between calls.
 */
#include "assistant/answer/widget_store.hpp"

#include "assistant/answer/ui_spec.hpp"
#include "common/json/json_member.hpp"
#include "memory/conversations/widgets.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <type_traits>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// Atomic, so threads making ids at the same time draw different numbers. It starts at 0 in each
// process, which is why the id also carries the process id and the time.
std::atomic<std::uint64_t> widget_counter{0};

// The system clock counts signed 64-bit nanoseconds here, so every time it
// reads fits the id.
std::int64_t nanoseconds_since_epoch() {
  // The count goes into the id without conversion, so a clock with another tick must fail the
  // build rather than change the unit.
  static_assert(std::is_same_v<std::chrono::system_clock::duration, std::chrono::nanoseconds>);
  return std::chrono::system_clock::now().time_since_epoch().count();
}

// A diagram without a states array has no state to match, so whatever value is given is refused.
bool has_state(const json& diagram, const json& value) {
  const json* states = common::json_member(diagram, "states");
  if (states == nullptr || !states->is_array()) return false;
  for (const json& state : *states) {
    const json* id = common::json_member(state, "id");
    if (id != nullptr && *id == value) return true;
  }
  return false;
}

// The entries of a control block that hold values: a form's fields, a
// checklist's items, a calculator's parameters; none for other blocks.
const json* control_entries(const json& block, const std::string& type) {
  if (type == "form") return common::json_member(block, "fields");
  if (type == "checklist") return common::json_member(block, "items");
  if (type == "calculator") return common::json_member(block, "parameters");
  return nullptr;
}

// Whether some block of `blocks` has a control `key`, failing on the first
// such control that refuses `value`.
tl::expected<bool, std::string> check_member(const json& blocks, const std::string& key, const json& value) {
  // The search goes on after a match: when two controls share an id, the value must suit both, and
  // a later refusal still wins.
  bool matched = false;
  for (const json& block : blocks) {
    const std::string* type = common::json_string_member(block, "type");
    if (type == nullptr) continue;
    const std::string* id = common::json_string_member(block, "id");
    if (*type == "diagram" && id != nullptr && *id == key) {
      if (!has_state(block, value)) return tl::unexpected(std::string(kUnknownDiagramState));
      matched = true;
      continue;
    }
    // A diagram with another id also comes this way; control_entries has nothing for it, so it is
    // skipped.
    const json* entries = control_entries(block, *type);
    if (entries == nullptr || !entries->is_array()) continue;
    for (const json& entry : *entries) {
      const std::string* entry_id = common::json_string_member(entry, "id");
      if (entry_id == nullptr || *entry_id != key) continue;
      // A checklist item takes JSON true or false, so 1 or "true" is refused; form fields and
      // calculator parameters are judged by their own entry.
      if (*type == "checklist") {
        if (!value.is_boolean()) return tl::unexpected(std::string(kChecklistStateNotBoolean));
      } else if (auto checked = check_ui_control_value(entry, value); !checked) {
        return tl::unexpected(std::move(checked.error()));
      }
      matched = true;
    }
  }
  // False means that no control has this key, which the caller reports as kUnknownUiControl.
  return matched;
}

}  // namespace

// fetch_add returns the count before adding, so the first id of process 4242 has the form
// "ui-4242-<nanoseconds>-0".
std::string make_ui_widget_id() {
  return fmt::format("ui-{}-{}-{}", static_cast<std::uint32_t>(::getpid()), nanoseconds_since_epoch(),
                     widget_counter.fetch_add(1));
}

tl::expected<json, std::string> store_ui_widget(store::Connection& connection, std::int64_t conversation_id,
                                                const json& spec) {
  auto compiled = compile_ui_spec(spec);
  if (!compiled) return tl::unexpected(std::move(compiled.error()));
  const std::string widget_id = make_ui_widget_id();
  if (auto inserted = memory::insert_chat_widget(connection, conversation_id, widget_id, *compiled); !inserted) {
    return tl::unexpected(memory::fmt_memory_error(inserted.error()));
  }
  // This points into *compiled, so the summary must be copied before the spec is moved out below.
  // Braced lists are evaluated left to right, which keeps that order; do not put "ui" ahead of
  // "summary".
  const json* summary = common::json_member(*compiled, "summary");
  json result = {{"summary", summary != nullptr ? *summary : json(nullptr)},
                 {"ui",
                  {{"conversation_id", conversation_id},
                   {"id", widget_id},
                   {"spec", std::move(*compiled)},
                   {"version", 1}}}};
  return result;
}

tl::expected<void, std::string> check_ui_widget_state(const json& spec, const json& state) {
  if (auto compiled = ui_spec_compile(spec); !compiled) return tl::unexpected(std::move(compiled.error()));
  if (!state.is_object()) return tl::unexpected(std::string(kUiStateNotObject));
  const json* blocks = common::json_member(spec, "blocks");
  // Stands in for a missing or non-array "blocks": any member is then an unknown control, while an
  // empty state still passes.
  static const json kNoBlocks = json::array();
  for (const auto& [key, value] : state.items()) {
    auto matched = check_member(blocks != nullptr && blocks->is_array() ? *blocks : kNoBlocks, key, value);
    if (!matched) return tl::unexpected(std::move(matched.error()));
    if (!*matched) return tl::unexpected(std::string(kUnknownUiControl));
  }
  return {};
}

tl::expected<json, std::string> save_ui_widget_state(store::Connection& connection, std::int64_t conversation_id,
                                                     std::string_view widget_id, const json& patch) {
  auto widget = memory::load_chat_widget(connection, conversation_id, widget_id);
  if (!widget) return tl::unexpected(memory::fmt_memory_error(widget.error()));
  // The check here covers the patch alone, not the values it is merged with.
  if (auto checked = check_ui_widget_state(widget->spec, patch); !checked) {
    return tl::unexpected(std::move(checked.error()));
  }
  auto merged = memory::update_chat_widget_state(connection, conversation_id, widget_id, patch);
  if (!merged) return tl::unexpected(memory::fmt_memory_error(merged.error()));
  return std::move(*merged);
}

}  // namespace tarvo::assistant
