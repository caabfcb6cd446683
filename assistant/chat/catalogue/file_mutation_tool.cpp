/*
 * Builds the apply_patch entry from the inside out: one find/replace edit, the list of edits, one
 * change, then the list of changes. Objects are copied or moved into the next level, so a level
 * has to be finished before the one around it is built; a key set on `edits` after `change` exists
 * would not reach the schema.
 */
#include "assistant/chat/catalogue/file_mutation_tool.hpp"

#include <utility>

#include "assistant/chat/catalogue/catalogue_entry.hpp"

namespace tarvo::assistant {

using nlohmann::json;

ToolDefinition file_mutation_tool_definition() {
  const json edit = object_schema(json::array({"find", "replace"}),
                                  {{"find", {{"type", "string"}}}, {"replace", {{"type", "string"}}}});
  json edits = described_property(
      "array", "Required for op=update. Each edit's `find` must appear EXACTLY ONCE in the current file state.");
  // Applies when `edits` is sent: leaving it out fits the schema, an empty list does not.
  edits["minItems"] = 1;
  edits["items"] = edit;
  json op = {{"type", "string"}, {"enum", json::array({"add", "update", "move", "delete"})}};
  // One closed shape serves the four operations, so `op` alone is required:
  // {"op":"move","path":"a.txt"} fits it although a move is described by `from` and `to`.
  const json change = object_schema(
      json::array({"op"}),
      {{"op", std::move(op)},
       {"path", described_property("string", "Target path for add / update / delete.")},
       {"content", described_property("string", "Full UTF-8 body. Required for op=add.")},
       {"overwrite",
        described_property("boolean", "For add / move: allow replacing an existing destination. Default false.")},
       {"edits", std::move(edits)},
       {"from", described_property("string", "Source path for op=move.")},
       {"to", described_property("string", "Destination path for op=move.")}});
  json changes = described_property("array",
                                    "Independent-target operations validated against the pre-apply filesystem, then "
                                    "executed in listed order. Repeated targets and Move chains are rejected; combine "
                                    "edits in one update or use separate calls. Runtime failure may leave partial "
                                    "completion; never retry completed operations blindly.");
  // An empty batch, {"changes":[]}, is refused.
  changes["minItems"] = 1;
  changes["items"] = change;
  return catalogue_entry("apply_patch", kApplyPatchDescription,
                         object_schema(json::array({"changes"}), {{"changes", std::move(changes)}}));
}

}  // namespace tarvo::assistant
