/*
 * Checks how an expected control state is judged against an observation and how the outcomes are
 * kept in an ExecutionLedger. evaluate_expectation takes a selector, expected fields and an
 * observation and returns a record. The record's check_id is a hash of what was asked, so a later
 * check of the same thing can be matched to an earlier failure. record_verification uses that
 * identity to store, replace or clear unresolved failures, and it also logs an event. Both the
 * event list and the unresolved set stop at 32 entries, while total_events keeps counting.
 */
#include "cua/client/outcomes/execution_ledger.hpp"

#include "common/crypto/siphash.hpp"
#include "common/json/json_writer.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tarvo::cua_client {
namespace {

using nlohmann::json;

// Adds valueSupported as true unless the members already carry it, so a case can still set its
// own. The argument is taken by value and the caller's object stays as it was.
json control(json members) {
  members["valueSupported"] = members.value("valueSupported", true);
  return members;
}

// complete and scope are json rather than bool and string, so a case can pass a value of the wrong
// type, such as the string "true". The revision 7 is what the loop below expects back in the
// record.
json observation(json controls, json complete = true, json scope = "observed_window") {
  return json{{"controls", std::move(controls)}, {"controls_complete", std::move(complete)},
              {"controls_scope", std::move(scope)}, {"revision", 7}};
}

// The first rule that fails names the reason: session, completeness, scope, a unique match, a
// possibly cut name, value support, then the comparison itself.
TEST(ExpectationVerification, DecidesEachReasonInItsOrder) {
  const json ok = {{"name", "OK"}, {"role", "button"}, {"enabled", true}, {"value", "5"}};
  const std::string long_name(400, 'n');
  struct Case {
    const char* label;
    json selector;
    json expected;
    json observed;
    bool service = true;
    std::string reason;
    std::size_t match_count;
  };
  // The match count is filled in even where an earlier rule decides: the string "true" gives
  // observation_incomplete with a count of 1. Without a service the count is 0, although the
  // observation holds a matching control. A name of 400 characters may have been cut and cannot
  // pass, while 399 characters match, and 400 characters in a role do no harm. An empty value
  // matches only if the control says that values are supported, since otherwise empty could mean
  // unreadable.
  const Case cases[] = {
      {"no service client", {{"name", "OK"}}, {{"value", "5"}}, observation({ok}), false, "native_session_closed", 0},
      {"completeness as a string", {{"name", "OK"}}, {{"value", "5"}}, observation({ok}, "true"), true,
       "observation_incomplete", 1},
      {"unknown scope", {{"name", "OK"}}, {{"value", "5"}}, observation({ok}, true, "desktop"), true,
       "observation_scope_unknown", 1},
      {"two matches", {{"role", "button"}}, {{"value", "5"}}, observation({ok, ok}), true, "selector_not_unique", 2},
      {"no match", {{"name", "Cancel"}}, {{"value", "5"}}, observation({ok}), true, "selector_not_unique", 0},
      {"400-character name", {{"role", "button"}}, {{"name", long_name}},
       observation({json{{"name", long_name}, {"role", "button"}}}), true, "observation_may_be_truncated", 1},
      {"399-character name", {{"role", "button"}}, {{"name", long_name.substr(1)}},
       observation({json{{"name", long_name.substr(1)}, {"role", "button"}}}), true, "matched", 1},
      {"long role does not count", {{"role", long_name}}, {{"enabled", true}},
       observation({json{{"role", long_name}, {"enabled", true}}}), true, "matched", 1},
      {"empty value supported", {{"name", "Field"}}, {{"value", ""}},
       observation({control({{"name", "Field"}, {"value", ""}})}), true, "matched", 1},
      {"empty value unsupported", {{"name", "Field"}}, {{"value", ""}},
       observation({json{{"name", "Field"}, {"value", ""}}}), true, "value_unavailable", 1},
      {"enabled false matches", {{"name", "Field"}}, {{"enabled", false}},
       observation({json{{"name", "Field"}, {"enabled", false}}}), true, "matched", 1},
      {"enabled against no member", {{"name", "Field"}}, {{"enabled", false}},
       observation({json{{"name", "Field"}}}), true, "value_mismatch", 1},
      {"different value", {{"name", "OK"}}, {{"value", "6"}}, observation({control(ok)}), true, "value_mismatch", 1},
      {"value without valueSupported", {{"name", "OK"}}, {{"value", "6"}}, observation({ok}), true, "value_unavailable", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const json record = evaluate_expectation({c.selector, c.expected}, c.observed, c.service);
    EXPECT_EQ(record["reason"], c.reason);
    EXPECT_EQ(record["status"], c.reason == "matched" ? "passed" : "failed");
    EXPECT_EQ(record["match_count"], c.match_count);
    // Stays false on a pass too, because the comparison covers normalized fields and not raw text.
    EXPECT_EQ(record["raw_text_verified"], false);
    EXPECT_EQ(record["verification_scope"], "normalized_observed_control_fields");
    // Hashing the finished record gives the id stored in it, so the outcome fields and check_id
    // itself must stay out of the hash.
    EXPECT_EQ(record["check_id"], check_id(record));
    // Without a service nothing is taken over from the observation, although it offers a known
    // scope, completeness true and revision 7.
    if (!c.service) {
      EXPECT_EQ(record["controls_scope"], nullptr);
      EXPECT_EQ(record["controls_complete"], false);
      EXPECT_EQ(record["observation_revision"], nullptr);
    } else {
      EXPECT_EQ(record["observation_revision"], 7);
    }
  }
}

TEST(ExpectationVerification, CheckIdHashesTheThreeValuesWhateverTheirMemberOrder) {
  // The two texts differ only in member order. nlohmann's json keeps object keys sorted, so both
  // serialize alike.
  const json a = json::parse(R"({"selector":{"role":"button","name":"OK"},"expected":{"value":"1","enabled":true}})");
  const json b = json::parse(R"({"expected":{"enabled":true,"value":"1"},"selector":{"name":"OK","role":"button"}})");
  EXPECT_EQ(check_id(a), check_id(b));
  // The hashed text is a compact array of the selector, a middle slot that is null here, and the
  // expected fields, closed by one 0xff byte. Changing the spacing, the order or the last byte
  // changes every id.
  const std::string text = R"([{"name":"OK","role":"button"},null,{"enabled":true,"value":"1"}])" + std::string("\xff");
  // The zero padding keeps the id at 16 digits for small hashes: 0x1a would give 000000000000001a.
  EXPECT_EQ(check_id(a), fmt::format("{:016x}", common::siphash13(0, 0, text)));
  EXPECT_EQ(check_id(a).size(), 16u);
  const json verification = evaluate_expectation({a["selector"], a["expected"]}, observation(json::array()), true);
  EXPECT_EQ(check_record(verification)["check_id"], verification["check_id"]);
  EXPECT_EQ(check_record(json::object())["raw_native_fields_exact"], nullptr);
}

TEST(ExecutionLedger, KeepsTheNewest32EventsWithRisingSequences) {
  ExecutionLedger ledger;
  // Sequences start at 1, so 33 appends number the events 1 to 33. The 33rd pushes out number 1,
  // which leaves 2 at the front.
  for (int i = 0; i < 33; ++i) append_ledger_event(ledger, {{"app", "/usr/bin/a"}, {"stage", "action"}});
  ASSERT_EQ(ledger.events.size(), 32u);
  EXPECT_EQ(ledger.events.front()["sequence"], 2);
  EXPECT_EQ(ledger.events.back()["sequence"], 33);
  EXPECT_EQ(ledger.total_events, 33u);
  const json evidence = execution_evidence(ledger);
  EXPECT_EQ(evidence["total_events"], 33);
  EXPECT_EQ(evidence["execution_ledger"].size(), 32u);
}

TEST(ExecutionLedger, UnresolvedExpectationsAreBoundedAndResolvedOnlyByTheirOwnKey) {
  ExecutionLedger ledger;
  // The number goes into the selector's name, which gives every n a key of its own while the
  // expected fields stay the same.
  const auto failed = [](int n) {
    return json{{"status", "failed"}, {"reason", "value_mismatch"}, {"selector", {{"name", std::to_string(n)}}},
                {"expected", {{"value", "x"}}}};
  };
  for (int n = 0; n < 32; ++n) record_verification(ledger, "/usr/bin/a", failed(n));
  EXPECT_EQ(ledger.unresolved.size(), 32u);
  EXPECT_FALSE(ledger.verification_overflow);
  EXPECT_TRUE(ledger.activity);

  record_verification(ledger, "/usr/bin/a", failed(32));
  EXPECT_TRUE(ledger.verification_overflow) << "a 33rd new key is not stored";
  EXPECT_EQ(ledger.unresolved.size(), 32u);

  // Same selector and expected fields as failed(3), so the key is already present and the entry is
  // replaced even though the set is full.
  json replaced = failed(3);
  replaced["reason"] = "observation_incomplete";
  record_verification(ledger, "/usr/bin/a", replaced);
  EXPECT_EQ(ledger.unresolved.size(), 32u);

  // A pass removes the failure stored under the same key, taking 32 entries to 31.
  json passed = failed(3);
  passed["status"] = "passed";
  record_verification(ledger, "/usr/bin/a", passed);
  EXPECT_EQ(ledger.unresolved.size(), 31u);

  // An indexed native check on the same expected values has its own key.
  const json native = {{"status", "passed"}, {"reason", "matched"}, {"verification_scope", "native_target_fields_exact"},
                       {"verification_target_key", "k"}, {"expected", {{"value", "x"}}}};
  record_verification(ledger, "/usr/bin/a", native);
  EXPECT_EQ(ledger.unresolved.size(), 31u);
  // All calls log an event, including the one whose key was not stored: 32 + 1 + 1 + 1 + 1 = 36.
  EXPECT_EQ(ledger.total_events, 36u);
  EXPECT_EQ(ledger.events.back()["check"]["verification_scope"], "native_target_fields_exact");
  EXPECT_EQ(ledger.events.back()["stage"], "expectation");
}

}  // namespace
}  // namespace tarvo::cua_client
