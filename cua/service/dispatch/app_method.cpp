/*
 * Routes a method name to its operation through a chain of string comparisons, for an application
 * the dispatcher has already resolved. In each branch that reads parameters itself, the checks and
 * parsing finish before the operation starts, so a malformed request is refused with nothing done.
 * Operations without a value of their own answer with JSON null, which still counts as success.
 * Failures travel back as plain text, and the dispatcher then resets the application's
 * observation.
 */
#include "cua/service/dispatch/app_method.hpp"

#include "cua/protocol/errors.hpp"
#include "cua/service/actions/action_params.hpp"
#include "cua/service/actions/executor.hpp"
#include "cua/service/dispatch/literal_units.hpp"
#include "cua/service/dispatch/params.hpp"
#include "cua/service/observation/indexed_verification.hpp"
#include "cua/service/paste/paste_request.hpp"

namespace tarvo::cua::service {
namespace {

constexpr std::size_t kObservationTokenLimit = 128;

// Absence is accepted and later read as false. A present value must be a real boolean: null, 1 and
// "true" are all refused.
tl::expected<void, std::string> check_get_app_state(const nlohmann::json& params) {
  const auto disable_diff = params.find("disableDiff");
  if (disable_diff != params.end() && !disable_diff->is_boolean()) {
    return tl::unexpected(std::string("disableDiff must be boolean"));
  }
  return {};
}

// Refuses unknown keys before reading any value, so a misspelt key is reported instead of ignored.
// "expected" may be present but is not inspected here; read_indexed_expectation judges it later.
tl::expected<void, std::string> check_verify_indexed_state(const nlohmann::json& params) {
  if (!params.is_object()) return tl::unexpected(std::string("indexed verification requires params object"));
  for (const auto& [key, value] : params.items()) {
    if (key != "app" && key != "expected" && key != "elementIndex" && key != "observationToken") {
      return tl::unexpected(std::string("unsupported indexed verification parameter"));
    }
  }
  auto index = read_u32_param(params, "elementIndex");
  if (!index) return tl::unexpected(index.error());
  auto token = read_string_param(params, "observationToken");
  if (!token) return tl::unexpected(token.error());
  // The size counts bytes, and a token of exactly 128 bytes still passes.
  if (token->empty() || token->size() > kObservationTokenLimit) {
    return tl::unexpected(std::string("indexed observation token must be nonempty and bounded"));
  }
  return {};
}

}  // namespace

tl::expected<nlohmann::json, std::string> handle_app_method(ServiceSession& session, const AppRecord& app,
                                                            std::string_view method, const nlohmann::json& params) {
  if (is_native_action_method(method)) {
    auto parsed = read_native_action(method, params);
    if (!parsed) return tl::unexpected(parsed.error());
    auto done = execute_native_action(session, app, parsed->action, parsed->options);
    if (!done) return tl::unexpected(done.error());
    return nlohmann::json();
  }
  if (method == "paste") return paste_for_request(session, app, params);
  if (method == "getAppState") {
    if (auto checked = check_get_app_state(params); !checked) return tl::unexpected(checked.error());
    const auto disable_diff = params.find("disableDiff");
    // The presence test must come first, because without the key there is no element to
    // dereference.
    return get_app_state_for_request(session, app, disable_diff != params.end() && disable_diff->get<bool>());
  }
  if (method == "presentApp") {
    auto presented = present_app_for_request(session, app);
    if (!presented) return tl::unexpected(presented.error());
    return nlohmann::json();
  }
  if (method == "verifyIndexedState") {
    if (auto checked = check_verify_indexed_state(params); !checked) return tl::unexpected(checked.error());
    const auto expected_member = params.find("expected");
    // A missing "expected" is handed on as JSON null, so read_indexed_expectation alone decides
    // about that case.
    auto expected = read_indexed_expectation(expected_member != params.end() ? *expected_member : nlohmann::json());
    if (!expected) return tl::unexpected(expected.error());
    // Both readers run a second time and are dereferenced unchecked. That holds only because
    // check_verify_indexed_state has just accepted the same params with the same readers;
    // loosening that check would break this line.
    return verify_indexed_state(session, app, *read_u32_param(params, "elementIndex"),
                                *read_string_param(params, "observationToken"), *expected);
  }
  if (is_literal_unit_method(method)) {
    if (auto checked = check_literal_unit_params(method, params); !checked) return tl::unexpected(checked.error());
    return handle_literal_unit(session, app, method, params);
  }
  return tl::unexpected("unsupported native CUA method: " + std::string(method));
}

}  // namespace tarvo::cua::service
