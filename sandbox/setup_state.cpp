#include "sandbox/setup_state.hpp"

#include "common/files/regular_file.hpp"
#include "platform/session/known_folders.hpp"

#include <nlohmann/json.hpp>

#include <system_error>

namespace tarvo::sandbox {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kReportLimit = 64 << 10;
constexpr std::string_view kRunnerFailure = "shell sandbox failed: ";
constexpr std::string_view kLauncherFailure = "sandbox setup: ";
// How the refusals that know their repair end: "… (to start over: rm -r '…')".
constexpr std::string_view kStartOver = " (to start over: ";

bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

std::optional<std::string> reported_message(const fs::path& home) {
  auto text = common::read_regular_file(home / ".sandbox" / "setup_error.json", kReportLimit);
  if (!text) return std::nullopt;
  const auto report = nlohmann::json::parse(*text, nullptr, false);
  if (!report.is_object() || !report.contains("message") || !report["message"].is_string()) return std::nullopt;
  return report["message"].get<std::string>();
}

// The runner's one line about its own failure, without its prefix and
// without the setup's error code ("helper_…: ", "orchestrator_…: "), which
// says nothing to a user.
std::optional<std::string> runner_line(std::string_view text) {
  const auto at = text.find(kRunnerFailure);
  if (at == std::string_view::npos || (at > 0 && text[at - 1] != '\n')) return std::nullopt;
  std::string_view line = text.substr(at + kRunnerFailure.size());
  line = line.substr(0, line.find('\n'));
  const auto code_end = line.find(": ");
  const std::string_view code = line.substr(0, code_end);
  if (code_end != std::string_view::npos && (code.starts_with("helper_") || code.starts_with("orchestrator_")) &&
      code.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") == std::string_view::npos) {
    line.remove_prefix(code_end + 2);
  }
  return std::string(line);
}

SandboxSetupFailure worded(std::string message) {
  SandboxSetupFailure failure{std::move(message), std::nullopt};
  const auto at = failure.message.rfind(kStartOver);
  if (at != std::string::npos && failure.message.ends_with(")")) {
    const std::size_t from = at + kStartOver.size();
    failure.repair = failure.message.substr(from, failure.message.size() - 1 - from);
    failure.message.resize(at);
  }
  return failure;
}

}  // namespace

std::optional<fs::path> shell_sandbox_home() {
  const auto local = platform::known_folder(platform::KnownFolder::LocalAppData);
  if (!local) return std::nullopt;
  return *local / "tarvo" / "ShellSandbox";
}

bool shell_sandbox_set_up(const fs::path& home) {
  return is_file(home / ".sandbox" / "setup_marker.json") && is_file(home / ".sandbox-secrets" / "sandbox_users.json");
}

std::optional<SandboxSetupFailure> sandbox_setup_failure(const fs::path& home, std::string_view stderr_text,
                                                         std::string_view call_error) {
  if (auto reported = reported_message(home)) return worded(std::move(*reported));
  if (auto line = runner_line(stderr_text)) return worded(std::move(*line));
  if (call_error.starts_with(kLauncherFailure)) return worded(std::string(call_error.substr(kLauncherFailure.size())));
  return std::nullopt;
}

}  // namespace tarvo::sandbox
