#include "cua/service/observation/indexed_verification.hpp"

#include "cua/protocol/errors.hpp"
#include "cua/service/guardian/guardian_child.hpp"
#include "cua/service/observation/app_observation.hpp"
#include "cua/service/observation/observation_budget.hpp"
#include "cua/service/observation/tree_walk.hpp"
#include "cua/service/targeting/instance_binding.hpp"
#include "cua/service/targeting/window_targeting.hpp"

#include "common/text/unicode.hpp"

#include <cmath>

namespace tarvo::cua::service {
namespace {

constexpr std::size_t kMaxAncestors = 64;

tl::unexpected<std::string> unavailable() { return tl::unexpected(std::string(kVerificationUnavailable)); }

std::string invalid_action(std::string detail) {
  return CuaError::with_text(CuaError::Kind::kInvalidAction, std::move(detail)).message();
}

const SemanticElement* find_record(const SemanticObservation& observation, std::uint32_t index) {
  if (index == 0) return nullptr;
  for (const SemanticElement& element : observation.elements) {
    if (element.index == index) return &element;
  }
  return nullptr;
}

const platform::Accessible* live_of(const std::shared_ptr<LiveElement>& element) {
  const auto* atspi = dynamic_cast<const AtspiElement*>(element.get());
  return atspi != nullptr ? &atspi->accessible : nullptr;
}

// The budget still holds (nothing cancels a verification here but the
// budget: the service serves one request at a time).
bool plain_check() { return !budget_exhausted(); }

// One read bracketed by the budget; any failure is the verification text.
template <typename T, typename Read>
tl::expected<T, std::string> guarded(Read read) {
  if (!plain_check()) return unavailable();
  auto value = read();
  if (!value || !plain_check()) return unavailable();
  return std::move(*value);
}

std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = common::next_scalar(text, at);
    units += c > 0xFFFF ? 2 : 1;
  }
  return units;
}

tl::expected<std::string, std::string> bounded_text(std::string text) {
  if (utf16_units(text) > kFieldBudget || !common::is_valid_utf8(text)) return unavailable();
  return text;
}

// The record still stands for the same live element, inside the same
// window at the same place.
tl::expected<void, std::string> revalidate_indexed_element(const SemanticObservation& observation,
                                                           const SemanticElement& record) {
  if (record.is_password || !record.automation_id_exact) return unavailable();
  const platform::Accessible* element = live_of(record.element);
  const platform::Accessible* root = live_of(observation.root);
  if (element == nullptr || root == nullptr || !plain_check()) return unavailable();
  if (!check_approved_window_geometry(observation.identity, observation.window_bounds) || !plain_check()) {
    return unavailable();
  }
  // The climb ends at the observed window's own accessible.
  platform::Accessible current = *element;
  bool inside = false;
  for (std::size_t step = 0; step < kMaxAncestors && !inside; ++step) {
    if (!plain_check()) return unavailable();
    if (current.object() == root->object()) {
      inside = true;
      break;
    }
    auto parent = platform::accessible_parent(current);
    if (!parent || !plain_check()) return unavailable();
    current = std::move(*parent);
  }
  if (!inside) return unavailable();
  auto pid = guarded<std::int32_t>([&] { return platform::accessible_pid(*element); });
  if (!pid) return tl::unexpected(pid.error());
  auto identity = guarded<std::string>([&] { return platform::accessible_identity(*element); });
  if (!identity) return tl::unexpected(identity.error());
  auto automation_id = guarded<std::string>([&] { return platform::accessible_id(*element); });
  if (!automation_id || !bounded_text(*automation_id)) return unavailable();
  auto role = guarded<std::string>([&] { return platform::accessible_role(*element); });
  if (!role) return tl::unexpected(role.error());
  const bool same = *pid == observation.pid && *identity == record.runtime_id && record.automation_id_exact &&
                    *automation_id == record.automation_id && *role != platform::kPasswordRole;
  if (!same) return unavailable();
  if (!check_approved_window_geometry(observation.identity, observation.window_bounds) || !plain_check()) {
    return unavailable();
  }
  return {};
}

tl::expected<nlohmann::json, std::string> read_live_field(const SemanticObservation& observation,
                                                          const SemanticElement& record, std::string_view key) {
  const platform::Accessible& element = *live_of(record.element);
  if (key == "enabled") {
    auto states = guarded<platform::AccessibleStates>([&] { return platform::accessible_states(element); });
    if (!states) return tl::unexpected(states.error());
    return nlohmann::json(states->enabled);
  }
  if (key == "nativeName") {
    auto name = guarded<std::optional<std::string>>([&] { return platform::accessible_name(element); });
    if (!name) return tl::unexpected(name.error());
    auto text = bounded_text(name->value_or(""));
    if (!text) return tl::unexpected(text.error());
    return nlohmann::json(*text);
  }
  auto offers = guarded<bool>([&] { return platform::accessible_offers_value(element); });
  if (!offers || !*offers) return unavailable();
  if (auto still = revalidate_indexed_element(observation, record); !still) return tl::unexpected(still.error());
  auto value = guarded<std::string>([&] { return platform::accessible_value(element); });
  if (!value) return tl::unexpected(value.error());
  auto text = bounded_text(std::move(*value));
  if (!text) return tl::unexpected(text.error());
  return nlohmann::json(*text);
}

// Equal only as the same JSON kind: a boolean or a number never equals a
// string.
bool same_json(const nlohmann::json& live, const nlohmann::json& expected) {
  if (live.is_string() != expected.is_string() || live.is_boolean() != expected.is_boolean()) return false;
  if (live.is_number() != expected.is_number()) return false;
  return live == expected;
}

bool descriptor_equal(const VerificationTarget& target, const WindowIdentity& identity, const SemanticElement& record) {
  const platform::Accessible* a = live_of(target.element);
  const platform::Accessible* b = live_of(record.element);
  return target.identity == identity && target.runtime_id == record.runtime_id &&
         target.automation_id == record.automation_id && a != nullptr && b != nullptr && a->object() == b->object();
}

}  // namespace

nlohmann::json IndexedExpectation::object() const {
  nlohmann::json out = nlohmann::json::object();
  if (enabled) out["enabled"] = *enabled;
  if (native_name) out["nativeName"] = *native_name;
  if (value) out["value"] = *value;
  return out;
}

tl::expected<IndexedExpectation, std::string> read_indexed_expectation(const nlohmann::json& expected) {
  if (!expected.is_object()) return tl::unexpected(std::string("indexed expectation must be an object"));
  const std::string only = "indexed expectation supports exact value, enabled, or nativeName fields only";
  if (expected.empty() || expected.size() > 3) return tl::unexpected(only);
  IndexedExpectation out;
  for (const auto& [key, member] : expected.items()) {
    if (key == "value" && (member.is_boolean() || member.is_string() ||
                           (member.is_number() && std::isfinite(member.get<double>())))) {
      out.value = member;
    } else if (key == "enabled" && member.is_boolean()) {
      out.enabled = member.get<bool>();
    } else if (key == "nativeName" && member.is_string()) {
      out.native_name = member.get<std::string>();
    } else {
      return tl::unexpected(only);
    }
  }
  if (expected.dump().size() > kFieldBudget) return tl::unexpected(std::string("indexed expectation exceeds field budget"));
  return out;
}

tl::expected<bool, std::string> verify_indexed_fields(const SemanticObservation& observation, std::uint32_t index,
                                                      const IndexedExpectation& expected) {
  BudgetScope scope;
  const SemanticElement* record = find_record(observation, index);
  if (record == nullptr) return unavailable();
  std::vector<std::pair<std::string_view, nlohmann::json>> fields;
  if (expected.value) fields.emplace_back("value", *expected.value);
  if (expected.enabled) fields.emplace_back("enabled", *expected.enabled);
  if (expected.native_name) fields.emplace_back("nativeName", *expected.native_name);
  if (fields.empty() || expected.object().dump().size() > kFieldBudget) return unavailable();
  bool matched = true;
  for (const auto& [key, want] : fields) {
    if (!plain_check()) return unavailable();
    if (auto valid = revalidate_indexed_element(observation, *record); !valid) return tl::unexpected(valid.error());
    if (!plain_check()) return unavailable();
    auto live = read_live_field(observation, *record, key);
    if (!live) return tl::unexpected(live.error());
    if (!plain_check()) return unavailable();
    if (auto valid = revalidate_indexed_element(observation, *record); !valid) return tl::unexpected(valid.error());
    if (!plain_check() || live->dump().size() > kFieldBudget) return unavailable();
    if (!same_json(*live, want)) matched = false;
  }
  return matched;
}

tl::expected<nlohmann::json, std::string> verify_indexed_state(ServiceSession& session, const AppRecord& app,
                                                               std::uint32_t index, const std::string& token,
                                                               const IndexedExpectation& expected) {
  if (auto bound = require_bound_app_instance(session, app); !bound) return tl::unexpected(bound.error());
  if (session.desktop_locked()) return tl::unexpected(CuaError::paused().message());
  const nlohmann::json expected_object = expected.object();
  if (auto bound = require_bound_app_instance(session, app); !bound) {
    return tl::unexpected(invalid_action(bound.error()));
  }
  const auto found = session.app_states.find(app_identity_key(app));
  if (found == session.app_states.end()) return tl::unexpected(invalid_action("Observe this app before verification"));
  AppObservationState& state = found->second;
  ObservationMemory& memory = state.memory;
  const bool fresh = state.observation_token && !token.empty() && token.size() <= 128 &&
                     *state.observation_token == token && !memory.invalidated && memory.observed_pid && app.pid &&
                     *memory.observed_pid == *app.pid;
  if (!fresh) return tl::unexpected(invalid_action("Stale verification observation; obtain fresh app state"));
  state.observation_token.reset();
  if (!memory.native) return tl::unexpected(invalid_action("No retained native observation"));
  const SemanticObservation& native = *memory.native;

  const SemanticElement* record = find_record(native, index);
  if (record == nullptr || live_of(record->element) == nullptr) {
    return tl::unexpected(
        CuaError::with_text(CuaError::Kind::kSemanticUnavailable, std::string(kVerificationUnavailable)).message());
  }
  std::string key;
  for (const VerificationTarget& target : memory.verification_targets) {
    if (descriptor_equal(target, native.identity, *record)) {
      key = target.key;
      break;
    }
  }
  if (key.empty()) {
    if (memory.verification_targets.size() >= kMaxVerificationTargets) {
      return tl::unexpected(invalid_action("Verification target budget exhausted; start a new session"));
    }
    key = new_observation_token();
    memory.verification_targets.push_back(
        VerificationTarget{native.identity, record->runtime_id, record->automation_id, record->element, key});
  }
  const auto matched = verify_indexed_fields(native, index, expected);
  if (session.desktop_locked()) return tl::unexpected(invalid_action("Verification interrupted"));
  const std::uint64_t activity = session.guardian != nullptr ? session.guardian->activity_count() : 0;
  if (activity != state.activity_count_at_observation) {
    return tl::unexpected(invalid_action("Verification interrupted by user input"));
  }
  const bool passed = matched && *matched;
  const char* reason = !matched ? "native_unavailable" : (*matched ? "matched" : "value_mismatch");
  return nlohmann::json{{"verification",
                         {{"expected", expected_object},
                          {"observation_token", token},
                          {"raw_native_fields_exact", passed},
                          {"raw_text_verified", false},
                          {"reason", reason},
                          {"status", passed ? "passed" : "failed"},
                          {"verification_scope", "native_target_fields_exact"},
                          {"verification_target_key", key}}}};
}

}  // namespace tarvo::cua::service
