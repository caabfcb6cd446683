/*
 * Checks the validation of replies from the native host and the ledger entries that follow from
 * calls. Literal unit receipts and indexed verifications are compared with the request they
 * answer, and any broken rule gives one fixed error text for that kind of reply. The last test
 * decides which outputs count as verified and then follows one app through a failed observation,
 * an action and a fresh observation. Those steps share the ledger's stale_apps and
 * review_delivered, so their order matters.
 */
#include "cua/client/outcomes/host_outcomes.hpp"

#include <gtest/gtest.h>

namespace tarvo::cua_client {
namespace {

using nlohmann::json;

// Builds a receipt whose fixed members are all valid, so that a case depends on the state,
// delivery and unit id it passes.
json receipt(std::string state, std::string delivery, std::string unit = "u1") {
  return json{{"schema", 1},
              {"unit_id", std::move(unit)},
              {"state", std::move(state)},
              {"delivery", std::move(delivery)},
              {"scope", "whole_field_replacement"},
              {"verification_scope", "sampled_native_value_exact"},
              {"prior_state", "prepared"}};
}

TEST(LiteralReceipt, EveryRuleOfTheReceiptHolds) {
  const json request = {{"unitId", "u1"}};
  // schema 1.0 equals 1 in a json comparison, so the validator must also look at the number's
  // type.
  json fractional = receipt("prepared", "not_sent");
  json partial = receipt("prepared", "not_sent");
  partial["scope"] = "partial";
  fractional["schema"] = 1.0;
  struct Case {
    const char* label;
    std::string_view method;
    json reply;
    bool valid;
  };
  // State and delivery are accepted as pairs. For execute these are verified with sent_verified,
  // mismatch with sent_unverified, and outcome_unknown with uncertain; verified with
  // sent_unverified is refused. Execute must answer for the requested unit u1, whereas prepare may
  // return a different id, such as "other", as long as it is not empty.
  const Case cases[] = {
      {"prepared", "prepareLiteralUnit", receipt("prepared", "not_sent", "other"), true},
      {"schema 1.0", "prepareLiteralUnit", fractional, false},
      {"empty unit id", "prepareLiteralUnit", receipt("prepared", "not_sent", ""), false},
      {"prepare uncertain", "prepareLiteralUnit", receipt("prepared", "uncertain"), false},
      {"execute verified", "executeLiteralUnit", receipt("verified", "sent_verified"), true},
      {"execute mismatch", "executeLiteralUnit", receipt("mismatch", "sent_unverified"), true},
      {"execute uncertain", "executeLiteralUnit", receipt("outcome_unknown", "uncertain"), true},
      {"execute other unit", "executeLiteralUnit", receipt("verified", "sent_verified", "u2"), false},
      {"execute wrong pair", "executeLiteralUnit", receipt("verified", "sent_unverified"), false},
      {"cancel sent verified", "cancelLiteralUnit", receipt("cancelled", "sent_verified"), true},
      {"cancel wrong state", "cancelLiteralUnit", receipt("prepared", "not_sent"), false},
      {"wrong scope", "prepareLiteralUnit", partial, false},
      {"not an object", "prepareLiteralUnit", json::array(), false},
  };
  for (const Case& c : cases) {
    const auto checked = validate_literal_receipt(c.method, request, c.reply);
    EXPECT_EQ(checked.has_value(), c.valid) << c.label;
    if (!checked) {
      // The text is the same for every broken rule and makes no claim about delivery.
      EXPECT_EQ(checked.error(), "Invalid literal unit receipt; delivery and task completion are unverified");
    }
  }
}

TEST(IndexedVerification, EveryRuleOfTheVerificationHolds) {
  // The reply has to repeat both the token and the expected fields, which ties it to this request
  // and this observation.
  const json request = {{"observationToken", "tok"}, {"expected", {{"value", "5"}}}};
  // Starts from a reply that passes every rule and overwrites the named members, so each case
  // shows the effect of its own changes.
  const auto reply = [](json changes) {
    json v = {{"status", "passed"},
              {"reason", "matched"},
              {"verification_scope", "native_target_fields_exact"},
              {"raw_text_verified", false},
              {"raw_native_fields_exact", true},
              {"verification_target_key", "target"},
              {"expected", {{"value", "5"}}},
              {"observation_token", "tok"}};
    for (const auto& [key, value] : changes.items()) v[key] = value;
    return json{{"verification", v}};
  };
  struct Case {
    const char* label;
    json reply;
    bool service = true;
    bool valid;
  };
  // A pass requires exact native fields, while a value_mismatch failure may lack them. A failed
  // status with the reason matched contradicts itself and is refused. The target key may be up to
  // 128 bytes long. Without a service session even the perfect reply is refused.
  const Case cases[] = {
      {"passed", reply(json::object()), true, true},
      {"no service session", reply(json::object()), false, false},
      {"passed not exact", reply({{"raw_native_fields_exact", false}}), true, false},
      {"failed mismatch not exact",
       reply({{"status", "failed"}, {"reason", "value_mismatch"}, {"raw_native_fields_exact", false}}), true, true},
      {"failed matched", reply({{"status", "failed"}}), true, false},
      {"raw text verified", reply({{"raw_text_verified", true}}), true, false},
      {"129-byte key", reply({{"verification_target_key", std::string(129, 'k')}}), true, false},
      {"128-byte key", reply({{"verification_target_key", std::string(128, 'k')}}), true, true},
      {"other token", reply({{"observation_token", "other"}}), true, false},
      {"other expected", reply({{"expected", {{"value", "6"}}}}), true, false},
      {"no verification", json::object(), true, false},
  };
  for (const Case& c : cases) {
    const auto checked = validate_indexed_verification(c.reply, request, c.service);
    EXPECT_EQ(checked.has_value(), c.valid) << c.label;
    if (checked) {
      // Success returns the inner verification object and not the reply around it.
      EXPECT_EQ(*checked, c.reply["verification"]) << c.label;
    } else {
      EXPECT_EQ(checked.error(), "Invalid or unavailable native indexed verification; completion is unverified");
    }
  }
}

TEST(HostOutcomes, VerifiedCallsAndLedgerEntries) {
  // An empty result is enough for click and getAppState, but executeLiteralUnit must also report
  // the state verified. An error reply does not count as verified.
  EXPECT_TRUE(cua_output_is_verified(json::object(), "click"));
  EXPECT_TRUE(cua_output_is_verified(json::object(), "getAppState"));
  EXPECT_FALSE(cua_output_is_verified(json{{"state", "mismatch"}}, "executeLiteralUnit"));
  EXPECT_TRUE(cua_output_is_verified(json{{"state", "verified"}}, "executeLiteralUnit"));
  EXPECT_FALSE(cua_output_is_verified(tl::unexpected(std::string("no")), "click"));
  EXPECT_FALSE(cua_verification_not_failed({{"verification", {{"status", "failed"}}}}));
  // A missing verification is not a failure; only an explicit failed status is.
  EXPECT_TRUE(cua_verification_not_failed(json::object()));

  ExecutionLedger ledger;
  ledger.review_delivered = true;
  // The app has had no input yet, so a failed observation neither marks it stale nor withdraws the
  // delivered review.
  record_observation_failed(ledger, "/usr/bin/a");
  EXPECT_TRUE(ledger.stale_apps.empty()) << "an app that never had input stays fresh";
  EXPECT_TRUE(ledger.review_delivered);

  record_action_requested(ledger, "/usr/bin/a");
  // The false outcome is logged as outcome_unknown rather than as a failure, since the input may
  // have taken effect. The app turns stale, and a review is due again.
  record_action_outcome(ledger, "/usr/bin/a", "executeLiteralUnit", false);
  EXPECT_TRUE(ledger.activity);
  EXPECT_FALSE(ledger.review_delivered);
  EXPECT_TRUE(ledger.stale_apps.contains("/usr/bin/a"));
  // Sequence 3 follows from the failed observation and the action request logged before it.
  // Comparing the whole event also rules out extra members.
  EXPECT_EQ(ledger.events.back(), (json{{"app", "/usr/bin/a"}, {"method", "executeLiteralUnit"}, {"sequence", 3},
                                        {"stage", "action"}, {"status", "outcome_unknown"}}));
  // Set again by hand, so that the next check can see the failed observation clear it.
  ledger.review_delivered = true;
  record_observation_failed(ledger, "/usr/bin/a");
  EXPECT_FALSE(ledger.review_delivered) << "a failed observation of a touched app re-arms the review";
  // A successful observation is what takes the app out of stale_apps.
  record_observation_succeeded(ledger, "/usr/bin/a");
  EXPECT_TRUE(ledger.stale_apps.empty());
  EXPECT_EQ(ledger.events.back()["status"], "observed");
}

}  // namespace
}  // namespace tarvo::cua_client
