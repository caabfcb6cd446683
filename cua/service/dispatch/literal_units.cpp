/*
 * Recognises the literal-unit methods, checks their parameters and refuses them. handle_app_method
 * calls the check before the handler, so a malformed request gets a message about its parameters
 * and a well-formed one gets the refusal. Because the handler returns an error on every path, the
 * dispatcher resets the application's observation after each of these calls.
 */
#include "cua/service/dispatch/literal_units.hpp"

#include "cua/protocol/errors.hpp"
#include "cua/service/dispatch/params.hpp"

#include <initializer_list>

namespace tarvo::cua::service {
namespace {

constexpr std::size_t kUnitIdLimit = 128;
constexpr std::size_t kTokenLimit = 128;
// Counted in bytes, not characters: 4096 bytes hold only 2048 letters that take two bytes each in
// UTF-8.
constexpr std::size_t kLiteralLimit = 4096;

// Checks only for extra keys, so an empty object passes; a missing key is caught later by the
// reader that asks for it.
bool only_keys(const nlohmann::json& params, std::initializer_list<std::string_view> allowed) {
  for (const auto& [key, value] : params.items()) {
    bool known = false;
    for (auto name : allowed) known = known || key == name;
    if (!known) return false;
  }
  return true;
}

tl::unexpected<std::string> invalid_action(std::string_view detail) {
  return tl::unexpected(CuaError::with_text(CuaError::Kind::kInvalidAction, std::string(detail)).message());
}

}  // namespace

bool is_literal_unit_method(std::string_view method) {
  return method == "prepareLiteralUnit" || method == "executeLiteralUnit" || method == "cancelLiteralUnit";
}

tl::expected<void, std::string> check_literal_unit_params(std::string_view method, const nlohmann::json& params) {
  if (!params.is_object()) return tl::unexpected(std::string("literal params must be object"));
  const bool prepare = method == "prepareLiteralUnit";
  // "app" must be in both lists although nothing here reads it, because the dispatcher has already
  // required it in the same object.
  const bool allowed = prepare ? only_keys(params, {"app", "elementIndex", "observationToken", "literal"})
                               : only_keys(params, {"app", "unitId"});
  if (!allowed) return tl::unexpected(std::string("Unsupported literal unit parameter"));
  if (!prepare) {
    auto unit = read_string_param(params, "unitId");
    if (!unit) return tl::unexpected(unit.error());
    if (unit->empty() || unit->size() > kUnitIdLimit) return tl::unexpected(std::string("Invalid literal unit id"));
    return {};
  }
  auto index = read_u32_param(params, "elementIndex");
  if (!index) return tl::unexpected(index.error());
  auto token = read_string_param(params, "observationToken");
  if (!token) return tl::unexpected(token.error());
  auto literal = read_string_param(params, "literal");
  if (!literal) return tl::unexpected(literal.error());
  // An empty token is refused but an empty literal passes. A zero byte is refused anywhere in the
  // literal.
  if (token->empty() || token->size() > kTokenLimit || literal->size() > kLiteralLimit ||
      literal->find('\0') != std::string::npos) {
    return tl::unexpected(std::string("Invalid bounded literal unit parameters"));
  }
  return {};
}

tl::expected<nlohmann::json, std::string> handle_literal_unit(ServiceSession& session, const AppRecord&,
                                                              std::string_view method, const nlohmann::json&) {
  // A lock that came after the dispatcher's own check.
  if (method != "cancelLiteralUnit" && session.desktop_locked()) return tl::unexpected(CuaError::paused().message());
  // Cancel skips the lock check above, so on a locked desktop it still answers that the unit is
  // unknown, while prepare and execute report the pause.
  if (method == "prepareLiteralUnit") return invalid_action("Literal units unsupported on this platform");
  return invalid_action("Unknown literal unit");
}

}  // namespace tarvo::cua::service
