/*
 * Holds the instructions the model reads before using one of the skill tools, next to the builders
 * that wrap them into catalogue entries. The texts and the schemas form one contract: the texts
 * name arguments such as user_confirmed and min_version, so renaming a property means changing its
 * text as well. They also steer the order of work, from checking imports to preparing an
 * environment and then running scripts with the returned interpreter through shell.
 */
#pragma once

// The catalogue entries for installing skills and preparing the Python
// interpreters their scripts need. Which of skill and env_name must be given
// is the executors' rule; the schemas leave both optional.

#include <string_view>

#include "assistant/offer/tool_definition.hpp"

namespace tarvo::assistant {

// Tells the model of a two-step call: without user_confirmed=true the answer is a preview, and a
// second call carries the consent. A folder written by a shell command needs
// command_written_confirmed=true on top, so one general yes does not cover it. The raw string
// keeps its blank lines as paragraphs.
inline constexpr std::string_view kInstallSkillDescription =
    R"txt(Install a Skill into the user's library so it becomes available on the next chat turn. Pass the absolute path to a skill folder (one containing a valid SKILL.md). The skill is copied into `~/.tarvo/skills/<frontmatter-name>/`. Pass `overwrite=true` to replace an existing installation.

CONSENT: a call without `user_confirmed=true` installs nothing and answers `needs_confirmation` with what would be installed (the source folder, the skill's name, description and scripts, where it goes). Show that to the user and call again with `user_confirmed=true` only after they say yes. When the answer's `written_by_command` is set, a shell command (possibly one of yours) wrote or changed that folder: tell the user exactly that, and add `command_written_confirmed=true` only if, told so, they still agree. A skill named like a built-in skill is refused: built-in skills are never replaced.

URL sources (github tree links, tarballs) are NOT yet supported — for now, ask the user to clone / download to a local path first.)txt";

// The raw string lets the text hold quoted versions such as "3.10" unescaped. Versions are passed
// as strings because a JSON number 3.10 would equal 3.1.
inline constexpr std::string_view kCheckPythonDepsDescription =
    R"txt(Check whether the listed Python packages are importable on the user's host. Use BEFORE running a Skill's bundled Python script so you can warn the user about missing deps. The `packages` array uses IMPORT names, not pip names — e.g. pass `pillow` as `PIL`, `pyyaml` as `yaml`. Also reports whether `python3`, `pip`, and `uv` are on PATH (useful for telling the user how to install missing packages).

Optional `min_version` (e.g. "3.10") compares against the detected python3 version and flags `version_too_old: true` when the host has an older interpreter. In that case, recommend `prepare_python_env` with a `python_version` pin — uv can install a newer Python without touching the system one.)txt";

// Ties install_uv to the user's explicit consent and says that a missing uv otherwise ends the
// call early; the property's own text must keep giving the same default of false.
inline constexpr std::string_view kPreparePythonEnvDescription =
    R"txt(Set up a per-skill Python environment so the Skill's bundled scripts can run. Uses uv to install (if needed) a standalone Python + the required pip packages into a Tarvo-managed venv at `~/.tarvo/skill-envs/<name>/`. Returns the venv's python path — pass it as the interpreter when you later run the skill's scripts via `shell`.

SAFETY: this tool installs software on the user's machine. The writes are confined to `~/.tarvo/` and, for uv itself, `~/.local/bin/` (uv's cache and Pythons stay in the sandbox's own home) and network is enabled. Set `install_uv=true` ONLY if the user has explicitly consented — uv is then installed without running any script: its official release archive for this machine is downloaded over HTTPS and checked against the SHA-256 the release publishes beside it before anything of it is unpacked, and only `uv` and `uvx` are put into `~/.local/bin/`; a download that fails or does not match is refused with its reason and nothing is installed. If `install_uv=false` (default) and uv is missing, the tool returns early with instructions instead of silently installing.

Provide EITHER `skill` (we parse its SKILL.md for deps) OR `packages` (explicit list). Combining both is fine — packages from the skill PLUS your explicit list are unioned.)txt";

ToolDefinition install_skill_tool_definition();
ToolDefinition check_python_deps_tool_definition();
ToolDefinition prepare_python_env_tool_definition();

}  // namespace tarvo::assistant
