#include "assistant/chat/executors/shell/shell_executors.hpp"

#include "assistant/chat/arguments/executor_arguments.hpp"
#include "assistant/chat/executors/python_env/prepare_python_env_executor.hpp"
#include "assistant/chat/executors/shell/shell_sessions.hpp"
#include "assistant/chat/runtime/parallel_batch.hpp"
#include "common/text/truncation.hpp"
#include "common/text/unicode.hpp"
#include "cua/client/kernel/kernel_namespace.hpp"
#include "documents/files/authorized_roots.hpp"
#include "documents/files/reindex_written_file.hpp"
#include "sandbox/command_run.hpp"
#include "sandbox/runtime_integrity.hpp"
#include "sandbox/shell_wrappers.hpp"
#include "sandbox/thread_context.hpp"
#include "sandbox/watchdog.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The store's namespace, as the computer-use kernels name it: sessions of
// one store are not driven from another.
tl::expected<std::string, std::string> session_namespace(store::Connection& connection) {
  return documents::with_store(connection, [](store::Store& store) {
    store.path = connection_database_file(store.connection).value_or(fs::path());
    return cua_client::cua_kernel_namespace(store);
  });
}

std::uint16_t yield_argument(const json& arguments) {
  const std::uint64_t yield = count_argument(arguments, "yield_time_ms").value_or(kShellDefaultYieldMs);
  return static_cast<std::uint16_t>(std::min<std::uint64_t>(yield, kShellYieldLimitMs));
}

tl::expected<fs::path, std::string> working_folder(const json& arguments, const std::vector<std::string>& roots) {
  const std::string* workdir = string_argument(arguments, "workdir");
  if (workdir == nullptr) return fs::path(roots.front());
  auto checked = documents::require_absolute_tool_path(*workdir, roots);
  if (!checked) return tl::unexpected(std::move(checked).error());
  std::error_code error;
  if (!fs::is_directory(*checked, error)) {
    return tl::unexpected(std::string(kWorkdirNotDirectoryPrefix) + common::lossy_utf8(checked->native()));
  }
  return checked;
}

// A note after the cut text of a stream the capture limit made drop bytes,
// which the character count of the cut cannot tell.
std::string run_output_text(std::string_view bytes, std::uint64_t dropped, std::uint64_t chars) {
  std::string text = common::truncate_output_text(common::lossy_utf8(bytes), chars);
  if (dropped > 0) text += fmt::format("\n\u2026 <{} bytes beyond the 8 MiB capture limit were not kept>", dropped);
  return text;
}

tl::expected<json, std::string> run_to_end(sandbox::SandboxCommandRequest request) {
  auto output = sandbox::run_sandboxed_command(std::move(request));
  if (!output) return tl::unexpected(output.error().message());
  return json{{"exit_code", output->exit_code},
              {"stdout", run_output_text(output->stdout_bytes, output->stdout_dropped, kShellRunStdoutChars)},
              {"stderr", run_output_text(output->stderr_bytes, output->stderr_dropped, kShellRunStderrChars)},
              {"platform", std::string(sandbox::sandbox_platform_name(output->platform))},
              {"policy", output->policy},
              {"sandbox_available", sandbox::shell_runtime_available()}};
}

// Whether the caller may drive `session`: the same store, and every root
// the session could write still authorised.
bool belongs_to_caller(const ShellSession& session, std::string_view caller_namespace,
                       const std::vector<fs::path>& caller_roots) {
  if (session.owner_namespace != caller_namespace) return false;
  return std::all_of(session.writable_roots.begin(), session.writable_roots.end(), [&](const fs::path& root) {
    return std::find(caller_roots.begin(), caller_roots.end(), root) != caller_roots.end();
  });
}

tl::expected<std::vector<fs::path>, std::string> canonical_roots(store::Connection& connection) {
  auto roots = documents::load_authorized_roots(connection);
  if (!roots) return tl::unexpected(std::move(roots).error());
  std::vector<fs::path> canonical;
  for (const std::string& root : *roots) {
    auto resolved = documents::canonical_tool_path(root);
    if (!resolved) return tl::unexpected(std::move(resolved).error());
    canonical.push_back(std::move(*resolved));
  }
  return canonical;
}

// Checks that the caller owns the session `id` and makes the session follow
// the calling turn's cancellation.
tl::expected<void, std::string> adopt_session(store::Connection& connection, const std::string& id) {
  auto roots = canonical_roots(connection);
  if (!roots) return tl::unexpected(std::move(roots).error());
  auto sessions = lock_shell_sessions();
  if (!sessions) return tl::unexpected(std::move(sessions).error());
  auto found = (*sessions)->find(id);
  if (found == (*sessions)->end()) return tl::unexpected(std::string(kUnknownShellSession));
  auto caller_namespace = session_namespace(connection);
  if (!caller_namespace) return tl::unexpected(std::move(caller_namespace).error());
  ShellSession& session = *found->second;
  if (!belongs_to_caller(session, *caller_namespace, *roots)) {
    return tl::unexpected(std::string(kShellSessionOtherWorkspaces));
  }
  if (session.watchdog) sandbox::rebind_watchdog_cancellation(*session.watchdog);
  return {};
}

tl::expected<json, std::string> terminate_session(const std::string& id) {
  std::unique_ptr<ShellSession> ended;
  {
    auto sessions = lock_shell_sessions();
    if (!sessions) return tl::unexpected(std::move(sessions).error());
    auto found = (*sessions)->find(id);
    if (found == (*sessions)->end()) return tl::unexpected(unknown_shell_session_text(id));
    ended = std::move(found->second);
    (*sessions)->erase(found);
  }
  sandbox::terminate_sandbox_job(ended->pid);
  ended.reset();
  return json{{"session_id", id}, {"running", false}, {"terminated", true}};
}

// Queues `chars` (when non-empty) and closes the input when asked; whether
// anything was queued.
tl::expected<bool, std::string> feed_session(const std::string& id, const json& arguments) {
  auto sessions = lock_shell_sessions();
  if (!sessions) return tl::unexpected(std::move(sessions).error());
  auto found = (*sessions)->find(id);
  if (found == (*sessions)->end()) return tl::unexpected(unknown_shell_session_text(id));
  ShellSession& session = *found->second;
  bool queued = false;
  if (const std::string* chars = string_argument(arguments, "chars"); chars != nullptr && !chars->empty()) {
    if (!session.input) return tl::unexpected(std::string(kShellStdinClosed));
    if (chars->size() > kStdinChunkLimit) return tl::unexpected(std::string(kStdinChunkTooLarge));
    if (session.input->try_send(*chars) != common::TrySendStatus::Sent) {
      return tl::unexpected(std::string(kStdinQueueFull));
    }
    queued = true;
  }
  if (bool_argument(arguments, "close_stdin").value_or(false)) session.input.reset();
  return queued;
}

}  // namespace

tl::expected<json, std::string> run_shell(store::Connection& connection, const json& arguments) {
  const std::string* given_action = string_argument(arguments, "action");
  const std::string action = given_action != nullptr ? *given_action : "run";
  auto command = required_text_argument(arguments, "command", BlankText::allowed);
  if (!command) return tl::unexpected(command.error());
  const bool allow_network = bool_argument(arguments, "allow_network").value_or(false);
  const std::uint64_t asked_ms =
      count_argument(arguments, "timeout_ms").value_or(action == "start" ? kShellStartTimeoutMs : kShellRunTimeoutMs);
  const std::uint64_t timeout_ms = std::min(asked_ms, kShellMaxTimeoutMs);
  // The model is told when its time-out was not the one the command got.
  const auto with_cap_note = [&](tl::expected<json, std::string> result) {
    if (result && asked_ms > kShellMaxTimeoutMs && result->is_object()) {
      (*result)["timeout_note"] = fmt::format("timeout_ms {} is above the limit; the command ran with {} ms", asked_ms,
                                              kShellMaxTimeoutMs);
    }
    return result;
  };

  auto roots = documents::load_authorized_roots(connection);
  if (!roots) return tl::unexpected(std::move(roots).error());
  if (roots->empty()) return tl::unexpected(std::string(kShellNoAuthorizedRoots));
  auto folder = working_folder(arguments, *roots);
  if (!folder) return tl::unexpected(std::move(folder).error());

  auto shell = sandbox::powershell_command_request(command->get(), *folder);
  if (!shell) return tl::unexpected(shell.error().message());
  sandbox::SandboxCommandRequest request;
  request.program = std::move(shell->program);
  request.args = std::move(shell->args);
  request.cwd = *folder;
  sandbox::WorkspaceWrite policy{std::vector<fs::path>(roots->begin(), roots->end()), allow_network, true};
  // The environments prepare_python_env made run where its answer says.
  if (const auto environments = skill_environments_folder()) {
    std::error_code error;
    if (fs::is_directory(*environments, error)) policy.readable_roots.push_back(*environments);
  }
  request.policy = std::move(policy);
  request.timeout = shell_time_limit(timeout_ms);
  request.cancel = sandbox::thread_sandbox_context();

  if (action == "run") return with_cap_note(run_to_end(std::move(request)));
  if (action == "start") {
    const std::uint16_t yield_ms = yield_argument(arguments);
    auto owner_namespace = session_namespace(connection);
    if (!owner_namespace) return tl::unexpected(std::move(owner_namespace).error());
    return with_cap_note(start_shell_session(std::move(request), yield_ms, *owner_namespace));
  }
  return tl::unexpected(fmt::format("unknown shell action `{}`", action));
}

tl::expected<json, std::string> run_write_stdin(store::Connection& connection, const json& arguments) {
  auto given_id = required_text_argument(arguments, "session_id");
  if (!given_id) return tl::unexpected(given_id.error());
  const std::string id = given_id->get();
  if (auto adopted = adopt_session(connection, id); !adopted) return tl::unexpected(std::move(adopted).error());
  if (bool_argument(arguments, "terminate").value_or(false)) return terminate_session(id);

  auto queued = feed_session(id, arguments);
  if (!queued) return tl::unexpected(std::move(queued).error());
  const std::uint64_t output_chars =
      std::clamp(count_argument(arguments, "max_output_chars").value_or(kWriteStdinDefaultOutputChars),
                 kWriteStdinMinOutputChars, kWriteStdinMaxOutputChars);
  auto view = poll_shell_session(id, yield_argument(arguments), output_chars);
  if (!view) return view;
  (*view)["stdin_queued"] = *queued;
  return view;
}

}  // namespace tarvo::assistant
