/*
 * Builds the definitions for starting shell commands and for talking to a running session. The two
 * are linked through session_id: a shell call with action start returns one, and write_stdin
 * requires it. Defaults and maximums are stated in the property texts rather than as schema
 * bounds.
 */
#include "assistant/chat/catalogue/shell_tools.hpp"

#include "assistant/chat/catalogue/catalogue_entry.hpp"

namespace tarvo::assistant {

using nlohmann::json;

ToolDefinition shell_tool_definition() {
  // Built apart from the other properties so that the enum can be added before it goes into the
  // schema.
  json action = described_property("string",
                                   "run waits for completion; start returns a "
                                   "persistent session_id. Default run.");
  action["enum"] = json::array({"run", "start"});
  // Only command is required. The timeouts are in milliseconds: 60000 is the 60 seconds and
  // 1800000 the 30 minutes that kShellDescription gives.
  return catalogue_entry(
      "shell", kShellDescription,
      object_schema(
          json::array({"command"}),
          {{"action", action},
           {"command", described_property("string", "Shell snippet, run with /bin/sh -c.")},
           {"workdir", described_property("string",
                                          "Absolute working directory. Must be "
                                          "inside an authorized root.")},
           {"allow_network", described_property("boolean", "Grant outbound network for this call. Default false.")},
           {"timeout_ms", described_property("integer",
                                             "Max wall-clock time in ms. Default run=60000, "
                                             "persistent start=1800000.")},
           {"yield_time_ms", described_property("integer",
                                                "For action=start, wait this long for initial "
                                                "output. Default 250, max 30000.")}}));
}

ToolDefinition write_stdin_tool_definition() {
  // With session_id alone the call is a poll, since omitted chars write nothing.
  return catalogue_entry(
      "write_stdin", kWriteStdinDescription,
      object_schema(json::array({"session_id"}),
                    {{"session_id", {{"type", "string"}}},
                     {"chars", described_property("string", "Characters to write; empty/omitted polls.")},
                     {"close_stdin", {{"type", "boolean"}}},
                     {"terminate", {{"type", "boolean"}}},
                     {"yield_time_ms", described_property("integer", "Wait for new output, default 250, max 30000.")},
                     {"max_output_chars", described_property("integer", "Per-stream response cap, default 10000.")}}));
}

}  // namespace tarvo::assistant
