// The query parser against the stand-in backend over TLS: the signed request
// it sends (model, body, idempotency key) and how every kind of answer is
// read into a plan or an error text.

#include "assistant/intent/query_parser.hpp"

#include "account/client_config.hpp"
#include "account/session.hpp"
#include "account/sign_in.hpp"
#include "account/tests/stand_in_fixture.hpp"
#include "common/config_env.hpp"
#include "common/json/json_writer.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace tarvo::assistant {
namespace {

using tarvo::testing::Answer;
using tarvo::testing::Cut;

constexpr std::string_view kInvoicePlan =
    R"({"intent":"find_file","refined_query":"invoices from Acme Corp","keyword_hints":["invoice","Acme"],)"
    R"("extension_any":["pdf"],"recency":null,"answer_style":"list","language":"en"})";

// A Responses answer whose output holds `items`.
std::string answer_with(nlohmann::json items) {
  return common::write_json(nlohmann::json{{"id", "resp_1"}, {"status", "completed"}, {"output", std::move(items)}});
}

nlohmann::json message_of(nlohmann::json parts) {
  return {{"type", "message"}, {"role", "assistant"}, {"content", std::move(parts)}};
}

nlohmann::json output_text(std::string_view text) { return {{"type", "output_text"}, {"text", text}}; }

std::string plan_answer(std::string_view plan_text) {
  return answer_with(nlohmann::json::array({message_of(nlohmann::json::array({output_text(plan_text)}))}));
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t index = 0; index < times; ++index) out += piece;
  return out;
}

class QueryParserTest : public account::StandInTest {
 protected:
  void SetUp() override {
    account::StandInTest::SetUp();
    // The account's model configuration, fetched at sign-in, stays current
    // for the whole test, so the model variable is what the test sets.
    const auto frozen = std::chrono::steady_clock::now();
    account::set_client_config_clock_for_tests([frozen] { return frozen; });
    const auto account = backend().account();
    ASSERT_TRUE(account::sign_in(account.email, account.password, std::nullopt));
    auto session = account::verified_session_client();
    ASSERT_TRUE(session) << session.error();
    token_ = session->token;
    common::ConfigEnv::instance().reset_for_tests({});
    backend().clear_requests();
  }

  void TearDown() override {
    account::set_client_config_clock_for_tests({});
    account::StandInTest::TearDown();
  }

  // The plan as the front end sees it, or the error text.
  static std::string parse(std::string_view question) {
    auto plan = run_query_parser(question);
    if (!plan) return plan.error();
    return "plan " + query_plan_json(*plan).dump();
  }

  std::string token_;
};

TEST_F(QueryParserTest, SendsOneSignedStrictSchemaRequestAndReadsThePlan) {
  backend().queue_answer("POST", "/responses", {.body = plan_answer(kInvoicePlan)});

  auto plan = run_query_parser("can you find my invoices from acme corp please");
  ASSERT_TRUE(plan) << plan.error();
  const QueryPlan expected{.intent = documents::QueryIntent::kFindFile,
                           .refined_query = "invoices from Acme Corp",
                           .keyword_hints = {"invoice", "Acme"},
                           .extension_any = {"pdf"},
                           .recency = std::nullopt,
                           .answer_style = documents::AnswerStyle::kList,
                           .language = "en"};
  EXPECT_EQ(*plan, expected);

  const auto sent = backend().requests("POST", "/responses");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/v1/responses");
  EXPECT_EQ(sent[0].signature_rejection, std::nullopt);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer " + token_);
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  EXPECT_EQ(sent[0].header("x-tarvo-purpose"), "general");
  EXPECT_EQ(sent[0].header("x-tarvo-model-protocol"), "roles-v1");
  const std::string key = sent[0].header("idempotency-key").value_or("");
  EXPECT_TRUE(std::regex_match(key, std::regex("tv-[0-9a-f]+-[0-9a-f]+-[0-9a-f]+"))) << key;

  const auto body = nlohmann::json::parse(sent[0].body);
  std::vector<std::string> members;
  for (const auto& [name, value] : body.items()) members.push_back(name);
  EXPECT_EQ(members, (std::vector<std::string>{"input", "instructions", "model", "text"}));
  EXPECT_EQ(body["model"], "rvz-5.4-mini");
  EXPECT_EQ(body["instructions"].get<std::string>().size(), 2252u);
  EXPECT_EQ(body["instructions"], kQueryParserInstructions);
  EXPECT_EQ(body["input"], nlohmann::json::parse(
                               R"([{"content":"can you find my invoices from acme corp please","role":"user"}])"));
  const nlohmann::json format = body["text"]["format"];
  EXPECT_EQ(body["text"].size(), 1u);
  EXPECT_EQ(format["type"], "json_schema");
  EXPECT_EQ(format["name"], "QueryPlan");
  EXPECT_EQ(format["strict"], true);
  const nlohmann::json schema = format["schema"];
  EXPECT_EQ(schema["type"], "object");
  EXPECT_EQ(schema["additionalProperties"], false);
  EXPECT_EQ(schema["required"], nlohmann::json::parse(R"(["intent","refined_query","keyword_hints",)"
                                                      R"("extension_any","recency","answer_style","language"])"));
  EXPECT_EQ(schema["properties"], nlohmann::json::parse(R"({
    "intent": {"type": "string", "enum": ["find_file", "list_category", "summarize", "count", "recall",
                                          "organize", "other"]},
    "refined_query": {"type": "string"},
    "keyword_hints": {"type": "array", "items": {"type": "string"}},
    "extension_any": {"type": "array", "items": {"type": "string"}},
    "recency": {"type": ["string", "null"], "enum": [null, "week", "month", "quarter", "year", "ancient", "any"]},
    "answer_style": {"type": "string", "enum": ["one_line", "list", "count", "summary"]},
    "language": {"type": "string"}
  })"));
}

TEST_F(QueryParserTest, ModelIsTheVariableVerbatimElseTheDefault) {
  struct Case {
    std::map<std::string, std::string> variables;
    std::string model;
  };
  const std::vector<Case> cases = {
      {{}, "rvz-5.4-mini"},
      {{{"TARVO_LLM_MODEL", "tarvo-response"}}, "tarvo-response"},
      {{{"TARVO_LLM_MODEL", ""}}, ""},
      {{{"TARVO_LLM_MODEL", " rvz-large "}}, " rvz-large "},
      // The other model variables belong to other callers.
      {{{"TARVO_CHAT_MODEL", "chat"}, {"TARVO_MEMORY_MODEL", "memory"}}, "rvz-5.4-mini"},
  };
  for (const Case& c : cases) {
    common::ConfigEnv::instance().reset_for_tests(c.variables);
    backend().clear_requests();
    backend().queue_answer("POST", "/responses", {.body = plan_answer(kInvoicePlan)});
    ASSERT_TRUE(run_query_parser("find my invoices"));
    const auto sent = backend().requests("POST", "/responses");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(sent[0].body)["model"], c.model) << c.model;
  }
}

TEST_F(QueryParserTest, EachCallHasItsOwnIdempotencyKey) {
  for (int call = 0; call < 2; ++call) {
    backend().queue_answer("POST", "/responses", {.body = plan_answer(kInvoicePlan)});
    ASSERT_TRUE(run_query_parser("find my invoices"));
  }
  const auto sent = backend().requests("POST", "/responses");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[0].header("idempotency-key"), sent[1].header("idempotency-key"));
}

TEST_F(QueryParserTest, AnswersBecomeAPlanOrTheirErrorText) {
  const std::string plan = "plan " + query_plan_json(*deserialize_query_plan(kInvoicePlan)).dump();
  const std::string week_plan = R"({"intent":"count","refined_query":"photos","keyword_hints":[],)"
                                R"("extension_any":[],"recency":"week","answer_style":"count","language":"de"})";
  const std::string long_body = repeated("\u00e9", 1000);
  const std::string no_output = fmt::format(R"({{"id":"{}"}})", std::string(400, 'r'));
  const std::string only_untexted = answer_with(
      nlohmann::json::array({message_of(nlohmann::json::array({{{"type", "output_text"}}, {{"type", "logs"}}}))}));

  struct Case {
    std::string name;
    Answer answer;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"valid plan, recency null", {.body = plan_answer(kInvoicePlan)}, plan},
      {"recency missing, an extra member",
       {.body = plan_answer(R"({"intent":"find_file","refined_query":"invoices from Acme Corp",)"
                            R"("keyword_hints":["invoice","Acme"],"extension_any":["pdf"],"answer_style":"list",)"
                            R"("language":"en","confidence":0.4})")},
       plan},
      {"recency given",
       {.body = plan_answer(week_plan)},
       "plan " + query_plan_json(*deserialize_query_plan(week_plan)).dump()},
      {"reasoning item first",
       {.body = answer_with(nlohmann::json::array(
            {{{"type", "reasoning"}, {"summary", nlohmann::json::array()}},
             message_of(nlohmann::json::array({output_text(kInvoicePlan)}))}))},
       plan},
      {"output text without text, then one with",
       {.body = answer_with(nlohmann::json::array({message_of(
            nlohmann::json::array({{{"type", "output_text"}, {"text", nullptr}}, output_text(kInvoicePlan)}))}))},
       plan},
      {"error that is not an object is no error",
       {.body = fmt::format(R"({{"error":"overloaded","output":[{{"type":"message","content":[{}]}}]}})",
                            output_text(kInvoicePlan).dump())},
       plan},
      {"error null is no error",
       {.body = fmt::format(R"({{"error":null,"output":[{{"type":"message","content":[{}]}}]}})",
                            output_text(kInvoicePlan).dump())},
       plan},
      {"refusal first",
       {.body = answer_with(nlohmann::json::array({message_of(nlohmann::json::array(
            {{{"type", "refusal"}, {"refusal", "I can't help with that."}}, output_text(kInvoicePlan)}))}))},
       "ruvozo refused: I can't help with that."},
      {"refusal without text",
       {.body = answer_with(nlohmann::json::array({message_of(nlohmann::json::array({{{"type", "refusal"}}}))}))},
       "ruvozo refused: (no message)"},
      {"500 with a 1,000-character body",
       {.status = 500, .body = long_body},
       "query-parse 500 Internal Server Error: " + repeated("\u00e9", 400) + "\u2026"},
      {"429 with a 10-character body",
       {.status = 429, .body = "slow down!"},
       "query-parse 429 Too Many Requests: slow down!"},
      {"body not JSON",
       {.content_type = "text/html", .body = "<html>"},
       "wrapping JSON: expected value at line 1 column 1"},
      {"error object",
       {.body = R"({"error":{"message":"quota exceeded","code":"quota"}})"},
       "ruvozo error: quota exceeded"},
      {"error object without message", {.body = R"({"error":{"code":7},"output":[]})"}, "ruvozo error: (unknown)"},
      {"body is an array", {.body = "[1,2]"}, "response missing `output`: [1,2]"},
      {"body without output", {.body = no_output},
       "response missing `output`: " + no_output.substr(0, 300) + "\u2026"},
      {"no output text and no refusal",
       {.body = only_untexted},
       "no output_text/refusal in response: " + only_untexted},
      {"plan with a capitalised recency",
       {.body = plan_answer(R"({"intent":"count","refined_query":"photos","keyword_hints":[],)"
                            R"("extension_any":[],"recency":"Week","answer_style":"count","language":"de"})")},
       "plan content not QueryPlan JSON: unknown variant `Week`, expected one of `week`, `month`, `quarter`, "
       "`year`, `ancient`, `any` at line 1 column 97"},
      {"plan followed by text",
       {.body = plan_answer(std::string(kInvoicePlan) + " Done.")},
       "plan content not QueryPlan JSON: trailing characters at line 1 column 178"},
  };
  for (const Case& c : cases) {
    backend().clear_requests();
    backend().queue_answer("POST", "/responses", c.answer);
    EXPECT_EQ(parse("how many photos did I take last week"), c.result) << c.name;
    EXPECT_EQ(backend().count("POST", "/responses"), 1u) << c.name;
  }
}

TEST_F(QueryParserTest, TransportFailuresNameTheirStage) {
  struct Case {
    std::string name;
    Answer answer;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {"connection closed before the answer", {.cut = Cut::kBeforeHead}, "query-parse request: error sending request"},
      {"body broken off", {.body = std::string(4096, 'x'), .cut = Cut::kMidBody},
       "read body: error reading a response body"},
  };
  for (const Case& c : cases) {
    backend().queue_answer("POST", "/responses", c.answer);
    const std::string result = parse("find my invoices");
    EXPECT_TRUE(result.starts_with(c.prefix)) << c.name << ": " << result;
  }
}

TEST_F(QueryParserTest, WithoutAVerifiedSessionNothingIsSent) {
  ASSERT_TRUE(account::set_account_session(std::nullopt));
  EXPECT_EQ(parse("find my invoices"), "Sign in and verify your Tarvo email in Settings");
  EXPECT_EQ(backend().count("POST", "/responses"), 0u);
}

}  // namespace
}  // namespace tarvo::assistant
