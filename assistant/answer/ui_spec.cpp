/*
 * Turns a model's UI spec into a normalised one or a single error sentence. compile_ui_spec works
 * on a copy: it strips nulls, wraps a lone block, adjusts diagram IDs and hands the result to
 * ui_spec_compile, which checks size, then schema, then the rules of each block kind. That order
 * matters, because the block checks read members through lenient lookups and rely on the schema
 * pass for shapes and lengths. One set of IDs is carried through all blocks of a spec, and the
 * first failure ends the run.
 */
#include "assistant/answer/ui_spec.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "assistant/answer/calculator.hpp"
#include "assistant/answer/plain_https_url.hpp"
#include "assistant/answer/ui_spec_schema.hpp"
#include "common/json/json_equal.hpp"
#include "common/json/json_writer.hpp"
#include "common/text/unicode.hpp"

namespace tarvo::assistant {

namespace {

using nlohmann::json;

using Failure = tl::unexpected<std::string>;

Failure fail(std::string_view text) { return Failure(std::string(text)); }
// The templates go through fmt::runtime, so their placeholders are matched with the arguments only
// when an error is built; a changed placeholder count in the header must be matched at the call.
Failure invalid_at(const std::string& path) { return Failure(fmt::format(fmt::runtime(kUiInvalidAt), path)); }

std::string member_path(const std::string& path, std::string_view name) { return fmt::format("{}.{}", path, name); }
std::string element_path(const std::string& path, size_t index) { return fmt::format("{}[{}]", path, index); }

// The member `name` of an object, or null when there is none.
const json& member(const json& object, std::string_view name) {
  // The shared null gives the returned reference something to point at, so lookups can be chained
  // through missing levels. A missing member and one holding null look the same to the caller.
  static const json kNull;
  if (!object.is_object()) return kNull;
  const auto found = object.find(name);
  return found == object.end() ? kNull : *found;
}

std::string string_member(const json& object, std::string_view name) {
  const json& value = member(object, name);
  return value.is_string() ? value.get<std::string>() : std::string();
}

// Anything but an array reads as an empty one, so callers can loop over an optional member such as
// a diagram's `states` without testing for it first.
const json& array_member(const json& object, std::string_view name) {
  static const json kEmpty = json::array();
  const json& value = member(object, name);
  return value.is_array() ? value : kEmpty;
}

bool is_id_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Empty text passes, since no character fails. Callers either test for it themselves or rely on
// the schema's minLength of 1.
bool is_id_text(std::string_view text) {
  for (const char c : text) {
    if (!is_id_character(c)) return false;
  }
  return true;
}

bool is_finite_number(const json& value) { return value.is_number() && std::isfinite(value.get<double>()); }

// A bound of the schema that counts only as a non-negative integer.
std::optional<uint64_t> count_bound(const json& schema, std::string_view name) {
  const json& bound = member(schema, name);
  // The parser stores a non-negative integer as unsigned, while a schema built from C++ ints holds
  // signed numbers; both forms are accepted. A bound such as 2.5 or -1 yields nullopt, and the
  // caller's default applies.
  if (bound.is_number_unsigned()) return bound.get<uint64_t>();
  if (bound.is_number_integer() && bound.get<int64_t>() >= 0) return static_cast<uint64_t>(bound.get<int64_t>());
  return std::nullopt;
}

// The `type` constants of the block schemas, in the schema's order.
std::vector<std::string> block_kinds(const json& schema) {
  std::vector<std::string> kinds;
  const json& items = member(member(member(schema, "properties"), "blocks"), "items");
  for (const json& block : array_member(items, "oneOf")) {
    const json& kind = member(member(member(block, "properties"), "type"), "const");
    if (kind.is_string()) kinds.push_back(kind.get<std::string>());
  }
  return kinds;
}

// A single block sent without its envelope becomes the only block of one:
// its summary, sources and actions move out, its title is copied out.
void wrap_bare_block(json& spec, const json& schema) {
  // The mere presence of `blocks`, whatever its type, marks the spec as an envelope and leaves it
  // alone.
  if (!spec.is_object() || spec.empty() || spec.contains("blocks")) return;
  const json& type = member(spec, "type");
  if (!type.is_string()) return;
  const auto kinds = block_kinds(schema);
  // An unknown kind is not wrapped: {"type":"foo","title":"x"} goes on as it is and fails with
  // "missing required fields summary, blocks".
  if (std::find(kinds.begin(), kinds.end(), type.get<std::string>()) == kinds.end()) return;
  json envelope = json::object();
  for (const char* name : {"summary", "sources", "actions"}) {
    if (const auto found = spec.find(name); found != spec.end()) {
      envelope[name] = std::move(*found);
      // The name has to leave the block as well, because no block schema has these members and the
      // closed schema would refuse what remained.
      spec.erase(name);
    }
  }
  // Copied rather than moved, because the envelope and the block each require a title.
  if (const auto title = spec.find("title"); title != spec.end()) envelope["title"] = *title;
  envelope["blocks"] = json::array({std::move(spec)});
  spec = std::move(envelope);
}

// Checks nodes, then edges, then states, since each later group refers to IDs gathered from the
// earlier ones. The diagram's own ID joins `control_ids`, so it may not equal a form, checklist or
// calculator ID elsewhere in the spec. Node, edge and state IDs live in separate sets local to
// this diagram: a node and an edge may both be called "a".
tl::expected<void, std::string> check_diagram(const json& block, std::set<std::string>& control_ids) {
  const json& id = member(block, "id");
  if (!id.is_string() || id.get_ref<const std::string&>().empty() || !is_id_text(id.get_ref<const std::string&>()) ||
      !control_ids.insert(id.get<std::string>()).second) {
    return fail(kUiDiagramIdInvalid);
  }
  std::set<std::string> nodes;
  for (const json& node : array_member(block, "nodes")) {
    const std::string node_id = string_member(node, "id");
    if (node_id.empty() || !is_id_text(node_id) || !nodes.insert(node_id).second) return fail(kUiNodeIdInvalid);
  }
  std::set<std::string> edges;
  for (const json& edge : array_member(block, "edges")) {
    const std::string edge_id = string_member(edge, "id");
    const json& from = member(edge, "from");
    const json& to = member(edge, "to");
    // The string tests on `from` and `to` must come before the lookups, because get<std::string>()
    // throws on other types. The last condition refuses an edge from a node to itself.
    if (edge_id.empty() || !is_id_text(edge_id) || !edges.insert(edge_id).second || !from.is_string() ||
        !to.is_string() || !nodes.contains(from.get<std::string>()) || !nodes.contains(to.get<std::string>()) ||
        from == to) {
      return fail(kUiEdgeInvalid);
    }
  }
  std::set<std::string> states;
  for (const json& state : array_member(block, "states")) {
    const std::string state_id = string_member(state, "id");
    if (state_id.empty() || !is_id_text(state_id) || !states.insert(state_id).second) return fail(kUiStateIdInvalid);
    // An empty list passes; a repeated entry fails just like an unknown one. With nodes a and b,
    // ["a","b"] is accepted, while ["a","a"] and ["a","c"] are refused.
    const auto references_distinct = [](const json& list, const std::set<std::string>& known) {
      std::set<std::string> seen;
      for (const json& entry : list) {
        if (!entry.is_string() || !known.contains(entry.get<std::string>()) ||
            !seen.insert(entry.get<std::string>()).second) {
          return false;
        }
      }
      return true;
    };
    if (!references_distinct(array_member(state, "active_nodes"), nodes) ||
        !references_distinct(array_member(state, "active_edges"), edges)) {
      return fail(kUiStateReferenceInvalid);
    }
  }
  return {};
}

// Two columns and a first row with three values give "Comparison row 1 (...) has 3 values but
// columns contains 2 headings".
tl::expected<void, std::string> check_comparison(const json& block) {
  const size_t columns = array_member(block, "columns").size();
  size_t number = 0;
  for (const json& row : array_member(block, "rows")) {
    ++number;
    const size_t values = array_member(row, "values").size();
    if (values != columns) {
      return Failure(fmt::format(fmt::runtime(kUiComparisonRowWidth), number, common::write_json(member(row, "label")),
                                 values, columns));
    }
  }
  return {};
}

// NaN stands for a missing or non-numeric member. Every ordered comparison with it is false, so
// range tests written as "all of these hold" fail without a separate check.
double number_member(const json& object, std::string_view name) {
  const json& value = member(object, name);
  return value.is_number() ? value.get<double>() : std::nan("");
}

// Checks the IDs of all three control kinds, but ranges and expressions only for a calculator and
// preset values only for a form. `control_ids` arrives holding the IDs of earlier blocks, so a
// second "rate" fails even in another block.
tl::expected<void, std::string> check_controls(const json& block, const std::string& type,
                                               std::set<std::string>& control_ids) {
  const char* items_name = type == "form" ? "fields" : type == "checklist" ? "items" : "parameters";
  for (const json& item : array_member(block, items_name)) {
    const json& id = member(item, "id");
    if (!id.is_string() || !is_id_text(id.get_ref<const std::string&>()) ||
        !control_ids.insert(id.get<std::string>()).second) {
      return fail(kUiControlIdInvalid);
    }
    if (type == "calculator") {
      const double min = number_member(item, "min");
      const double max = number_member(item, "max");
      const double step = number_member(item, "step");
      const double value = number_member(item, "value");
      // Negating the whole conjunction makes a NaN operand fail too. Min 0, max 10, step 2, value
      // 5 passes; step 11 fails because it exceeds the span of 10.
      if (!(step <= max - min && min < max && step > 0 && min <= value && value <= max)) {
        return fail(kUiCalculatorRangeInvalid);
      }
    } else if (type == "form") {
      if (member(item, "kind") == "select" && !member(item, "options").is_array()) return fail(kUiSelectNeedsOptions);
      // A preset value is optional, but when present it must suit the field: the text "5" fits the
      // schema yet is refused in a number field.
      if (const json& value = member(item, "value"); item.contains("value")) {
        if (auto checked = check_ui_control_value(item, value); !checked) return checked;
      }
    }
  }
  if (type == "calculator") {
    // Each output is evaluated once against the parameters, so an expression that fails is
    // reported here with the calculator's own error text.
    const CalcVariables variables = calculator_parameter_values(array_member(block, "parameters"));
    for (const json& output : array_member(block, "outputs")) {
      if (auto value = evaluate_calculator_expression(string_member(output, "expression"), variables); !value) {
        return Failure(std::move(value.error()));
      }
    }
  }
  return {};
}

}  // namespace

void scan_answer_blocks(json& spec) {
  documents::walk_ui_value(spec);
  if (!spec.is_object()) return;
  const auto blocks = spec.find("blocks");
  if (blocks == spec.end() || !blocks->is_array()) return;
  for (json& block : *blocks) {
    if (!block.is_object() || member(block, "type") != "diagram") continue;
    const auto id = block.find("id");
    if (id == block.end() || !id->is_string()) continue;
    std::string& text = id->get_ref<std::string&>();
    if (text.empty()) continue;
    // An ID with any other character is left untouched for check_diagram to refuse. "my-flow"
    // becomes "my_flow", so "a-b" and "a_b" on two diagrams end up equal and fail as duplicates.
    // Node, edge and state IDs are not rewritten.
    if (!std::all_of(text.begin(), text.end(), [](char c) { return is_id_character(c) || c == '-'; })) continue;
    std::replace(text.begin(), text.end(), '-', '_');
  }
}

tl::expected<void, std::string> check_ui_control_value(const json& control, const json& value) {
  bool valid = false;
  // The presence of `min` marks a calculator parameter; form fields have no such member in the
  // schema.
  if (control.is_object() && control.contains("min")) {
    valid = is_finite_number(value) && value.get<double>() >= number_member(control, "min") &&
            value.get<double>() <= number_member(control, "max");
  } else if (member(control, "kind") == "number") {
    valid = is_finite_number(value);
  } else if (member(control, "kind") == "select") {
    const json& options = array_member(control, "options");
    valid = std::any_of(options.begin(), options.end(),
                        [&](const json& option) { return common::json_equal_strict(option, value); });
  } else {
    // Every other control takes text, including one without a `kind`. The limit counts characters,
    // not bytes.
    valid = value.is_string() && common::scalar_count(value.get_ref<const std::string&>()) <= 2000;
  }
  if (!valid) return fail(kUiControlValueInvalid);
  return {};
}

tl::expected<void, std::string> validate_ui_value(const json& schema, const json& value, const std::string& path) {
  const json* current = &schema;
  for (;;) {
    // A schema that is not an object, such as the null that member() gives for absent `items`,
    // accepts any value.
    if (!current->is_object()) return {};
    const json& one_of = member(*current, "oneOf");
    if (!one_of.is_array()) break;
    // Following the option whose `type` constant matches lets the error name the exact place
    // inside the block. Counting the matches instead could only blame the block as a whole.
    if (value.is_object() && !value.empty()) {
      const json& type = member(value, "type");
      const json* picked = nullptr;
      if (type.is_string()) {
        for (const json& option : one_of) {
          const json& kind = member(member(member(option, "properties"), "type"), "const");
          if (kind.is_string() && kind == type) {
            picked = &option;
            break;
          }
        }
      }
      if (picked != nullptr) {
        current = picked;
        continue;
      }
    }
    // Reached by scalars, empty objects and objects of unknown type; exactly one option must
    // accept the value. A form value of 5 fails the string option and passes the number option, so
    // it is valid.
    const auto matches = std::count_if(one_of.begin(), one_of.end(), [&](const json& option) {
      return validate_ui_value(option, value, path).has_value();
    });
    if (matches == 1) return {};
    return invalid_at(path);
  }
  const json& s = *current;
  if (s.contains("const") && !common::json_equal_strict(s.at("const"), value)) return invalid_at(path);
  if (const json& allowed = member(s, "enum"); allowed.is_array()) {
    if (std::none_of(allowed.begin(), allowed.end(),
                     [&](const json& option) { return common::json_equal_strict(option, value); })) {
      return invalid_at(path);
    }
  }
  const json& type = member(s, "type");
  // Schemas made only of `const` or `enum` end here, already fully checked.
  if (!type.is_string()) return {};
  if (type == "array") {
    if (!value.is_array()) return invalid_at(path);
    const uint64_t min_items = count_bound(s, "minItems").value_or(0);
    // An array without a usable maxItems still gets a ceiling of 100, and a string without
    // maxLength one of 4000.
    const uint64_t max_items = count_bound(s, "maxItems").value_or(100);
    if (value.size() < min_items || value.size() > max_items) return invalid_at(path);
    const json& items = member(s, "items");
    for (size_t i = 0; i < value.size(); ++i) {
      if (auto checked = validate_ui_value(items, value[i], element_path(path, i)); !checked) return checked;
    }
  } else if (type == "object") {
    const json& properties = member(s, "properties");
    if (!value.is_object() || !properties.is_object()) return invalid_at(path);
    // Required names are checked before the members, and all missing ones are gathered, so a
    // single error lists them together.
    if (const json& required = member(s, "required"); required.is_array()) {
      std::string missing;
      for (const json& name : required) {
        if (!name.is_string() || value.contains(name.get<std::string>())) continue;
        if (!missing.empty()) missing += ", ";
        missing += name.get<std::string>();
      }
      if (!missing.empty()) return Failure(fmt::format(fmt::runtime(kUiMissingRequired), path, missing));
    }
    for (const auto& [name, member_value] : value.items()) {
      const auto property = properties.find(name);
      if (property == properties.end()) return Failure(fmt::format(fmt::runtime(kUiUnknownProperty), path, name));
      if (auto checked = validate_ui_value(*property, member_value, member_path(path, name)); !checked) return checked;
    }
  } else if (type == "string") {
    if (!value.is_string()) return invalid_at(path);
    const size_t length = common::scalar_count(value.get_ref<const std::string&>());
    const uint64_t min_length = count_bound(s, "minLength").value_or(0);
    const uint64_t max_length = count_bound(s, "maxLength").value_or(4000);
    if (length < min_length || length > max_length) return invalid_at(path);
    // The pattern's text is not evaluated; its presence alone selects the HTTPS URL check.
    if (s.contains("pattern") && !is_plain_https_url(value.get_ref<const std::string&>())) {
      return Failure(fmt::format(fmt::runtime(kUiSourceNotHttps), path));
    }
  } else if (type == "number") {
    if (!is_finite_number(value)) return invalid_at(path);
  }
  return {};
}

tl::expected<void, std::string> ui_spec_compile(const json& spec) {
  // Measured before the schema is parsed or any member visited; exactly 64000 bytes still passes.
  if (common::write_json(spec).size() > kUiPayloadLimitBytes) return fail(kUiPayloadTooLarge);
  const json schema = ui_spec_schema();
  if (auto checked = validate_ui_value(schema, spec, "response"); !checked) return checked;
  std::set<std::string> control_ids;
  for (const json& block : array_member(spec, "blocks")) {
    const std::string type = string_member(block, "type");
    // Starts out as success, which is what chart and timeline blocks keep, as the schema covers
    // them entirely.
    tl::expected<void, std::string> checked;
    if (type == "diagram") {
      checked = check_diagram(block, control_ids);
    } else if (type == "comparison") {
      checked = check_comparison(block);
    } else if (type == "form" || type == "checklist" || type == "calculator") {
      checked = check_controls(block, type, control_ids);
    }
    if (!checked) return checked;
  }
  return {};
}

tl::expected<json, std::string> compile_ui_spec(const json& spec) {
  json copy = spec;
  // Nulls go first so that "blocks": null does not count as an envelope in wrap_bare_block.
  // Wrapping precedes the scan because the scan looks for diagrams only inside `blocks`.
  documents::walk_ui_value(copy);
  wrap_bare_block(copy, ui_spec_schema());
  scan_answer_blocks(copy);
  if (auto checked = ui_spec_compile(copy); !checked) return Failure(checked.error() + std::string(kUiRepairHint));
  return copy;
}

}  // namespace tarvo::assistant
