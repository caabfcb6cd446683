// The memory extraction request against the stand-in backend: what is sent
// (body, budgets, model, idempotency key), how answers are read, and what the
// journal of paid requests is left holding.

#include "assistant/learning/memory_extract.hpp"

#include "account/journal/tests/journal_stand_in.hpp"
#include "assistant/learning/memory_schema.hpp"
#include "common/config_env.hpp"
#include "common/json/json_writer.hpp"
#include "common/text/unicode.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tarvo::assistant {
namespace {

using tarvo::testing::Answer;

constexpr std::string_view kTeaCandidate =
    R"({"topic_key":"diet.drink","kind":"preference","scope":"global","statement":"The user prefers tea",)"
    R"("source_quote":"I always prefer tea","entities":[],"confidence":0.9,"supersedes":[],"operation":"upsert",)"
    R"("valid_until":null})";

// A completed Responses answer whose output text is `text`, after an item the
// reader passes over.
std::string response_with(std::string_view text, std::string_view status = "completed") {
  // The reasoning item comes first, so a reader that took the first output item would find no
  // text. In nlohmann's brace syntax a list of string-led pairs becomes an object; the extra pair
  // of braces around the output_text object is what makes "content" an array holding one object.
  return common::write_json(nlohmann::json{
      {"id", "resp_1"},
      {"status", status},
      {"output",
       {{{"type", "reasoning"}, {"summary", nlohmann::json::array()}},
        {{"type", "message"}, {"content", {{{"type", "output_text"}, {"text", text}}}}}}},
  });
}

// Appends whole pieces rather than single bytes, so a two-byte character repeated 1000 times gives
// 2000 bytes of valid UTF-8. The std::string(count, char) constructor could not do that.
std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t index = 0; index < times; ++index) out += piece;
  return out;
}

// Builds the text the model would output; the doubled braces are fmt's escape for literal ones. A
// count of 0 gives {"facts":[]}, and a higher count repeats the same candidate, separated by
// commas.
std::string facts_of(std::size_t count) {
  std::vector<std::string> facts;
  for (std::size_t index = 0; index < count; ++index) facts.emplace_back(kTeaCandidate);
  return fmt::format(R"({{"facts":[{}]}})", fmt::join(facts, ","));
}

// Reduces the outcome of an extraction to one string and the journal to one number, so that a
// table of cases can hold successes and failures side by side. The backend, session and journal
// path come from the base fixture.
class MemoryExtractTest : public account::JournalStandInTest {
 protected:
  // A failure yields the error text unchanged, a success only the number of candidates. An
  // expected string therefore settles both whether the call succeeded and with what.
  std::string extract(std::string_view message, std::span<const KnownFact> known = {}) {
    auto result = memory_extract(message, known);
    if (!result) return result.error();
    return fmt::format("{} candidates", result->size());
  }

  // Opens a fresh connection for each count, so it reads what was stored rather than any state of
  // the extraction. A gtest ASSERT cannot be used in a function that returns a value, so a failed
  // open is recorded with EXPECT and answered with -1, which no expected count equals.
  std::int64_t journal_rows() {
    auto connection = account::open_request_journal(journal_path_);
    EXPECT_TRUE(connection) << connection.error();
    return connection ? account::journal_testing::row_count(*connection) : -1;
  }
};

TEST_F(MemoryExtractTest, BodyCarriesTheModelInstructionsSchemaAndBudgetedObservations) {
  common::ConfigEnv::instance().set("TARVO_MEMORY_MODEL", "");
  common::ConfigEnv::instance().set("TARVO_CHAT_MODEL", "chat-model");
  backend().queue_answer("POST", "/responses", {.body = response_with(facts_of(1))});

  // Longer than the 100 characters a preference may keep and shorter than the 400 of a fact. The
  // same text must therefore arrive cut under pref:diet and whole under project.tarvo.language.
  const std::string long_statement(150, 's');
  // The order matters: the oversized key stands before pref:x, so pref:x is sent only if the
  // selection passes over an item that does not fit instead of stopping there.
  const std::vector<KnownFact> known = {
      {"pref:diet", long_statement, "global", "preference"},
      {"pref:" + std::string(6300, 'k'), "v", "global", "preference"},  // over what is left
      {"pref:x", "tea", "global", "preference"},
      {"project.tarvo.language", long_statement, "topic", "fact"},
  };
  // The fenced block after the first line must not be sent: the eligible_source expected below
  // ends at "tea", without the fence or the line break before it.
  ASSERT_EQ(extract("I always prefer tea\n```\ncode\n```", known), "1 candidates");

  const auto sent = backend().requests("POST", "/responses");
  // Asserted, not just expected, because the lines below index the first request.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].signature_rejection, std::nullopt);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer " + session_.token);
  EXPECT_FALSE(sent[0].header("idempotency-key").value_or("").empty());
  // Members in byte order, compact.
  EXPECT_TRUE(sent[0].body.starts_with(R"({"input":[{"content":)")) << sent[0].body.substr(0, 40);
  const auto body = nlohmann::json::parse(sent[0].body);
  // nlohmann's default object keeps its keys sorted, so this list shows which members exist, with
  // none extra, but not the order they were sent in. The check on the start of the raw body covers
  // the order.
  std::vector<std::string> members;
  for (const auto& [name, value] : body.items()) members.push_back(name);
  EXPECT_EQ(members,
            (std::vector<std::string>{"input", "instructions", "max_output_tokens", "model", "store", "text"}));
  EXPECT_EQ(body["model"], "");
  EXPECT_EQ(body["store"], false);
  EXPECT_EQ(body["max_output_tokens"], 2500);
  EXPECT_EQ(body["instructions"].get<std::string>(), kMemoryExtractionInstructions);
  EXPECT_EQ(body["text"]["format"]["name"], "PersonalMemory");
  EXPECT_EQ(body["text"]["format"]["strict"], true);
  EXPECT_EQ(body["text"]["format"]["type"], "json_schema");
  EXPECT_EQ(body["text"]["format"]["schema"], memory_extraction_schema());
  ASSERT_EQ(body["input"].size(), 1u);
  EXPECT_EQ(body["input"][0]["role"], "user");
  // The content is itself JSON carried inside a string. It is compared as text, which fixes its
  // member order and spacing as well as its values. Observations keep the order of the known
  // facts, and those skipped leave no trace.
  EXPECT_EQ(body["input"][0]["content"].get<std::string>(),
            fmt::format(R"({{"eligible_source":"I always prefer tea","existing_observations":[)"
                        R"({{"kind":"preference","scope":"global","statement":"{}","topic_key":"pref:diet"}},)"
                        R"({{"kind":"preference","scope":"global","statement":"tea","topic_key":"pref:x"}},)"
                        R"({{"kind":"fact","scope":"topic","statement":"{}","topic_key":"project.tarvo.language"}}]}})",
                        std::string(100, 's'), long_statement));
  // The answer was read: nothing is left to recover.
  EXPECT_EQ(journal_rows(), 0);
}

// TARVO_MEMORY_MODEL wins over TARVO_CHAT_MODEL, which wins over TARVO_LLM_MODEL; the built-in
// default is used when none is set. The value is passed on untrimmed, as " chat " shows.
TEST_F(MemoryExtractTest, ModelFallsBackThroughTheVariablesToTheDefault) {
  struct Case {
    std::map<std::string, std::string> variables;
    std::string model;
  };
  const std::vector<Case> cases = {
      {{}, "rvz-5.4-mini-2026-03-17"},
      {{{"TARVO_LLM_MODEL", "llm"}}, "llm"},
      {{{"TARVO_LLM_MODEL", "llm"}, {"TARVO_CHAT_MODEL", " chat "}}, " chat "},
      {{{"TARVO_CHAT_MODEL", "chat"}, {"TARVO_MEMORY_MODEL", "memory"}}, "memory"},
  };
  int message = 0;
  for (const Case& c : cases) {
    // The configuration is one shared instance. The first case expects the default, so it holds
    // only if no model variable set by an earlier test is still there.
    common::ConfigEnv::instance().reset_for_tests(c.variables);
    // Forgets the previous case's request, so that exactly one is expected each time and the first
    // in the list belongs to this case.
    backend().clear_requests();
    backend().queue_answer("POST", "/responses", {.body = response_with(facts_of(0))});
    // The counter makes each message differ, so no case repeats a request made by an earlier one.
    ASSERT_EQ(extract(fmt::format("I always prefer tea {}", ++message)), "0 candidates");
    const auto sent = backend().requests("POST", "/responses");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(sent[0].body)["model"], c.model);
  }
}

TEST_F(MemoryExtractTest, AnswersAreReadStrictlyAndNeverAskedForTwice) {
  struct Case {
    std::string name;
    Answer answer;
    std::string result;
    // Rows still in the journal after the call: 0 once the answer was read into candidates, 1 for
    // each failure in this table, including the refusals with an HTTP status.
    std::int64_t rows_left;
  };
  // Nine identical candidates give eight, so the surplus is dropped without an error and equal
  // ones are not merged. White space around the JSON is accepted, other text after it is not. The
  // two bodies of spaces bracket the size limit: 65,536 bytes are still parsed and fail as JSON,
  // while one byte more fails on the budget.
  const std::vector<Case> cases = {
      {"nine candidates", {.body = response_with(facts_of(9))}, "8 candidates", 0},
      {"white space around", {.body = response_with("\n " + facts_of(1) + " \n")}, "1 candidates", 0},
      {"text after the JSON", {.body = response_with(facts_of(1) + " Done.")}, "invalid memory extraction", 1},
      {"incomplete", {.body = response_with(facts_of(1), "incomplete")}, "memory response incomplete", 1},
      {"not JSON", {.body = "<html>"}, "invalid response JSON", 1},
      {"body of 65,536 bytes is read", {.body = std::string(65'536, ' ')}, "invalid response JSON", 1},
      {"body of 65,537 bytes", {.body = std::string(65'537, ' ')}, "memory response exceeds budget", 1},
      {"401", {.status = 401, .body = "{}"}, "billing_predispatch_rejected HTTP 401", 1},
      {"409", {.status = 409, .body = "{}"}, "billing_recovery_required HTTP 409", 1},
  };
  int message = 0;
  for (const Case& c : cases) {
    backend().clear_requests();
    backend().queue_answer("POST", "/responses", c.answer);
    EXPECT_EQ(extract(fmt::format("I always prefer tea, case {}", ++message)), c.result) << c.name;
    // Holds for the failures too: a bad status or an unreadable answer must not lead to a second
    // request.
    EXPECT_EQ(backend().count("POST", "/responses"), 1u) << c.name;
    EXPECT_EQ(journal_rows(), c.rows_left) << c.name;
    // Empties the journal, because the rows of failed cases would add up: "incomplete" follows
    // "text after the JSON", which leaves one row, and would then count 2 instead of 1.
    auto connection = account::open_request_journal(journal_path_);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->execute("DELETE FROM automatic_requests"));
  }
}

// The refusal has the same prefix as the 401 case, but tells the user what to do in place of an
// HTTP status, since no request reached the backend.
TEST_F(MemoryExtractTest, WithoutAVerifiedSessionNothingIsReservedOrSent) {
  ASSERT_TRUE(account::set_account_session(std::nullopt));
  EXPECT_EQ(extract("I always prefer tea"),
            "billing_predispatch_rejected: Sign in and verify your Tarvo email in Settings");
  EXPECT_EQ(backend().count("POST", "/responses"), 0u);
}

// An item is charged the bytes of its key, the bytes of its statement after the cut, and 80 more.
// One that costs more than its own budget has left is passed over without a charge, so both
// remainders stay as the first accepted items left them.
TEST(BudgetedObservations, EachBudgetIsSpentOnlyByItsOwnKind) {
  ObservationBudgets budgets{.preferences = 200, .facts = 100};
  const std::vector<KnownFact> known = {
      {"pref:a", std::string(150, 'p'), "global", "preference"},  // 6 + 100 + 80
      {"fact", "f", "topic", "fact"},                             // 4 + 1 + 80
      {"pref:b", "x", "global", "preference"},                    // 87: over the 14 left
      {"pref:", "", "global", "preference"},                      // 85
      {"fact", "g", "topic", "fact"},                             // 85: over the 15 left
  };
  // The cursor and the budgets are passed by reference and changed by each call. They must live
  // outside the loop, or each call would start again from the first item with full budgets.
  std::size_t next = 0;
  std::vector<std::string> offered;
  while (auto item = next_budgeted_observation(known, next, budgets)) {
    offered.push_back(item->topic_key + ":" + std::to_string(item->statement.size()));
  }
  EXPECT_EQ(offered, (std::vector<std::string>{"pref:a:100", "fact:1"}));
  EXPECT_EQ(budgets.preferences, 14u);
  EXPECT_EQ(budgets.facts, 15u);
}

TEST(BudgetedObservations, ClassesCutsChargesAndSkips) {
  struct Case {
    std::string name;
    std::vector<KnownFact> known;
    ObservationBudgets budgets;
    // "key:characters:bytes" of each item offered, in order.
    std::vector<std::string> offered;
    ObservationBudgets left;
  };
  // Gives every item the kind "fact", even those keyed "pref:". The cases thus show that the key's
  // prefix, not the kind, decides which budget and which cut apply.
  const auto fact = [](std::string key, std::string statement) {
    return KnownFact{std::move(key), std::move(statement), "global", "fact"};
  };
  const std::string e1000 = repeated("\u00e9", 1000);  // two bytes each
  // An item may use up its budget exactly: "pref:" costs 5 + 100 + 80 = 185 of 185. Cuts count
  // characters but charges count bytes, so pref:k costs 6 + 200 + 80 = 286 and leaves 714. Of 600,
  // fact "a" takes 481 and leaves 119; "b" would need 481 again and is skipped; "c" takes 86 and
  // leaves 33.
  const std::vector<Case> cases = {
      {"exactly \"pref:\" is a preference",
       {fact("pref:", std::string(150, 'p'))}, {.preferences = 185, .facts = 0}, {"pref::100:100"}, {0, 0}},
      {"\"pref\" without the colon is a fact",
       {fact("pref", std::string(150, 'p'))}, {.preferences = 1000, .facts = 1000}, {"pref:150:150"}, {1000, 766}},
      {"\"Pref:\" is a fact",
       {fact("Pref:x", std::string(150, 'p'))}, {.preferences = 1000, .facts = 1000}, {"Pref:x:150:150"}, {1000, 764}},
      {"a preference is cut at 100 characters, not bytes",
       {fact("pref:k", e1000)}, {.preferences = 1000, .facts = 0}, {"pref:k:100:200"}, {714, 0}},
      {"a fact is cut at 400 characters even with budget to spare",
       {fact("topic", e1000)}, {.preferences = 0, .facts = 10'000}, {"topic:400:800"}, {0, 9'115}},
      {"a large fact that no longer fits is skipped, a short one after it still fits",
       {fact("a", std::string(400, 'x')), fact("b", std::string(400, 'x')), fact("c", "short")},
       {.preferences = 0, .facts = 600}, {"a:400:400", "c:5:5"}, {0, 33}},
      {"an exhausted preference budget leaves facts selectable",
       {fact("pref:a", "tea"), fact("f", "x"), fact("pref:b", "milk")},
       {.preferences = 0, .facts = 82}, {"f:1:1"}, {0, 0}},
      {"an exhausted fact budget leaves preferences selectable",
       {fact("f", "x"), fact("pref:a", "tea")}, {.preferences = 89, .facts = 0}, {"pref:a:3:3"}, {0, 0}},
  };
  for (const Case& c : cases) {
    ObservationBudgets budgets = c.budgets;
    std::size_t next = 0;
    std::vector<std::string> offered;
    while (auto item = next_budgeted_observation(c.known, next, budgets)) {
      // Both lengths are needed: for the two-byte text, 100 characters with 200 bytes shows a cut
      // by characters that splits none of them.
      offered.push_back(fmt::format("{}:{}:{}", item->topic_key, common::scalar_count(item->statement),
                                    item->statement.size()));
    }
    EXPECT_EQ(offered, c.offered) << c.name;
    EXPECT_EQ(budgets.preferences, c.left.preferences) << c.name;
    EXPECT_EQ(budgets.facts, c.left.facts) << c.name;
    // The cursor ends behind the last item even when that one was skipped, so the whole list was
    // looked at.
    EXPECT_EQ(next, c.known.size()) << c.name;
  }
}

}  // namespace
}  // namespace tarvo::assistant
