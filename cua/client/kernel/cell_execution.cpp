/*
 * Runs one piece of code in the kernel's runtime and serves the requests it makes until it reports
 * its result. An execute frame goes out, then a loop reads frames: a host request is checked,
 * carried out through host_call and answered on the same input, and a done frame ends the run.
 * CellState counts what happened in this run, while the kernel's sets of authorized apps and apps
 * to observe again outlive it. A refused host request goes back to the code as an error reply, but
 * a cancellation, timeout, broken channel or malformed frame stops the kernel.
 */
#include "cua/client/kernel/cell_execution.hpp"

#include "common/json/json_member.hpp"
#include "cua/client/outcomes/host_failure.hpp"
#include "cua/client/outcomes/host_failure_records.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <set>

namespace tarvo::cua_client {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Methods that do not count as attempted actions. presentApp is not among them, so it counts as an
// action although it is not input.
constexpr std::array<std::string_view, 7> kNotActions = {"listApps", "resolveApp", "getAppState", "expectAppState",
                                                         "verifyIndexedState", "prepareLiteralUnit",
                                                         "cancelLiteralUnit"};
// Input methods, refused while the app is marked for a new observation. The same list decides what
// counts as an attempted input.
constexpr std::array<std::string_view, 10> kRefusedWhileStale = {
    "executeLiteralUnit", "click", "drag", "scroll", "pressKey", "typeText", "paste", "setValue", "selectText",
    "performSecondaryAction"};

template <std::size_t N>
bool among(std::string_view method, const std::array<std::string_view, N>& methods) {
  return std::find(methods.begin(), methods.end(), method) != methods.end();
}

// Takes a signed number if it is not negative, but no floating-point one such as 3.0. The empty
// result for a missing member compares unequal to every execution id, so callers can compare
// directly.
std::optional<std::uint64_t> unsigned_of(const json& frame, const char* name) {
  const auto found = frame.find(name);
  if (found == frame.end() || !found->is_number_integer()) return std::nullopt;
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  const auto value = found->get<std::int64_t>();
  if (value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

// The record of a single run, created afresh by each execute_cua_cell call.
struct CellState {
  std::uint64_t execution_id = 0;
  // Moved later by the duration of each host request, so it limits the runtime's own time.
  Clock::time_point deadline;
  std::uint64_t host_calls = 0;
  std::uint64_t attempted_actions = 0;
  std::uint64_t attempted_inputs = 0;
  // Includes inputs that decide_reply refused without calling the service.
  std::uint64_t failed_input_requests = 0;
  std::uint64_t presentation_requests = 0;
  // Apps whose latest observation in this run was not followed by an action.
  std::set<std::string> observed_apps;
  std::set<std::string> affected_apps;
  HostFailureTable failures;

  json host_activity() const {
    return json{{"affected_apps", affected_apps},     {"attempted_actions", attempted_actions},
                {"attempted_inputs", attempted_inputs}, {"failed_input_requests", failed_input_requests},
                {"host_calls", host_calls},           {"observed_apps", observed_apps},
                {"presentation_requests", presentation_requests}};
  }
};

// Every failure after the execution id is taken leaves through here, since the runtime may still
// be busy with the code and could send frames for a run nobody is waiting for.
tl::unexpected<std::string> discard(CuaKernelHost& kernel, std::string text) {
  kernel.stop();
  return tl::unexpected(std::move(text));
}

bool state_is(const CuaOutcome& reply, std::string_view state) {
  if (!reply) return false;
  const std::string* found = common::json_string_member(*reply, "state");
  return found != nullptr && *found == state;
}

// A failed reply, or one without a string status, counts as not passed.
bool verification_passed(const CuaOutcome& reply) {
  if (!reply) return false;
  const std::string* status = common::json_string_member(common::json_member(*reply, "verification"), "status");
  return status != nullptr && *status == "passed";
}

// The reply to one host request (steps 6 to 8), with the kernel's sets kept.
CuaOutcome decide_reply(CuaKernelHost& kernel, const CuaHostCall& host_call, const std::string& method,
                        const json& params, const std::optional<std::string>& app) {
  // Params missing from the frame arrive as null and are refused here too.
  if (!among(method, kCuaHostMethods) || !params.is_object()) return tl::unexpected(std::string(kUnsupportedHostRequest));
  // These two methods come before a path is known. The others must name a path that an earlier
  // resolveApp put into authorized_apps.
  const bool needs_app = method != "listApps" && method != "resolveApp";
  if (needs_app && !app) return tl::unexpected(std::string(kCanonicalPathRequired));
  if (needs_app && !kernel.authorized_apps.contains(*app)) return tl::unexpected(std::string(kAppNotAuthorized));
  const bool stale_refused = among(method, kRefusedWhileStale);
  // The mark is kept in the kernel, so it can come from an earlier run.
  if (stale_refused && app && kernel.apps_to_reobserve.contains(*app)) {
    return tl::unexpected(std::string(kReobserveFirst));
  }
  CuaOutcome reply = host_call(method, params);
  if (!reply) {
    // Failed input may still have changed the app, so what was observed before no longer counts. A
    // failed getAppState or expectAppState leaves the mark as it was.
    if (app && (stale_refused || method == "verifyIndexedState")) kernel.apps_to_reobserve.insert(*app);
    return reply;
  }
  if (method == "cancelLiteralUnit" || method == "prepareLiteralUnit" || method == "executeLiteralUnit") {
    if (auto checked = validate_literal_receipt(method, params, *reply); !checked) {
      // The unit was sent before its receipt proved invalid, so the app may have changed.
      // Preparing or cancelling a unit sets no mark.
      if (method == "executeLiteralUnit" && app) kernel.apps_to_reobserve.insert(*app);
      return tl::unexpected(std::move(checked).error());
    }
    // The reply still goes back as a success, but further input has to wait for a new observation.
    if (method == "executeLiteralUnit" && app && !state_is(reply, "verified")) kernel.apps_to_reobserve.insert(*app);
  } else if (method == "getAppState") {
    if (app) kernel.apps_to_reobserve.erase(*app);
  } else if (method == "expectAppState") {
    if (app) {
      // A passed expectation counts as a fresh observation; one that did not pass asks for
      // another.
      if (verification_passed(reply)) {
        kernel.apps_to_reobserve.erase(*app);
      } else {
        kernel.apps_to_reobserve.insert(*app);
      }
    }
  } else if (method == "verifyIndexedState") {
    // Can set the mark but does not clear it, even when the verification passed.
    if (app && !verification_passed(reply)) kernel.apps_to_reobserve.insert(*app);
  } else if (method == "resolveApp") {
    const std::string* path = common::json_string_member(*reply, "path");
    // Checked before the path is authorized, because later requests are compared with the stored
    // string exactly.
    if (path == nullptr || !path->starts_with("/") || path->find('\0') != std::string::npos) {
      return tl::unexpected(std::string(kNoCanonicalPath));
    }
    kernel.authorized_apps.insert(*path);
  }
  // The image is not passed on to the running code. The type is tested first because erasing a key
  // from a JSON value that is not an object throws.
  if ((method == "getAppState" || method == "expectAppState") && reply->is_object()) reply->erase("png");
  return reply;
}

json reply_frame(const CellState& cell, const json& frame, CuaOutcome reply) {
  json out = {{"type", "reply"}, {"execution", cell.execution_id}};
  // Echoed just as it came, whatever its type, so that the code can match the reply to its
  // request.
  const auto id = frame.find("id");
  out["id"] = id == frame.end() ? json(nullptr) : *id;
  if (reply) {
    out["result"] = std::move(*reply);
  } else {
    out["error"] = std::move(reply).error();
  }
  return out;
}

}  // namespace

tl::expected<json, std::string> execute_cua_cell(CuaKernelHost& kernel, std::string_view code,
                                                 const std::atomic<bool>& cancel, const CuaHostCall& host_call) {
  if (kernel.stopped()) return tl::unexpected(std::string(kKernelStopped));
  if (code.size() > kCuaCellLimit) return tl::unexpected(std::string(kCellTooLarge));
  CellState cell;
  // The highest id is not handed out, which keeps the counter from wrapping to 0 and repeating
  // ids.
  if (kernel.next_execution_id == std::numeric_limits<std::uint64_t>::max()) {
    return tl::unexpected(std::string(kExecutionIdsExhausted));
  }
  cell.execution_id = kernel.next_execution_id++;
  if (cancel.load()) return discard(kernel, std::string(kExecutionCancelled));
  cell.deadline = Clock::now() + kernel.time_limit;
  const json execute = {{"type", "execute"}, {"id", cell.execution_id}, {"code", code}};
  if (auto written = write_cua_runtime_frame(kernel.input(), execute, cancel, cell.deadline); !written) {
    std::string text = kernel.describe_failure(written.error());
    return discard(kernel, std::move(text));
  }

  for (;;) {
    // Both limits are tested before each receive, so a steady stream of frames cannot hold them
    // off. Cancellation comes first and wins when both apply.
    if (cancel.load()) return discard(kernel, std::string(kCancelledKernelDiscarded));
    if (Clock::now() >= cell.deadline) return discard(kernel, std::string(kTimedOutKernelDiscarded));
    auto item = kernel.frames().recv_for(kCellPoll);
    // Just means that no frame came within one poll interval; the deadline is judged at the top of
    // the loop.
    if (item.status == common::RecvStatus::Timeout) continue;
    if (item.status == common::RecvStatus::Closed) {
      std::string text = kernel.describe_failure(kRuntimeDisconnected);
      return discard(kernel, std::move(text));
    }
    if (!*item.value) {
      std::string text = kernel.describe_failure(item.value->error());
      return discard(kernel, std::move(text));
    }
    const json frame = std::move(**item.value);
    const std::string* type = frame.is_object() ? common::json_string_member(frame, "type") : nullptr;
    if (type == nullptr) return discard(kernel, std::string(kUnexpectedProtocolMessage));

    if (*type == "host") {
      if (unsigned_of(frame, "execution") != cell.execution_id) {
        return discard(kernel, std::string(kUnexpectedProtocolMessage));
      }
      // Stays at the maximum instead of wrapping to 0.
      if (cell.host_calls != std::numeric_limits<std::uint64_t>::max()) cell.host_calls += 1;
      const std::string* method_member = common::json_string_member(frame, "method");
      const std::string method = method_member == nullptr ? std::string() : *method_member;
      const json params = frame.contains("params") ? frame["params"] : json(nullptr);
      const auto started = Clock::now();
      std::optional<std::string> app;
      if (const std::string* named = common::json_string_member(params, "app")) app = *named;
      const bool action = !among(method, kNotActions);
      // Recorded before the request is decided, so refused actions count as attempted. The
      // observation is dropped first because the action may change the app even if it fails.
      if (action) {
        cell.attempted_actions += 1;
        if (app) {
          cell.affected_apps.insert(*app);
          cell.observed_apps.erase(*app);
        }
      } else if (app) {
        cell.affected_apps.insert(*app);
      }
      CuaOutcome reply = decide_reply(kernel, host_call, method, params, app);
      // Reads the reply before it is moved into the frame below. Without an unsigned id, the
      // request is not entered in the failure table.
      if (const auto id = unsigned_of(frame, "id")) cua_action_observation_error(cell.failures, *id, method, reply);
      if (among(method, kRefusedWhileStale)) {
        cell.attempted_inputs += 1;
        // An executed unit that is not verified counts as failed here even though its reply is a
        // success.
        if (!reply || (method == "executeLiteralUnit" && !state_is(reply, "verified"))) cell.failed_input_requests += 1;
      }
      if (method == "presentApp") cell.presentation_requests += 1;
      if ((method == "getAppState" || method == "expectAppState") && reply && app) cell.observed_apps.insert(*app);
      // Gives back the time the request took: with 40 seconds left, a request of 25 seconds still
      // leaves 40.
      cell.deadline += Clock::now() - started;
      // The request may already have taken effect, so this case has its own text.
      if (cancel.load()) return discard(kernel, std::string(kCancelledAfterHostCall));
      if (auto written = write_cua_runtime_frame(kernel.input(), reply_frame(cell, frame, std::move(reply)), cancel,
                                                  cell.deadline);
          !written) {
        std::string text = kernel.describe_failure(written.error());
        return discard(kernel, std::move(text));
      }
      continue;
    }
    if (*type == "fatal") {
      const std::string* error = common::json_string_member(frame, "error");
      return discard(kernel, error != nullptr ? *error : std::string(kKernelFailed));
    }
    if (*type == "done") {
      // A done frame names the run in "id", where a host frame uses "execution".
      if (unsigned_of(frame, "id") != cell.execution_id) return discard(kernel, std::string(kUnexpectedProtocolMessage));
      json envelope = frame.contains("result") ? frame["result"] : json(nullptr);
      const json* outputs = common::json_member(envelope, "outputs");
      if (outputs == nullptr || !outputs->is_array()) return discard(kernel, std::string(kInvalidOutputEnvelope));
      // The docs go in front of the outputs of the first run that completes, and the reset keeps
      // them out of later ones. The check above guarantees an array to insert into.
      if (kernel.docs) {
        envelope["outputs"].insert(envelope["outputs"].begin(), json{{"text", *kernel.docs}, {"type", "text"}});
        kernel.docs.reset();
      }
      // Replaces a member of that name sent by the runtime, so the counts reported are the ones
      // kept here.
      envelope["host_activity"] = cell.host_activity();
      cua_host_failure_id(cell.failures, envelope);
      sanitize_cua_cell_failure(envelope);
      return envelope;
    }
    return discard(kernel, std::string(kUnexpectedProtocolMessage));
  }
}

}  // namespace tarvo::cua_client
