#include "cua/client/outcomes/host_failure.hpp"

#include <array>
#include <cstdint>
#include <string_view>

#include "common/json/json_member.hpp"

namespace tarvo::cua_client {
namespace {

using nlohmann::json;

constexpr std::int64_t kMaxSourcePosition = 1'000'000;

constexpr std::array<std::string_view, 12> kInvalidatedActionMethods = {"drag",
                                                                        "click",
                                                                        "paste",
                                                                        "scroll",
                                                                        "pressKey",
                                                                        "typeText",
                                                                        "setValue",
                                                                        "selectText",
                                                                        "verifyIndexedState",
                                                                        "prepareLiteralUnit",
                                                                        "executeLiteralUnit",
                                                                        "performSecondaryAction"};

bool is_integer_equal(const json* value, std::uint64_t expected) {
  if (value == nullptr || !value->is_number_integer()) return false;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>() == expected;
  const auto signed_value = value->get<std::int64_t>();
  return signed_value >= 0 && static_cast<std::uint64_t>(signed_value) == expected;
}

std::optional<std::uint64_t> non_negative_integer(const json* value) {
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  const auto signed_value = value->get<std::int64_t>();
  if (signed_value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(signed_value);
}

json source_position(const json* value) {
  const auto position = non_negative_integer(value);
  if (!position || *position < 1 || *position > static_cast<std::uint64_t>(kMaxSourcePosition)) return nullptr;
  return *position;
}

bool method_in(std::string_view method, const auto& methods) {
  for (std::string_view accepted : methods) {
    if (method == accepted) return true;
  }
  return false;
}

}  // namespace

std::optional<json> cua_execution_diagnostic(const json& output) {
  const json* diagnostic = common::json_member(output, "execution_diagnostic");
  if (diagnostic == nullptr || !diagnostic->is_object()) return std::nullopt;
  if (!is_integer_equal(common::json_member(*diagnostic, "schema"), 1)) return std::nullopt;
  const std::string* kind = common::json_string_member(*diagnostic, "kind");
  const std::string* phase = common::json_string_member(*diagnostic, "phase");
  if (kind == nullptr || phase == nullptr) return std::nullopt;
  const bool syntax_error = *kind == "syntax_error" && *phase == "evaluation";
  const bool no_code = *kind == "no_executable_code" && *phase == "preflight";
  if (!syntax_error && !no_code) return std::nullopt;
  const auto host_calls =
      non_negative_integer(common::json_member(common::json_member(output, "host_activity"), "host_calls"));
  if (!host_calls) return std::nullopt;
  // A cell that never ran cannot have called the host.
  if (no_code && *host_calls != 0) return std::nullopt;
  return json{{"schema", 1},
              {"kind", *kind},
              {"phase", *phase},
              {"line", source_position(common::json_member(*diagnostic, "line"))},
              {"column", source_position(common::json_member(*diagnostic, "column"))},
              {"host_calls", *host_calls}};
}

std::string cua_failure_message(const json& diagnostic) {
  const std::string* kind = common::json_string_member(diagnostic, "kind");
  if (kind != nullptr && *kind == "no_executable_code") return std::string(kCuaNoExecutableCodeMessage);
  const auto host_calls = non_negative_integer(common::json_member(diagnostic, "host_calls"));
  if (host_calls && *host_calls > 0) return std::string(kCuaSyntaxErrorAfterHostCallsMessage);
  return std::string(kCuaSyntaxErrorMessage);
}

void sanitize_cua_cell_failure(json& result) {
  if (auto diagnostic = cua_execution_diagnostic(result)) {
    const std::string* kind = common::json_string_member(*diagnostic, "kind");
    result["code"] = kind != nullptr && *kind == "no_executable_code" ? "no_executable_code" : "javascript_syntax_error";
    result["error"] = cua_failure_message(*diagnostic);
    result["execution_diagnostic"] = std::move(*diagnostic);
    return;
  }
  if (result.is_object()) result.erase("execution_diagnostic");
}

std::optional<std::string> classify_cua_host_failure(const json& output) {
  if (common::json_string_member(output, "error") == nullptr) return std::nullopt;
  const json* failure = common::json_member(output, "host_failure");
  if (failure == nullptr || !failure->is_object() || failure->size() != 4) return std::nullopt;
  if (!is_integer_equal(common::json_member(*failure, "schema"), 1)) return std::nullopt;
  const std::string* provenance = common::json_string_member(*failure, "provenance");
  if (provenance == nullptr || *provenance != "native_host") return std::nullopt;
  const std::string* kind = common::json_string_member(*failure, "kind");
  const std::string* method = common::json_string_member(*failure, "method");
  if (kind == nullptr || method == nullptr) return std::nullopt;
  if (*kind == "app_not_found" && *method == "resolveApp") return *kind;
  if (*kind == "observation_interrupted" && *method == "getAppState") return *kind;
  if (*kind == "action_observation_invalidated" && method_in(*method, kInvalidatedActionMethods)) return *kind;
  return std::nullopt;
}

bool cua_failure_had_no_effect(const json& output) {
  const auto diagnostic = cua_execution_diagnostic(output);
  if (!diagnostic || !is_integer_equal(common::json_member(*diagnostic, "host_calls"), 0)) return false;
  const json* activity = common::json_member(output, "host_activity");
  if (activity == nullptr || !activity->is_object()) return false;
  return is_integer_equal(common::json_member(*activity, "attempted_actions"), 0) &&
         is_integer_equal(common::json_member(*activity, "attempted_inputs"), 0);
}

}  // namespace tarvo::cua_client
