/*
 * Checks the query plan in both directions: the model's text into a plan, and a plan into the JSON
 * for the front end. Reading is tested through a helper that flattens the plan, or the error, into
 * one string. Writing is tested on the exact JSON text, once without a time window and once with
 * one.
 */
#include "assistant/records/query_plan.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace tarvo::assistant;

// Prints the seven fields in the order an array answer uses. Empty ones leave adjacent bars, so a
// plan with only an intent, a window, a style and a language gives "count||||any|count|mixed".
std::string plan(std::string_view text) {
  const auto read = deserialize_query_plan(text);
  if (!read) return read.error().message();
  const QueryPlan& p = *read;
  // The enum values index the name tables directly, which holds only while both keep the same
  // order. An empty recency prints as "-", which keeps it apart from the real value "any".
  return fmt::format("{}|{}|{}|{}|{}|{}|{}", tarvo::documents::kQueryIntentNames[static_cast<std::size_t>(p.intent)], p.refined_query,
                     fmt::join(p.keyword_hints, ","), fmt::join(p.extension_any, ","),
                     p.recency ? tarvo::documents::kQueryRecencyNames[static_cast<std::size_t>(*p.recency)] : "-",
                     tarvo::documents::kAnswerStyleNames[static_cast<std::size_t>(p.answer_style)], p.language);
}

// The text can be a view because each row passes a literal, while some expected messages are
// joined at run time and must be owned.
struct Case {
  std::string_view text;
  std::string expected;
};

// Errors list the variants in the order of the name table, so adding or moving an intent changes
// this text too.
constexpr std::string_view kIntents =
    "one of `find_file`, `list_category`, `summarize`, `count`, `recall`, `organize`, `other`";

// Variants may be a string or an object with one key whose value is null; they are matched
// exactly, so "Recall" and " recall" both fail. Keys may come in any order, but a repeated one is
// an error. In an array the place decides the field, so null has to hold the position of recency.
// Six elements fail at the closing bracket, column 52, and an eighth is refused where it stands,
// column 60.
TEST(QueryPlan, ReadsTheParserAnswer) {
  const std::string intents(kIntents);
  // An invalid value is reported as soon as it is read, before missing fields are looked for; that
  // is why {"intent": "Recall"} names the variant and not the six absent keys. When intent,
  // answer_style and language are all missing, the message names intent, the first in plan order.
  const Case cases[] = {
      {R"({"intent": "find_file", "refined_query": "tax return", "keyword_hints": ["tax", "1040"], "extension_any": [".pdf"], "recency": "year", "answer_style": "one_line", "language": "en"})",
       "find_file|tax return|tax,1040|.pdf|year|one_line|en"},
      // "any" sets no limit; null and absence leave the window unjudged.
      {R"({"intent": "count", "refined_query": "", "keyword_hints": [], "extension_any": [], "recency": "any", "answer_style": "count", "language": "mixed"})",
       "count||||any|count|mixed"},
      {R"({"intent": "count", "refined_query": "", "keyword_hints": [], "extension_any": [], "recency": null, "answer_style": "count", "language": "de"})",
       "count||||-|count|de"},
      {R"({"language": "de", "answer_style": "count", "extension_any": [], "keyword_hints": [], "refined_query": "", "intent": "count"})",
       "count||||-|count|de"},
      // Keys the plan does not name are skipped, whatever they hold.
      {R"({"intent": {"recall": null}, "refined_query": "q", "notes": {"deep": [1, {"x": null}]}, "keyword_hints": [], "extension_any": [], "answer_style": {"list": null}, "language": "en"})",
       "recall|q|||-|list|en"},
      {"\n\n  {\"intent\": \"other\", \"refined_query\": \"q\", \"keyword_hints\": [], \"extension_any\": [], \"answer_style\": \"summary\", \"language\": \"en\"}\n\n",
       "other|q|||-|summary|en"},
      {R"(["summarize", "q", ["k"], ["docx"], null, "summary", "en"])", "summarize|q|k|docx|-|summary|en"},

      {R"(["summarize", "q", ["k"], ["docx"], null, "summary"])",
       "invalid length 6, expected struct QueryPlan with 7 elements at line 1 column 52"},
      {R"(["summarize", "q", ["k"], ["docx"], null, "summary", "en", 1])", "trailing characters at line 1 column 60"},
      {"```json\n{\"intent\": \"other\"}\n```", "expected value at line 1 column 1"},
      {R"({"intent": "other", "refined_query": "q", "keyword_hints": [], "extension_any": [], "answer_style": "list", "language": "en"} Hope this helps.)",
       "trailing characters at line 1 column 127"},
      {R"("find_file")", R"(invalid type: string "find_file", expected struct QueryPlan at line 1 column 11)"},
      {R"({"intent": "Recall"})", "unknown variant `Recall`, expected " + intents + " at line 1 column 19"},
      {R"({"intent": " recall"})", "unknown variant ` recall`, expected " + intents + " at line 1 column 20"},
      {R"({"intent": {"recall": true}})", "invalid type: boolean `true`, expected unit at line 1 column 26"},
      {R"({"intent": null})", "invalid type: unit value, expected string or map at line 1 column 15"},
      {R"({"intent": "other", "refined_query": "q", "keyword_hints": [], "answer_style": "list", "language": "en"})",
       "missing field `extension_any` at line 1 column 104"},
      {R"({"refined_query": "q", "keyword_hints": [], "extension_any": []})", "missing field `intent` at line 1 column 64"},
      {R"({"keyword_hints": "tax"})", R"(invalid type: string "tax", expected a sequence at line 1 column 23)"},
      {R"({"keyword_hints": ["tax", 3]})", "invalid type: integer `3`, expected a string at line 1 column 27"},
      {R"({"answer_style": null})", "invalid type: unit value, expected string or map at line 1 column 21"},
      {R"({"recency": 7})", "invalid type: integer `7`, expected string or map at line 1 column 13"},
      {R"({"language": "en", "language": "de"})", "duplicate field `language` at line 1 column 29"},
  };
  // Printing the text matters because two rows expect the very same plan from different inputs.
  for (const auto& c : cases) EXPECT_EQ(plan(c.text), c.expected) << c.text;
}

TEST(QueryPlan, WritesTheSevenFieldsWithNullForAnUnjudgedWindow) {
  // The plan is not const because the second half of the test sets its recency and writes it
  // again.
  QueryPlan p{.intent = tarvo::documents::QueryIntent::kListCategory,
              .refined_query = "invoices",
              .keyword_hints = {"invoice"},
              .extension_any = {},
              .recency = std::nullopt,
              .answer_style = tarvo::documents::AnswerStyle::kList,
              .language = "en"};
  // nlohmann::json keeps object keys sorted, so the text starts with answer_style although the
  // plan declares intent first. The null shows that the recency key stays present when there is no
  // value.
  EXPECT_EQ(query_plan_json(p).dump(),
            R"({"answer_style":"list","extension_any":[],"intent":"list_category","keyword_hints":["invoice"],)"
            R"("language":"en","recency":null,"refined_query":"invoices"})");
  p.recency = tarvo::documents::QueryRecency::kQuarter;
  EXPECT_EQ(query_plan_json(p)["recency"], "quarter");
}

}  // namespace
