#pragma once

// The structured answer contract: the `text.format` member that binds every
// turn's final answer to one strict JSON form (an ordered list of Markdown
// parts with typed file and web references, and an optional visual that is a
// UI spec), its two narrowings, and the repair request sent when an answer
// used links the contract forbids. The schema's descriptions are instructions
// to the model, so their wording is part of the interface.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::assistant {

inline constexpr std::string_view kAnswerFormatName = "tarvo_answer_v3";

inline constexpr std::string_view kAnswerContentDescription =
    "Markdown prose only. Never put clickable Markdown links, HTML, sandbox: links or file paths here. Put each actual "
    "file/web link in this part's references instead.";
inline constexpr std::string_view kAnswerReferencesDescription =
    "Actual links rendered by the host. For a generated file, copy the tool's answer_reference object exactly, after "
    "completing its required verification. Empty when no reference is needed.";
inline constexpr std::string_view kAnswerBreakAfterDescription =
    "Host inserts this boundary after content AND its references. paragraph for paragraphs/list entries, line for "
    "compact rows, none for intentional inline continuation or the final part.";
inline constexpr std::string_view kAnswerVisualDescription =
    "Your visual explanation, chosen as part of ordinary Q&A, including attached-slide explanations. Include a focused "
    "diagram for a mechanism, sequence, dependency or meaningful alternative cases when it clarifies the answer. "
    "Include states for useful case switching. null means you decided a visual adds little value or a successful view "
    "is already shown. Do not omit a useful diagram just because the user only said explain this.";
inline constexpr std::string_view kFileReferencePathDescription =
    "Exact absolute local path from the same tool result as file_id.";
inline constexpr std::string_view kWebReferenceUrlDescription =
    "Actual source URL, never an internal turn/search identifier.";

// Content may hold none of the hosted model's citation markers U+E200,
// U+E201 and U+E202 (written here in UTF-8).
inline constexpr std::string_view kAnswerContentPattern =
    "^[^"
    "\xEE\x88\x80"
    "\xEE\x88\x81"
    "\xEE\x88\x82"
    "]*$";
// A path must look absolute; the schema also admits the drive-letter and
// UNC forms, which the renderer refuses on this platform.
inline constexpr std::string_view kFileReferencePathPattern = R"(^(?:/|[A-Za-z]:[\\/]|\\\\).+)";
inline constexpr std::string_view kWebReferenceUrlPattern = R"(^https?://[^\s<>]+$)";

// An answer check failure that starts with these bytes asks for a repair.
inline constexpr std::string_view kUntypedLinkErrorPrefix = "Answer links must use typed references";
inline constexpr std::string_view kAnswerContractRepairLead =
    "The final answer failed the structured answer contract: ";
inline constexpr std::string_view kAnswerContractRepairTail =
    ". Return the complete corrected answer object using the SAME completed work. Put links ONLY in "
    "answer[].references; no Markdown links, sandbox URLs or HTML in content. Use exact verified file_id/path pairs "
    "from tool results. If a generated file has no verified ID, describe it in prose; its artifact card is already "
    "rendered by the host. Keep the answer concise. Do not redo research, authoring, verification, file edits or other "
    "tools.";

// Sets body.text.format to the contract, built anew: "json_schema" named
// kAnswerFormatName, strict, whose visual is null or the strict UI spec
// schema. `text` (and the body itself) become objects when they are not; any
// earlier `format` is replaced. The UI schema is parsed on each call; a parse
// failure stops the program ("compiled UI schema").
void answer_contract_schema(nlohmann::json& body);

// The Simple response layout: when `chat_layout` (the app setting
// chat.layout) reads exactly "simple", the installed contract's visual
// becomes {"type": "null"}, so the answer carries no visual. Any other value,
// or none, leaves the body as it is. Called right after
// answer_contract_schema.
void narrow_answer_schema_to_layout(nlohmann::json& body, const std::optional<std::string>& chat_layout);

// The visual-only repair: the installed contract's `answer` gets maxItems 0
// (objects on the path are created when missing), and when its visual still
// offers the two alternatives (null, UI spec) the visual becomes the UI spec
// alone, so a visual must be sent. A visual already narrowed otherwise (the
// Simple layout's null, for one) is kept as it is.
void narrow_answer_schema_to_visual(nlohmann::json& body);

// The repair request for an answer check failure `error`: when its first
// bytes are kUntypedLinkErrorPrefix exactly, the lead, the error and the
// tail; otherwise none (no repair of that kind is asked for).
std::optional<std::string> answer_contract_error_text(std::string_view error);

}  // namespace tarvo::assistant
