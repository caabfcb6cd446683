#include "cua/client/outcomes/host_outcomes.hpp"

#include "common/json/json_member.hpp"

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace tarvo::cua_client {
namespace {

using nlohmann::json;

bool string_is(const json& object, std::string_view name, std::string_view text) {
  const std::string* found = common::json_string_member(object, name);
  return found != nullptr && *found == text;
}

const std::string* string_of(const json& object, std::string_view name) {
  return common::json_string_member(object, name);
}

bool integer_one(const json& object, std::string_view name) {
  const json* found = common::json_member(object, name);
  return found != nullptr && found->is_number_integer() && found->get<std::int64_t>() == 1;
}

json member_or_null(const json& object, std::string_view name) {
  const json* found = common::json_member(object, name);
  return found == nullptr ? json(nullptr) : *found;
}

bool pair_allowed(std::string_view method, std::string_view state, std::string_view delivery) {
  using Pair = std::pair<std::string_view, std::string_view>;
  const auto among = [&](std::initializer_list<Pair> pairs) {
    return std::find(pairs.begin(), pairs.end(), Pair{state, delivery}) != pairs.end();
  };
  if (method == "prepareLiteralUnit") return among({{"prepared", "not_sent"}});
  if (method == "executeLiteralUnit") {
    return among({{"verified", "sent_verified"}, {"mismatch", "sent_unverified"}, {"outcome_unknown", "not_sent"},
                  {"outcome_unknown", "uncertain"}});
  }
  if (method == "cancelLiteralUnit") {
    return state == "cancelled" && (delivery == "not_sent" || delivery == "uncertain" || delivery == "sent_verified" ||
                                    delivery == "sent_unverified");
  }
  return false;
}

void append(ExecutionLedger& ledger, json event) { append_ledger_event(ledger, std::move(event)); }

}  // namespace

bool cua_output_is_verified(const CuaOutcome& result, std::string_view method) {
  if (!result) return false;
  return method != "executeLiteralUnit" || string_is(*result, "state", "verified");
}

bool cua_verification_not_failed(const json& result) {
  const json* verification = common::json_member(result, "verification");
  return verification == nullptr || !string_is(*verification, "status", "failed");
}

void record_action_requested(ExecutionLedger& ledger, const std::string& app) {
  ledger.activity = true;
  ledger.review_delivered = false;
  ledger.stale_apps.insert(app);
  ledger.touched_apps.insert(app);
  append(ledger, {{"app", app}, {"stage", "action"}, {"status", "requested"}});
}

void record_action_outcome(ExecutionLedger& ledger, const std::string& app, std::string_view method, bool verified) {
  append(ledger, {{"app", app}, {"method", method}, {"stage", "action"},
                  {"status", verified ? "native_request_succeeded" : "outcome_unknown"}});
}

void record_observation_failed(ExecutionLedger& ledger, const std::string& app) {
  if (ledger.touched_apps.contains(app)) {
    ledger.review_delivered = false;
    ledger.stale_apps.insert(app);
  }
  append(ledger, {{"app", app}, {"stage", "observation"}, {"status", "observation_failed"}});
}

void record_observation_succeeded(ExecutionLedger& ledger, const std::string& app) {
  ledger.stale_apps.erase(app);
  append(ledger, {{"app", app}, {"stage", "observation"}, {"status", "observed"}});
}

tl::expected<void, std::string> validate_literal_receipt(std::string_view method, const json& params,
                                                         const json& reply) {
  const auto invalid = [] { return tl::unexpected(std::string(kInvalidLiteralReceipt)); };
  if (!reply.is_object() || !integer_one(reply, "schema")) return invalid();
  const std::string* unit_id = string_of(reply, "unit_id");
  if (unit_id == nullptr || unit_id->empty()) return invalid();
  if (method == "executeLiteralUnit" || method == "cancelLiteralUnit") {
    const std::string* requested = string_of(params, "unitId");
    if (requested == nullptr || *requested != *unit_id) return invalid();
  }
  const std::string* state = string_of(reply, "state");
  const std::string* delivery = string_of(reply, "delivery");
  if (state == nullptr || delivery == nullptr || !pair_allowed(method, *state, *delivery)) return invalid();
  if (!string_is(reply, "scope", "whole_field_replacement") ||
      !string_is(reply, "verification_scope", "sampled_native_value_exact")) {
    return invalid();
  }
  return {};
}

tl::expected<json, std::string> validate_indexed_verification(const json& reply, const json& params,
                                                              bool service_present) {
  const auto invalid = [] { return tl::unexpected(std::string(kInvalidIndexedVerification)); };
  if (!service_present) return invalid();
  const json* verification = common::json_member(reply, "verification");
  if (verification == nullptr || !verification->is_object()) return invalid();
  const json& v = *verification;
  const bool passed = string_is(v, "status", "passed");
  if (!passed && !string_is(v, "status", "failed")) return invalid();
  const bool reason_ok = passed ? string_is(v, "reason", "matched")
                                : string_is(v, "reason", "native_unavailable") || string_is(v, "reason", "value_mismatch");
  if (!reason_ok || !string_is(v, "verification_scope", "native_target_fields_exact")) return invalid();
  const json* raw_text = common::json_member(v, "raw_text_verified");
  if (raw_text == nullptr || !raw_text->is_boolean() || raw_text->get<bool>()) return invalid();
  const json* exact = common::json_member(v, "raw_native_fields_exact");
  if (exact == nullptr || !exact->is_boolean() || (passed && !exact->get<bool>())) return invalid();
  const std::string* target = string_of(v, "verification_target_key");
  if (target == nullptr || target->empty() || target->size() > 128) return invalid();
  if (member_or_null(v, "expected") != member_or_null(params, "expected")) return invalid();
  const std::string* token = string_of(params, "observationToken");
  if (token == nullptr || token->empty() || !string_is(v, "observation_token", *token)) return invalid();
  return v;
}

}  // namespace tarvo::cua_client
