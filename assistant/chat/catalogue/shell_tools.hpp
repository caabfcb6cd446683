/*
 * Holds the texts that tell the model how to run commands and follow up on persistent sessions,
 * together with the functions that build the two entries. The texts describe one flow: a start
 * call yields a session, and later calls send input, poll, close the input or stop the process
 * group.
 */
#pragma once

// The catalogue entries for running commands in the shell sandbox: one-shot
// runs and persistent sessions, and talking to such a session afterwards.
// Time limits and output caps the descriptions mention live in the executors.

#include <string_view>

#include "assistant/offer/tool_definition.hpp"

namespace tarvo::assistant {

// The default times here are repeated in milliseconds in the timeout_ms property text, so a change
// to either default has to be made in both places.
inline constexpr std::string_view kShellDescription =
    R"txt(Run or start a shell command and return its captured output. DESTRUCTIVE — commands can mutate the filesystem inside the user's authorized roots (everywhere else is read-only, courtesy of OS-level sandboxing: bubblewrap namespaces with Landlock). Network is OFF by default. Use this when a `Skill` bundles a script you need to run, or when the user explicitly asks you to execute something. PREFER apply_patch when the task is just creating/editing files — it's safer and faster. 

Notes:
* The command runs with `/bin/sh -c <command>`. Pass a complete shell snippet, not a pre-tokenized argv.
* Native document writers create their destination parent directories; do not run mkdir first. For a separate directory task use mkdir -p, since plain mkdir fails when it exists.
* `workdir` must be inside one of the user's authorized roots.
* Pass `allow_network=true` ONLY when the user has consented and the command genuinely needs the network (pip install, curl, etc.).
* action=run waits for completion (default timeout 60 seconds). action=start creates a persistent session for long-running or interactive commands (default lifetime 30 minutes); continue it with write_stdin.)txt";

// Output already returned is not sent again, so the model has to piece together a long run from
// successive polls.
inline constexpr std::string_view kWriteStdinDescription =
    R"txt(Interact with a persistent session returned by shell action=start. Send `chars`, poll with an empty string, set `close_stdin=true` to send EOF, or `terminate=true` to stop the whole process group. Returns only newly captured stdout/stderr plus the current running/exit status.)txt";

ToolDefinition shell_tool_definition();
ToolDefinition write_stdin_tool_definition();

}  // namespace tarvo::assistant
