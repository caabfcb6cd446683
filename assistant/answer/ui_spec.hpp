#pragma once

// A UI spec from the model, through a render_ui call or as the visual of a
// structured answer, is normalised and checked here before it is shown,
// stored or answered to the model. Every failure is one sentence for the
// model naming the offending place by a path that starts at "response"
// (response.blocks[0].nodes[2].id); compile_ui_spec adds a fixed repair hint
// that restates the envelope so that the model can retry.

#include "documents/records/null_members.hpp"

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace tarvo::assistant {

// Appended directly to every error of compile_ui_spec.
inline constexpr std::string_view kUiRepairHint =
    R"txt(. Call render_ui again with {"title":"...","summary":"...","blocks":[{"type":"...","title":"...",...block fields}]}. Supported block types are diagram, comparison, chart, timeline, checklist, form and calculator. A diagram requires id, nodes:[{id,label}] and edges:[{id,from,to}]; optional states require id,label,description,active_nodes and active_edges referencing the diagram IDs. Put calculator parameters and outputs inside its block. Keep sources and actions at response level. Sources are optional: omit them for a self-contained explanation or calculator; never add a placeholder URL. Repair the reported field and finish the requested interactive view.)txt";

inline constexpr std::string_view kUiPayloadTooLarge = "UI payload exceeds 64 KB";
inline constexpr size_t kUiPayloadLimitBytes = 64000;
// "{}" is the path.
inline constexpr std::string_view kUiInvalidAt = "Invalid UI at {}";
// The path, then the missing names joined by ", ".
inline constexpr std::string_view kUiMissingRequired = "Invalid UI at {}: missing required fields {}";
// The path, then the member name.
inline constexpr std::string_view kUiUnknownProperty = "Unknown UI property {}.{}";
inline constexpr std::string_view kUiSourceNotHttps = "UI source must be a valid HTTPS URL at {}";
inline constexpr std::string_view kUiDiagramIdInvalid =
    "Diagram/control IDs must be unique ASCII letters/numbers/underscores";
inline constexpr std::string_view kUiNodeIdInvalid =
    "Diagram node IDs must be unique ASCII letters/numbers/underscores";
inline constexpr std::string_view kUiEdgeInvalid = "Diagram edges need unique IDs and two distinct existing nodes";
inline constexpr std::string_view kUiStateIdInvalid =
    "Diagram state IDs must be unique ASCII letters/numbers/underscores";
inline constexpr std::string_view kUiStateReferenceInvalid =
    "Diagram states must reference distinct existing nodes/edges";
// The row number (from 1), the row's label as compact JSON, the number of
// values, the number of columns.
inline constexpr std::string_view kUiComparisonRowWidth =
    R"txt(Comparison row {} ({}) has {} values but columns contains {} headings. columns contains only data-column headings; the host adds the leading row.label column. Do not include a separate Item or Criterion heading in columns. Make each values array match the data headings)txt";
inline constexpr std::string_view kUiControlIdInvalid = "Control IDs must be unique ASCII letters/numbers/underscores";
inline constexpr std::string_view kUiCalculatorRangeInvalid = "Invalid calculator range/default";
inline constexpr std::string_view kUiSelectNeedsOptions = "Select field requires options";
inline constexpr std::string_view kUiControlValueInvalid = "Invalid value for UI control";

// Normalises a copy of `spec` (nulls removed, a bare block wrapped in an
// envelope, hyphens in diagram IDs turned into underscores) and checks it
// with ui_spec_compile. The normalised spec, or the check's error followed by
// kUiRepairHint. `spec` itself is never changed.
tl::expected<nlohmann::json, std::string> compile_ui_spec(const nlohmann::json& spec);

// Checks an already normalised spec: its size as compact JSON, the UI schema,
// then the rules the schema cannot say (unique IDs, diagram references,
// comparison row widths, calculator ranges and expressions, form values).
// The first failure's text, without the repair hint.
tl::expected<void, std::string> ui_spec_compile(const nlohmann::json& spec);

// Checks `value` against a JSON schema with the small subset the UI schema
// uses (oneOf picked by `type`, const, enum, type with its bounds, required,
// properties; unknown members are always refused). `path` names `value` in
// the error texts.
tl::expected<void, std::string> validate_ui_value(const nlohmann::json& schema, const nlohmann::json& value,
                                                  const std::string& path);

// walk_ui_value, then each diagram block's `id` made of ASCII letters,
// digits, "-" and "_" gets its "-" replaced by "_".
void scan_answer_blocks(nlohmann::json& spec);

// Whether `value` suits a control of a spec: a calculator parameter (a
// finite number within its min and max) or a form field (by its kind:
// number, select among its options, text of at most 2000 characters).
tl::expected<void, std::string> check_ui_control_value(const nlohmann::json& control, const nlohmann::json& value);

}  // namespace tarvo::assistant
