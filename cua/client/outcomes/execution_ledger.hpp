#pragma once

// What one chat turn's computer use did and proved: expectations decided
// against fresh observations, every verification reduced to a check record
// with an identifier stable across processes, and the bounded list of host
// execution events that the completion review shows the model.
//
//   auto verification = evaluate_expectation(expectation, observation, client_present);
//   record_verification(context.ledger, canonical_path, verification);

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>

namespace tarvo::cua_client {

inline constexpr std::size_t kLedgerEventLimit = 32;
inline constexpr std::size_t kUnresolvedExpectationLimit = 32;

// A selector (1 to 3 of automationId, name, role) and the expected values
// (1 to 3 of name, value, enabled), as the request handling checked them.
struct Expectation {
  nlohmann::json selector;
  nlohmann::json expected;
};

struct ExecutionLedger {
  std::deque<nlohmann::json> events;
  std::uint64_t total_events = 0;
  // Applications that received input and were not observed successfully since.
  std::set<std::string> stale_apps;
  // Applications that received input or had a verification recorded.
  std::set<std::string> touched_apps;
  // Expectation key -> {"app", "check"} of a failed check not yet passed again.
  std::map<std::string, nlohmann::json> unresolved;
  bool activity = false;
  bool review_delivered = false;
  bool verification_overflow = false;
  std::uint8_t unverified_notice_count = 0;
};

// The 16 lower-case hexadecimal digits of SipHash-1-3 (zero key) over the
// compact JSON of [selector, verification_target_key, expected] and 0xFF.
std::string check_id(const nlohmann::json& record);

// The verification record of an expectation against a getAppState result;
// without a service client it fails as "native_session_closed" unread.
nlohmann::json evaluate_expectation(const Expectation& expectation, const nlohmann::json& observation,
                                    bool service_present);

// The normalised copy of any verification record written into the ledger.
nlohmann::json check_record(const nlohmann::json& record);

void record_verification(ExecutionLedger& ledger, const std::string& app, const nlohmann::json& record);

// Numbers the event (`sequence` from 1) and keeps the newest 32.
void append_ledger_event(ExecutionLedger& ledger, nlohmann::json event);

// {"execution_ledger", "total_events", "unresolved_expectations",
// "verification_overflow"} for the completion review.
nlohmann::json execution_evidence(const ExecutionLedger& ledger);

}  // namespace tarvo::cua_client
