#pragma once

// The texts check_python_deps and prepare_python_env answer with: their
// refusals, their advice and the action lines of a prepared environment.

#include <string>
#include <string_view>

namespace tarvo::assistant {

inline constexpr std::string_view kPackagesArrayRequired = "`packages` array required";
inline constexpr std::string_view kNoProbeRoots = "no authorized roots; can't run sandboxed probe without one.";
inline constexpr std::string_view kPythonDownloadAddress = "https://www.python.org/downloads/";
inline constexpr std::string_view kSkillOrEnvNameRequired = "must provide `skill` or `env_name`";
inline constexpr std::string_view kEnvNameNotAFolderName = "env_name must be a single folder name";
inline constexpr std::string_view kNothingToPrepare =
    "no packages specified and no python_version pin requested. Provide `packages`, `skill`, or `python_version`.";
inline constexpr std::string_view kPythonVersionNotAVersion =
    "python_version must be a version such as 3.12 (it may not start with `-`)";
inline constexpr std::string_view kNoHomeFolder =
    "cannot resolve the home folder that holds ~/.tarvo/skill-envs; set HOME";

// "Install Python 3 (<download page>). The user's Skill scripts need it."
std::string python_missing_advice();
// "Detected Python {detected} but the skill needs ≥ {min_version}. Call
// prepare_python_env with `python_version: "{min_version}"` ..."
std::string python_too_old_advice(std::string_view detected, std::string_view min_version);
// "python probe failed (exit={code}): {stderr}"
std::string probe_failed_text(int exit_code, std::string_view standard_error);
// "could not parse python probe output: {error}; raw: {output}"
std::string probe_unreadable_text(std::string_view error, std::string_view output);

inline constexpr std::string_view kNoUvReleaseForProcessor =
    "uv was not installed: uv publishes no Linux release archive for this processor; install uv by hand";

// "uv is not installed. Re-call this tool with install_uv=true (after asking
// the user to confirm) to install it from its official release archive ...
// Manual install: <guide>"; on a processor uv has no archive for, only the
// manual install.
std::string uv_missing_advice();
// "installed uv via `<what was done>`"
std::string uv_install_action(std::string_view description);
// The installed program did not answer its look-up.
std::string uv_installed_but_silent_text(std::string_view program);
// "no such skill `{name}`. Install it first."
std::string unknown_skill_text(std::string_view name);
// "Run skill scripts via the `shell` tool with the venv's python: ..."
std::string next_step_text(std::string_view python_path);

// The action lines of a prepared environment, in the order they run.
std::string python_install_action(std::string_view python_version);
std::string venv_action(std::string_view venv_path);
std::string pip_install_action(std::string_view names);

}  // namespace tarvo::assistant
