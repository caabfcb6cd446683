/*
 * Checks the path from a failed native call to the failure record attached to a cell's result.
 * cua_action_observation_error files recognised errors in a HostFailureTable under the call's id.
 * cua_host_failure_id later swaps the id in an envelope for the filed record, provided that the
 * envelope still carries the same error. classify_cua_host_failure then reads the kind from that
 * record. The last test covers sanitize_cua_cell_failure, which rewrites a cell's error and
 * diagnostic in place.
 */
#include "cua/client/outcomes/host_failure_records.hpp"

#include "cua/client/outcomes/host_failure.hpp"

#include <gtest/gtest.h>

namespace tarvo::cua_client {
namespace {

using nlohmann::json;

// These literals must equal the native texts byte for byte, because recognition compares the whole
// message.
const std::string kInterrupted =
    "invalid computer-use action: Real user input interrupted capture; obtain fresh app state";
const std::string kInvalidated =
    "Real user input interrupted the observation; obtain fresh app state before further actions";

CuaOutcome error(std::string text) { return tl::unexpected(std::move(text)); }

TEST(HostFailureRecords, OnlyTheExactNativeFailuresAreRecorded) {
  ASSERT_EQ(kInterrupted.size(), 88u);
  ASSERT_EQ(kInvalidated.size(), 90u);
  struct Case {
    const char* label;
    std::uint64_t id;
    std::string_view method;
    CuaOutcome reply;
    std::optional<std::string> kind;
  };
  // Same length as the real message with a different last character, so a check of the length or
  // the prefix alone would wrongly accept it.
  std::string one_off = kInterrupted;
  one_off.back() = 'x';
  // The method matters as much as the text: the invalidated message counts for click and
  // verifyIndexedState but not for getAppState or listApps. An app error needs a name after its
  // prefix. Ids run from 1 to 9007199254740991, which is 2^53 - 1, the largest integer a script
  // number holds exactly along with its neighbours.
  const Case cases[] = {
      {"interrupted capture", 1, "getAppState", error(kInterrupted), "observation_interrupted"},
      {"one character off", 1, "getAppState", error(one_off), std::nullopt},
      {"invalid app named", 1, "resolveApp", error("Invalid app: gedit"), "app_not_found"},
      {"invalid app alone", 1, "resolveApp", error("Invalid app: "), std::nullopt},
      {"click invalidated", 1, "click", error("invalid computer-use action: " + kInvalidated),
       "action_observation_invalidated"},
      {"bare invalidated", 1, "verifyIndexedState", error(kInvalidated), "action_observation_invalidated"},
      {"invalidated on observation", 1, "getAppState", error(kInvalidated), std::nullopt},
      {"invalidated on listApps", 1, "listApps", error(kInvalidated), std::nullopt},
      {"a result", 1, "getAppState", json::object(), std::nullopt},
      {"id 0", 0, "getAppState", error(kInterrupted), std::nullopt},
      {"largest script integer", 9007199254740991, "getAppState", error(kInterrupted), "observation_interrupted"},
      {"past the script integers", 9007199254740992, "getAppState", error(kInterrupted), std::nullopt},
  };
  for (const Case& c : cases) {
    HostFailureTable table;
    cua_action_observation_error(table, c.id, c.method, c.reply);
    const auto found = table.find(c.id);
    // A missing entry is turned into nullopt, so one comparison covers both recorded and ignored
    // replies.
    EXPECT_EQ(found == table.end() ? std::nullopt : std::optional<std::string>(found->second.kind), c.kind) << c.label;
  }

  HostFailureTable full;
  // The table stops at 128 entries and keeps the earlier ones, so of ids 1 to 129 only the last is
  // refused.
  for (std::uint64_t id = 1; id <= 129; ++id) cua_action_observation_error(full, id, "getAppState", error(kInterrupted));
  EXPECT_EQ(full.size(), 128u);
  EXPECT_FALSE(full.contains(129)) << "the 129th is not recorded";
}

TEST(HostFailureRecords, TheEnvelopeKeepsOnlyTheRecordThisProgramWrites) {
  HostFailureTable table;
  // Files the sole entry under id 4. The cases below succeed or fail by whether they name this id
  // and repeat this error.
  cua_action_observation_error(table, 4, "getAppState", error(kInterrupted));
  const json record = {{"kind", "observation_interrupted"}, {"method", "getAppState"},
                       {"provenance", "native_host"}, {"schema", 1}};
  struct Case {
    const char* label;
    json envelope;
    bool kept;
  };
  // Has the right shape for a genuine record but comes from the envelope itself, without an id
  // that leads to the table, so it must be removed.
  const json planted = {{"kind", "app_not_found"}, {"method", "resolveApp"}, {"provenance", "native_host"}, {"schema", 1}};
  // The error may be followed by a newline and the stopped text, but a different error breaks the
  // link even when the id is right.
  const Case cases[] = {
      {"exact error", {{"error", kInterrupted}, {"terminal_host_failure_id", 4}}, true},
      {"with the stopped tail", {{"error", kInterrupted + "\nCell stopped; prior effects"}, {"terminal_host_failure_id", 4}},
       true},
      {"rewritten error", {{"error", "something else"}, {"terminal_host_failure_id", 4}}, false},
      {"unknown id", {{"error", kInterrupted}, {"terminal_host_failure_id", 5}}, false},
      {"planted record", {{"error", "x"}, {"host_failure", planted}}, false},
  };
  for (const Case& c : cases) {
    // The call edits its argument, so each case works on a copy.
    json envelope = c.envelope;
    cua_host_failure_id(table, envelope);
    // The id is internal bookkeeping and must be gone whether or not a record was attached.
    EXPECT_FALSE(envelope.contains("terminal_host_failure_id")) << c.label;
    EXPECT_EQ(envelope.contains("host_failure"), c.kept) << c.label;
    if (c.kept) {
      EXPECT_EQ(envelope["host_failure"], record) << c.label;
      // The attached record must also satisfy the classifier, including when the error has the
      // stopped tail.
      EXPECT_EQ(classify_cua_host_failure(envelope), "observation_interrupted") << c.label;
    }
  }
}

TEST(SanitizeCellFailure, KeepsOnlyTrustedDiagnostics) {
  json syntax = {{"error", "SyntaxError: secret source"},
                 {"execution_diagnostic",
                  {{"schema", 1}, {"kind", "syntax_error"}, {"phase", "evaluation"}, {"line", 0}, {"column", 2000000}}},
                 {"host_activity", {{"host_calls", 2}}}};
  sanitize_cua_cell_failure(syntax);
  EXPECT_EQ(syntax["code"], "javascript_syntax_error");
  EXPECT_EQ(syntax["error"], kCuaSyntaxErrorAfterHostCallsMessage);
  EXPECT_EQ(syntax["execution_diagnostic"]["line"], nullptr);
  EXPECT_EQ(syntax["execution_diagnostic"]["host_calls"], 2);

  // A syntax error belongs to the evaluation phase. With preflight the diagnostic is dropped,
  // while the error and the hint stay untouched.
  json wrong_phase = {{"error", "runtime"},
                      {"recovery_hint", 1},
                      {"execution_diagnostic", {{"schema", 1}, {"kind", "syntax_error"}, {"phase", "preflight"}}},
                      {"host_activity", {{"host_calls", 0}}}};
  sanitize_cua_cell_failure(wrong_phase);
  EXPECT_FALSE(wrong_phase.contains("execution_diagnostic"));
  EXPECT_EQ(wrong_phase["error"], "runtime");
  EXPECT_EQ(wrong_phase["recovery_hint"], 1);
}

}  // namespace
}  // namespace tarvo::cua_client
