#pragma once

// The apply_patch catalogue entry: a batch of file additions, edits, moves
// and deletions under the authorised roots. Requests offer it in the model
// service's native patch form, so the description and schema here serve the
// argument check and the calls that carry a `changes` list; which fields an
// operation needs is the executor's rule, not the schema's.

#include <string_view>

#include "assistant/offer/tool_definition.hpp"

namespace tarvo::assistant {

inline constexpr std::string_view kApplyPatchDescription =
    R"txt(Mutate files under the user's authorized roots. Supports four operations:

* add    — create a NEW text file.
* update — modify an existing file via one or more `find`/`replace` edits. The `find` string must appear EXACTLY ONCE in the current file (include surrounding context to disambiguate if needed). Edits in one call apply in order; later edits see the result of earlier ones.
* move   — rename or relocate a file. Both `from` and `to` must be under a registered root.
* delete — remove an existing file.

Pass a JSON object: `{ "changes": [ {"op":"add", ...}, ... ] }`.

Safety rules enforced by the implementation:
* All paths must live inside a registered root. `~/...` is expanded against the user's HOME.
* ALL changes are validated before ANY are applied. If even one change is invalid (path outside root, `find` not found / not unique, source missing, target exists without `overwrite=true`), the entire patch is rejected and nothing is written.
* Changes must touch independent targets. Repeated targets and Move chains are rejected; use separate calls for dependent steps. Runtime failure can leave completed changes and an uncertain failed target. No automatic rollback is performed; inspect returned completed changes and failed paths before repair, never blindly replay the batch.
* `add` and `move` refuse to overwrite by default; pass `overwrite=true` on that change when the user explicitly asks to replace.
* `add` content is always Markdown / CSV / text. The backend synthesizes the real binary container based on the path extension:
- .md/.txt/.html/.json/.yaml/source code → written as-is.
- .docx/.pdf/.rtf → Markdown is parsed and rendered (headings, paragraphs, bold/italic, bullets, code blocks).
- .xlsx → content is treated as CSV or markdown table.
- .pptx → split by `---` for slides; first heading on each slide is its title, the rest become bullets.
- Media formats (.png/.mp4/.mp3/.zip etc.) are rejected — the LLM can't generate real binary samples / archives from text.
* `update` (find/replace) only works on text files. Binary office files must use `add` with overwrite=true (full rewrite).
* Parent directories are created automatically for `add` and the destination of `move`.

After the patch, affected files are reflected in the local index so query_files / semantic_search see them immediately.)txt";

ToolDefinition file_mutation_tool_definition();

}  // namespace tarvo::assistant
