/*
 * Builds the answer texts that carry values, so that the executors hold no wording of their own
 * for them; each function only formats its arguments, and uv_missing_advice also chooses between
 * two texts.
 */
#include "assistant/chat/executors/python_env/python_env_texts.hpp"

#include "skills/python_env/uv_program.hpp"

#include <fmt/format.h>

namespace tarvo::assistant {

std::string python_missing_advice() {
  return fmt::format("Install Python 3 ({}). The user's Skill scripts need it.", kPythonDownloadAddress);
}

// `min_version` goes in twice, as the requirement and as the argument to call with: 3.8.10 against
// 3.10 yields `python_version: "3.10"`.
std::string python_too_old_advice(std::string_view detected, std::string_view min_version) {
  return fmt::format(
      "Detected Python {} but the skill needs ≥ {}. Call prepare_python_env with `python_version: \"{}\"` to install "
      "a newer Python via uv (doesn't touch the system one).",
      detected, min_version, min_version);
}

std::string probe_failed_text(int exit_code, std::string_view standard_error) {
  return fmt::format("python probe failed (exit={}): {}", exit_code, standard_error);
}

std::string probe_unreadable_text(std::string_view error, std::string_view output) {
  return fmt::format("could not parse python probe output: {}; raw: {}", error, output);
}

std::string uv_missing_advice() {
  // Without a release for this processor, run_prepare_python_env refuses install_uv=true with
  // kNoUvReleaseForProcessor, so this text must not suggest that call and gives only the manual
  // guide.
  if (!skills::pinned_uv_release()) {
    return fmt::format("uv is not installed, and uv publishes no Linux release archive for this processor. Manual "
                       "install: {}",
                       skills::kUvInstallGuideAddress);
  }
  return fmt::format(
      "uv is not installed. Re-call this tool with install_uv=true (after asking the user to confirm) to install "
      "uv {} from its official release archive, checked against the SHA-256 the release publishes beside it, into "
      "~/.local/bin. Manual install: {}",
      skills::kPinnedUvVersion, skills::kUvInstallGuideAddress);
}

std::string uv_install_action(std::string_view description) {
  return fmt::format("installed uv via `{}`", description);
}

// Used when the look-up made again after a successful install still gets no answer.
std::string uv_installed_but_silent_text(std::string_view program) {
  return fmt::format("uv was installed at {} but does not answer `uv --version`", program);
}

std::string unknown_skill_text(std::string_view name) {
  return fmt::format("no such skill `{}`. Install it first.", name);
}

// The read-only remark matches seal_environment, which takes group and other write permission from
// the environment after each build step.
std::string next_step_text(std::string_view python_path) {
  return fmt::format(
      "Run skill scripts via the `shell` tool with the venv's python: `{} <script>`. The venv is read-only there: "
      "call prepare_python_env again to add packages.",
      python_path);
}

// These action lines are reports, added once their step has succeeded; the commands really run
// come from the uv_*_line functions and are built separately.
std::string python_install_action(std::string_view python_version) {
  return fmt::format("uv python install {}", python_version);
}

std::string venv_action(std::string_view venv_path) { return fmt::format("uv venv {}", venv_path); }

std::string pip_install_action(std::string_view names) { return fmt::format("uv pip install {}", names); }

}  // namespace tarvo::assistant
