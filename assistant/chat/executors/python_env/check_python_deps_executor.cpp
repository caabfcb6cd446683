/*
 * Asks python3 inside the sandbox which import names load and turns its answer into the tool's
 * JSON. run_check_python_deps takes the names and the authorised roots, python_probe_request
 * builds the command, and probe_result sorts the output. No python3 is an ordinary answer with
 * advice, while a failed or unreadable probe is an error. Printed JSON becomes the base of the
 * result, to which the missing names and the version check are added.
 */
#include "assistant/chat/executors/python_env/check_python_deps_executor.hpp"

#include "documents/files/authorized_roots.hpp"
#include "assistant/chat/executors/python_env/python_env_texts.hpp"
#include "assistant/chat/executors/python_env/python_probe.hpp"
#include "common/json/json_reader.hpp"
#include "common/text/unicode.hpp"
#include "common/try.hpp"
#include "common/text/version_triple.hpp"
#include "sandbox/command_run.hpp"
#include "sandbox/shell_wrappers.hpp"
#include "skills/python_env/python_probe_result.hpp"

#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// What the probe printed; none when the shell found no python3.
tl::expected<std::optional<json>, std::string> probe_result(const sandbox::SandboxCommandOutput& output) {
  // The script catches a failed import, so an absent package does not by itself lead here. Without
  // python3 the shell exits non-zero with stderr such as `sh: 1: python3: not found`, which gives
  // an empty optional instead of an error.
  if (output.exit_code != 0) {
    const std::string error = common::lossy_utf8(output.stderr_bytes);
    if (error.find("not found") != std::string::npos || error.find("not recognized") != std::string::npos) {
      return std::nullopt;
    }
    return tl::unexpected(probe_failed_text(output.exit_code, error));
  }
  const std::string printed = common::lossy_utf8(output.stdout_bytes);
  // Whatever answers as python3 in the roots prints this, and the result is
  // copied and written out whole: it nests no deeper than the JSON kit lets.
  auto parsed = common::parse_json(common::trim_white_space_view(printed),
                                   {.refuse_byte_order_mark = false, .duplicate_keys = common::DuplicateKeys::kKeepLast});
  if (!parsed) return tl::unexpected(probe_unreadable_text(parsed.error().message(), printed));
  return std::move(*parsed);
}

}  // namespace

sandbox::SandboxCommandRequest python_probe_request(std::string command_line, std::span<const std::string> roots) {
  sandbox::WorkspaceWrite policy{.writable_roots = {}, .network_access = false, .writable_temp_dir = true};
  for (const std::string& root : roots) {
    // The launch refuses a writable root that is gone; the others still count.
    std::error_code error;
    if (fs::exists(root, error)) policy.writable_roots.emplace_back(root);
  }
  sandbox::SandboxCommandRequest request =
      sandbox::cmd_exe_command_request({"-c", std::move(command_line)}, std::move(policy));
  // `front()` is undefined on an empty span; run_check_python_deps returns kNoProbeRoots before it
  // would pass one.
  request.cwd = fs::path(roots.front());
  request.timeout = kProbeTimeout;
  return request;
}

tl::expected<json, std::string> run_check_python_deps(store::Connection& connection, const json& arguments) {
  // For a non-object this is merely the end iterator, and the is_object test below comes first, so
  // it is never dereferenced.
  const auto packages = arguments.is_object() ? arguments.find("packages") : arguments.end();
  if (!arguments.is_object() || packages == arguments.end() || !packages->is_array()) {
    return tl::unexpected(std::string(kPackagesArrayRequired));
  }
  std::vector<std::string> requested;
  for (const json& element : *packages) {
    // Elements that are not strings are skipped: `["yaml", 3]` asks for `yaml` alone. An empty
    // list still runs the probe and reports the version.
    if (element.is_string()) requested.push_back(element.get<std::string>());
  }
  const auto min_member = arguments.find("min_version");
  // Points into `arguments` without a copy. Null, for an absent or non-string member, leaves the
  // version fields out of the answer.
  const std::string* min_version =
      min_member != arguments.end() && min_member->is_string() ? min_member->get_ptr<const std::string*>() : nullptr;

  auto roots = documents::load_authorized_roots(connection);
  if (!roots) return tl::unexpected(std::move(roots).error());
  if (roots->empty()) return tl::unexpected(std::string(kNoProbeRoots));

  auto output = sandbox::run_sandboxed_command(python_probe_request(python_probe_command_line(requested), *roots));
  if (!output) return tl::unexpected(output.error().message());

  const std::optional<json> printed = TRY(probe_result(*output));
  if (!printed) return json{{"python3_available", false}, {"advice", python_missing_advice()}};
  const json& probe = *printed;
  // A copy, because `probe` is still read below for the missing names and the version.
  json result = probe.is_object() ? probe : json::object();
  result["python3_available"] = true;
  result["missing"] = skills::missing_python_packages(requested, probe);
  if (min_version != nullptr) {
    const auto found = probe.find("python_version");
    const std::string detected = found != probe.end() && found->is_string() ? found->get<std::string>() : "";
    // Only a negative comparison counts as too old, so a version equal to the minimum passes.
    const bool too_old = common::compare_versions(detected, *min_version) < 0;
    result["min_version_required"] = *min_version;
    result["version_too_old"] = too_old;
    if (too_old) result["advice"] = python_too_old_advice(detected, *min_version);
  }
  return result;
}

}  // namespace tarvo::assistant
