#include "cua/client/outcomes/host_failure_records.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace tarvo::cua_client {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 12> kInvalidatedMethods = {
    "verifyIndexedState", "prepareLiteralUnit", "executeLiteralUnit", "click", "drag", "scroll",
    "pressKey", "typeText", "paste", "setValue", "selectText", "performSecondaryAction"};

constexpr std::string_view kCellStopped = "\nCell stopped;";
constexpr std::size_t kCellStoppedTailMinimum = 14;

std::optional<std::string_view> recognised_kind(std::string_view method, std::string_view text) {
  if (method == "getAppState") {
    if (text == kCaptureInterrupted) return "observation_interrupted";
    return std::nullopt;
  }
  if (method == "resolveApp") {
    if (text.size() > kInvalidAppPrefix.size() && text.starts_with(kInvalidAppPrefix)) return "app_not_found";
    return std::nullopt;
  }
  std::string_view action = text;
  if (action.starts_with(kInvalidActionPrefix)) action.remove_prefix(kInvalidActionPrefix.size());
  if (action == kObservationInvalidated &&
      std::find(kInvalidatedMethods.begin(), kInvalidatedMethods.end(), method) != kInvalidatedMethods.end()) {
    return "action_observation_invalidated";
  }
  return std::nullopt;
}

std::optional<std::uint64_t> unsigned_member(const json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_number_integer()) return std::nullopt;
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  const auto value = found->get<std::int64_t>();
  if (value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

}  // namespace

void cua_action_observation_error(HostFailureTable& table, std::uint64_t id, std::string_view method,
                                  const CuaOutcome& reply) {
  if (reply || id < 1 || id > kLargestScriptInteger || reply.error().size() > kHostFailureMessageLimit ||
      table.size() >= kHostFailureTableLimit) {
    return;
  }
  const auto kind = recognised_kind(method, reply.error());
  if (!kind) return;
  table[id] = HostFailureRecord{std::string(*kind), std::string(method), reply.error()};
}

void cua_host_failure_id(const HostFailureTable& table, json& envelope) {
  if (!envelope.is_object()) return;
  const HostFailureRecord* matched = nullptr;
  if (const auto id = unsigned_member(envelope, "terminal_host_failure_id")) {
    const auto found = table.find(*id);
    const auto error = envelope.find("error");
    if (found != table.end() && error != envelope.end() && error->is_string()) {
      const std::string& text = error->get_ref<const std::string&>();
      const std::string& message = found->second.message;
      const bool exact = text == message;
      const bool stopped = text.size() >= message.size() + kCellStoppedTailMinimum && text.starts_with(message) &&
                           std::string_view(text).substr(message.size()).starts_with(kCellStopped);
      if (exact || stopped) matched = &found->second;
    }
  }
  envelope.erase("host_failure");
  envelope.erase("terminal_host_failure_id");
  if (matched != nullptr) {
    envelope["host_failure"] = json{{"kind", matched->kind}, {"method", matched->method},
                                    {"provenance", "native_host"}, {"schema", 1}};
  }
}

}  // namespace tarvo::cua_client
