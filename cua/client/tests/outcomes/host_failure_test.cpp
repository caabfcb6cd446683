// The facts a failed computer-use cell may be trusted for: a host failure is
// recognised only in the program's own exact record, the kernel's
// diagnostic only in its two fixed shapes with the program's host-call
// count, and "no effect" only when every count is an integer zero.

#include "cua/client/outcomes/host_failure.hpp"

#include <gtest/gtest.h>

namespace tarvo::cua_client {
namespace {

using nlohmann::json;

// The string error beside the record is required too: classification yields nothing if it is
// absent or of another type.
json host_failure_output(json failure) { return {{"error", "host call failed"}, {"host_failure", std::move(failure)}}; }

// Builds the four members that a record must have, with no others allowed. The cases below spoil
// one of them at a time.
json native(std::string kind, std::string method) {
  return {{"schema", 1}, {"provenance", "native_host"}, {"kind", std::move(kind)}, {"method", std::move(method)}};
}

TEST(CuaHostFailure, ClassifiesOnlyTheExactNativeRecord) {
  // An additional member is enough to refuse the record, so adding a field to the native record
  // means changing the classifier as well.
  json fifth_member = native("app_not_found", "resolveApp");
  fifth_member["detail"] = "x";
  json schema_two = native("app_not_found", "resolveApp");
  schema_two["schema"] = 2;
  // nlohmann's json compares 1 and 1.0 as equal, so the classifier has to check that the schema is
  // an integer and not just compare values.
  json schema_float = native("app_not_found", "resolveApp");
  schema_float["schema"] = 1.0;
  json other_provenance = native("app_not_found", "resolveApp");
  other_provenance["provenance"] = "kernel";
  // The record inside is valid here, so the refusal comes from the type of error alone.
  json error_object = host_failure_output(native("app_not_found", "resolveApp"));
  error_object["error"] = json::object();

  struct Case {
    const char* label;
    json output;
    std::optional<std::string> expected;
  };
  // Each kind is tied to its methods: app_not_found to resolveApp, observation_interrupted to
  // getAppState, and action_observation_invalidated to actions such as click and
  // performSecondaryAction. A known kind with a known method still gives nullopt when the two do
  // not belong together, as with app_not_found from getAppState. Method names are case-sensitive.
  const Case cases[] = {
      {"app lookup", host_failure_output(native("app_not_found", "resolveApp")), "app_not_found"},
      {"capture", host_failure_output(native("observation_interrupted", "getAppState")), "observation_interrupted"},
      {"click", host_failure_output(native("action_observation_invalidated", "click")),
       "action_observation_invalidated"},
      {"secondary action", host_failure_output(native("action_observation_invalidated", "performSecondaryAction")),
       "action_observation_invalidated"},
      {"unlisted action method", host_failure_output(native("action_observation_invalidated", "cancelLiteralUnit")),
       std::nullopt},
      {"capture method for an action", host_failure_output(native("action_observation_invalidated", "getAppState")),
       std::nullopt},
      {"other capture method", host_failure_output(native("observation_interrupted", "expectAppState")), std::nullopt},
      {"app lookup by another method", host_failure_output(native("app_not_found", "getAppState")), std::nullopt},
      {"method in other case", host_failure_output(native("app_not_found", "ResolveApp")), std::nullopt},
      {"fifth member", host_failure_output(fifth_member), std::nullopt},
      {"schema 2", host_failure_output(schema_two), std::nullopt},
      {"schema 1.0", host_failure_output(schema_float), std::nullopt},
      {"other provenance", host_failure_output(other_provenance), std::nullopt},
      {"error not a string", error_object, std::nullopt},
      {"no error", json{{"host_failure", native("app_not_found", "resolveApp")}}, std::nullopt},
      {"not an object", json::array({1}), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_cua_host_failure(c.output), c.expected) << c.label;
}

// Puts the kernel's diagnostic next to the program's own host_activity, so that a case can make
// the two disagree.
json cell(json diagnostic, json activity) {
  return {{"error", "kernel text"},
          {"execution_diagnostic", std::move(diagnostic)},
          {"host_activity", std::move(activity)}};
}

// The host_calls of 0 is the kernel's claim and must not decide anything; the count in
// host_activity does. line and column are json so that a case can pass 2.0 or "4".
json diagnostic(std::string kind, std::string phase, json line = 3, json column = 7) {
  return {{"schema", 1},
          {"kind", std::move(kind)},
          {"phase", std::move(phase)},
          {"line", std::move(line)},
          {"column", std::move(column)},
          {"host_calls", 0}};
}

TEST(CuaHostFailure, DiagnosticIsRebuiltFromTrustedCounts) {
  // Only the schema differs from a diagnostic that is accepted, so the nullopt expected for it can
  // have no other cause.
  json schema_two = diagnostic("syntax_error", "evaluation");
  schema_two["schema"] = 2;
  struct Case {
    const char* label;
    json output;
    std::optional<json> expected;
  };
  const Case cases[] = {
      {"syntax error, positions kept", cell(diagnostic("syntax_error", "evaluation"), {{"host_calls", 2}}),
       json{{"schema", 1},
            {"kind", "syntax_error"},
            {"phase", "evaluation"},
            {"line", 3},
            {"column", 7},
            {"host_calls", 2}}},
      {"positions out of range become null",
       cell(diagnostic("syntax_error", "evaluation", 0, 2000000), {{"host_calls", 0}}),
       json{{"schema", 1},
            {"kind", "syntax_error"},
            {"phase", "evaluation"},
            {"line", nullptr},
            {"column", nullptr},
            {"host_calls", 0}}},
      {"positions of the wrong type become null",
       cell(diagnostic("syntax_error", "evaluation", 2.0, "4"), {{"host_calls", 0}}),
       json{{"schema", 1},
            {"kind", "syntax_error"},
            {"phase", "evaluation"},
            {"line", nullptr},
            {"column", nullptr},
            {"host_calls", 0}}},
      {"no code", cell(diagnostic("no_executable_code", "preflight"), {{"host_calls", 0}}),
       json{{"schema", 1},
            {"kind", "no_executable_code"},
            {"phase", "preflight"},
            {"line", 3},
            {"column", 7},
            {"host_calls", 0}}},
      {"no code with host calls", cell(diagnostic("no_executable_code", "preflight"), {{"host_calls", 3}}),
       std::nullopt},
      {"syntax error in preflight", cell(diagnostic("syntax_error", "preflight"), {{"host_calls", 0}}), std::nullopt},
      {"host calls missing", cell(diagnostic("syntax_error", "evaluation"), json::object()), std::nullopt},
      {"host calls negative", cell(diagnostic("syntax_error", "evaluation"), {{"host_calls", -1}}), std::nullopt},
      {"schema 2", cell(schema_two, {{"host_calls", 0}}), std::nullopt},
  };
  // Compares the whole object, so a member passed through from the kernel by accident would fail
  // the case.
  for (const Case& c : cases) EXPECT_EQ(cua_execution_diagnostic(c.output), c.expected) << c.label;
}

// A wrong true here would claim that nothing happened after input may have been sent, so every
// doubtful case must come out false.
TEST(CuaHostFailure, NoEffectNeedsEveryCountToBeAnIntegerZero) {
  const json no_code = diagnostic("no_executable_code", "preflight");
  struct Case {
    const char* label;
    json output;
    bool expected;
  };
  // All three counts are needed, and 0.0 fails although it equals 0 in value. Zero counts without
  // a diagnostic are not enough either. In the second case the diagnostic itself says 0 calls, but
  // host_activity says 2 and wins.
  const Case cases[] = {
      {"nothing attempted", cell(no_code, {{"host_calls", 0}, {"attempted_actions", 0}, {"attempted_inputs", 0}}),
       true},
      {"the kernel's own claim is not enough",
       cell(diagnostic("syntax_error", "evaluation"),
            {{"host_calls", 2}, {"attempted_actions", 0}, {"attempted_inputs", 0}}),
       false},
      {"an attempted input", cell(no_code, {{"host_calls", 0}, {"attempted_actions", 0}, {"attempted_inputs", 1}}),
       false},
      {"a fractional zero", cell(no_code, {{"host_calls", 0}, {"attempted_actions", 0.0}, {"attempted_inputs", 0}}),
       false},
      {"counts missing", cell(no_code, {{"host_calls", 0}}), false},
      {"no diagnostic", json{{"host_activity", {{"host_calls", 0}, {"attempted_actions", 0}, {"attempted_inputs", 0}}}},
       false},
  };
  for (const Case& c : cases) EXPECT_EQ(cua_failure_had_no_effect(c.output), c.expected) << c.label;
}

// The function sees just the diagnostic and not the cell, so its host_calls must already be the
// program's count, as cua_execution_diagnostic leaves it.
TEST(CuaHostFailure, FailureMessageWarnsOnlyAfterHostCalls) {
  struct Case {
    const char* label;
    json diagnostic;
    std::string_view expected;
  };
  // The string "2" is not read as a number: it gives the plain syntax error message, without the
  // warning and without throwing.
  const Case cases[] = {
      {"no code", {{"kind", "no_executable_code"}, {"host_calls", 0}}, kCuaNoExecutableCodeMessage},
      {"syntax error after host calls", {{"kind", "syntax_error"}, {"host_calls", 2}},
       kCuaSyntaxErrorAfterHostCallsMessage},
      {"syntax error before any host call", {{"kind", "syntax_error"}, {"host_calls", 0}}, kCuaSyntaxErrorMessage},
      {"host calls not an integer", {{"kind", "syntax_error"}, {"host_calls", "2"}}, kCuaSyntaxErrorMessage},
  };
  for (const Case& c : cases) EXPECT_EQ(cua_failure_message(c.diagnostic), c.expected) << c.label;
}

}  // namespace
}  // namespace tarvo::cua_client
