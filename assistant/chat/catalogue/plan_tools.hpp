/*
 * Gives the model-facing wording and the declarations behind three catalogue entries. The
 * descriptions are plain text constants, and each declared function takes no arguments and returns
 * a finished ToolDefinition by value, so a caller needs no set-up and no order between the calls.
 * Inline constexpr lets several source files include this header and still share one definition of
 * each text.
 */
#pragma once

// The catalogue entries for a visible step plan, the computer-use
// JavaScript context and converting a file to another format. cua_repl's
// own entry never runs code: the chat turn runs those calls in its kernel.

#include <string_view>

#include "assistant/offer/tool_definition.hpp"

namespace tarvo::assistant {

// The text names the step fields and the three status values, so renaming any of them means
// changing this wording too. The txt delimiter lets the literal hold quotes and parentheses, since
// it ends only at the closing parenthesis followed by txt and a quote.
inline constexpr std::string_view kUpdatePlanDescription =
    R"txt(Show or update a step-by-step plan for substantial work with distinct execution stages. Skip it for direct Q&A, explaining/solving questions in supplied images, translation, OCR, or a calculation that can be answered directly. Multiple questions or internal reasoning steps alone do not require a task plan. A numbered solution belongs in the answer, not this tool. Call it for substantial discovery or authoring work, and update it as meaningful stages finish. A bounded change with exact user-specified edits does not need a plan merely because inspection, writing and verification are three tool calls. Skip plan-only turns for that workflow. Each step has `step` (short description) and `status` (pending | in_progress | completed). Purely for the user's visibility — it doesn't execute anything. When the next action's inputs are already known, include its tool call in the same response after this plan update; the host preserves order. Do not spend a separate model turn only announcing a transition. Do not mark work completed before its result has been inspected.)txt";

// The two format lists differ: odt, epub and pages appear as sources but not as targets. By this
// text notes.odt can become notes.pdf, while notes.pdf cannot become notes.odt.
inline constexpr std::string_view kConvertFileDescription =
    R"txt(Convert an existing file to a different format (e.g. `.md` → `.docx`, `.docx` → `.pdf`). Writes the converted file next to the source with the new extension. Use this for "改成 docx / 转成 PDF / save as X / convert to X" — pass the source path you ALREADY know (a file you just created or that the user named); do NOT search for it first.

- Text sources (.md/.txt/.html/.csv) are read verbatim, then rendered into the target format.
- Binary sources (.docx/.pdf/.pptx/.xlsx/.rtf/.odt/.epub/.pages) have their text EXTRACTED first (formatting/images are lost — this is a content conversion, not a faithful re-layout).
- Target must be a writable format: md, txt, html, csv, docx, pdf, pptx, xlsx, rtf. (Media / archives are not supported.)

Both source and target must live under an authorized root. Refuses to overwrite an existing target unless `overwrite=true`.)txt";

ToolDefinition update_plan_tool_definition();
ToolDefinition cua_repl_tool_definition();
ToolDefinition convert_file_tool_definition();

}  // namespace tarvo::assistant
