#include "cua/client/outcomes/execution_ledger.hpp"

#include "common/crypto/siphash.hpp"
#include "common/json/json_equal.hpp"
#include "common/json/json_member.hpp"
#include "common/json/json_writer.hpp"
#include "cua/client/outcomes/target_checks.hpp"

#include <fmt/format.h>

#include <vector>

namespace tarvo::cua_client {
namespace {

using nlohmann::json;

constexpr std::string_view kObservedScope = "normalized_observed_control_fields";
constexpr std::string_view kNativeScope = "native_target_fields_exact";

json member_or_null(const json& record, std::string_view name) {
  const json* found = common::json_member(record, name);
  return found == nullptr ? json(nullptr) : *found;
}

bool is_string_value(const json& record, std::string_view name, std::string_view text) {
  const std::string* found = common::json_string_member(record, name);
  return found != nullptr && *found == text;
}

std::string expectation_key(const std::string& app, const json& record) {
  if (is_string_value(record, "verification_scope", kNativeScope)) {
    return common::write_json(json::array({app, std::string(kNativeScope),
                                           member_or_null(record, "verification_target_key"),
                                           member_or_null(record, "expected")}));
  }
  return common::write_json(json::array({app, member_or_null(record, "selector"), member_or_null(record, "expected")}));
}

bool clipped(const json& control, const json& members) {
  for (const auto& [name, value] : members.items()) {
    if (control_field_may_be_clipped(std::span<const json>(&control, 1), name)) return true;
  }
  return false;
}

}  // namespace

std::string check_id(const json& record) {
  common::SipHasher13 hasher(0, 0);
  hasher.write(common::write_json(json::array({member_or_null(record, "selector"),
                                               member_or_null(record, "verification_target_key"),
                                               member_or_null(record, "expected")})));
  const unsigned char end = 0xFF;
  hasher.write(&end, 1);
  return fmt::format("{:016x}", hasher.finish());
}

json evaluate_expectation(const Expectation& expectation, const json& observation, bool service_present) {
  json record = {{"verification_scope", kObservedScope}, {"raw_text_verified", false},
                 {"selector", expectation.selector}, {"expected", expectation.expected}};
  if (!service_present) {
    record.update({{"status", "failed"}, {"reason", "native_session_closed"}, {"controls_scope", nullptr},
                   {"controls_complete", false}, {"match_count", 0}, {"observation_revision", nullptr}});
    record["check_id"] = check_id(record);
    return record;
  }
  const json* complete_member = common::json_member(observation, "controls_complete");
  const bool complete = complete_member != nullptr && complete_member->is_boolean() && complete_member->get<bool>();
  const bool scope_known = is_string_value(observation, "controls_scope", "observed_window") ||
                           is_string_value(observation, "controls_scope", "observed_app");
  std::vector<json> matches;
  if (const json* controls = common::json_member(observation, "controls"); controls != nullptr && controls->is_array()) {
    auto next = controls->begin();
    while (auto match = find_object_matching_pattern(expectation.selector, next, controls->end())) {
      matches.push_back(std::move(*match));
    }
  }
  const bool unique = matches.size() == 1;
  const bool truncated = unique && (clipped(matches[0], expectation.selector) || clipped(matches[0], expectation.expected));
  bool value_unavailable = false;
  if (unique && expectation.expected.contains("value")) {
    const json* supported = common::json_member(matches[0], "valueSupported");
    value_unavailable = supported == nullptr || !supported->is_boolean() || !supported->get<bool>();
  }
  bool equal = unique;
  if (unique) {
    for (const auto& [name, value] : expectation.expected.items()) {
      const json* actual = common::json_member(matches[0], name);
      if (actual == nullptr || !common::json_equal_strict(value, *actual)) equal = false;
    }
  }
  const bool passed = complete && scope_known && unique && !truncated && !value_unavailable && equal;
  std::string_view reason = !complete           ? "observation_incomplete"
                            : !scope_known      ? "observation_scope_unknown"
                            : !unique           ? "selector_not_unique"
                            : truncated         ? "observation_may_be_truncated"
                            : value_unavailable ? "value_unavailable"
                            : passed            ? "matched"
                                                : "value_mismatch";
  record.update({{"status", passed ? "passed" : "failed"}, {"reason", reason},
                 {"controls_scope", member_or_null(observation, "controls_scope")}, {"controls_complete", complete},
                 {"match_count", matches.size()}, {"observation_revision", member_or_null(observation, "revision")}});
  record["check_id"] = check_id(record);
  return record;
}

json check_record(const json& record) {
  json check = {{"check_id", check_id(record)}, {"raw_text_verified", false}};
  for (std::string_view name : {"status", "reason", "observation_revision", "match_count", "verification_scope",
                                "raw_native_fields_exact", "controls_scope", "controls_complete"}) {
    check[std::string(name)] = member_or_null(record, name);
  }
  return check;
}

void record_verification(ExecutionLedger& ledger, const std::string& app, const json& record) {
  ledger.touched_apps.insert(app);
  ledger.activity = true;
  ledger.review_delivered = false;
  const std::string key = expectation_key(app, record);
  json check = check_record(record);
  if (!is_string_value(record, "status", "passed")) {
    if (ledger.unresolved.size() >= kUnresolvedExpectationLimit && !ledger.unresolved.contains(key)) {
      ledger.verification_overflow = true;
    } else {
      ledger.unresolved[key] = json{{"app", app}, {"check", check}};
    }
  } else {
    ledger.unresolved.erase(key);
  }
  append_ledger_event(ledger, json{{"app", app}, {"check", std::move(check)}, {"stage", "expectation"}});
}

void append_ledger_event(ExecutionLedger& ledger, json event) {
  ledger.total_events += 1;
  event["sequence"] = ledger.total_events;
  if (ledger.events.size() >= kLedgerEventLimit) ledger.events.pop_front();
  ledger.events.push_back(std::move(event));
}

json execution_evidence(const ExecutionLedger& ledger) {
  json unresolved = json::array();
  for (const auto& [key, entry] : ledger.unresolved) unresolved.push_back(entry);
  return json{{"execution_ledger", json(std::vector<json>(ledger.events.begin(), ledger.events.end()))},
              {"total_events", ledger.total_events},
              {"unresolved_expectations", std::move(unresolved)},
              {"verification_overflow", ledger.verification_overflow}};
}

}  // namespace tarvo::cua_client
