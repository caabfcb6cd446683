/*
 * Checks the strict reading of the facts a model extracts, using whole answers and answers built
 * around a single candidate. A success is printed as a count and then the ten fields of each
 * candidate, and a failure as its message with the position. Both kinds of result can then sit in
 * one table as plain strings.
 */
#include "assistant/records/memory_extraction.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace tarvo::assistant;

// Lists stand in square brackets, so an empty one shows as [] and cannot be mistaken for an empty
// string. An absent or null valid_until prints as "-".
std::string extraction(std::string_view text) {
  const auto read = deserialize_memory_extraction(text);
  if (!read) return read.error().message();
  std::string out = fmt::format("{} facts", read->facts.size());
  for (const auto& c : read->facts) {
    out += fmt::format("; {}|{}|{}|{}|{}|[{}]|{}|[{}]|{}|{}", c.topic_key, c.kind, c.scope, c.statement, c.source_quote,
                       fmt::join(c.entities, ","), c.confidence, fmt::join(c.supersedes, ","), c.operation,
                       c.valid_until.value_or("-"));
  }
  return out;
}

// The answer around one candidate whose members are `members`.
std::string one(std::string_view members) {
  // The fixed text before the members takes 52 columns, so they start at column 53. That explains
  // the positions in the table: in "confidence": null the key covers 53 to 64 and the null ends at
  // 70.
  return extraction(fmt::format(R"({{"facts": [{{"topic_key": "project.apollo.deadline", {}}}]}})", members));
}

// These are the required members apart from topic_key, which the wrapper supplies. What is missing
// here has a default: no entities, nothing superseded, the operation "upsert" and no end date.
constexpr std::string_view kRest =
    R"("kind": "fact", "scope": "topic", "statement": "Due in May", "source_quote": "due 2025-05-01", "confidence": 0.75)";

// The input is an owned string because many rows are joined at run time; a view of such a
// temporary would dangle once the table is built.
struct Case {
  std::string (*read)(std::string_view);
  std::string input;
  std::string expected;
};

// Unlike the query plan, an unknown key is an error here, and one bad candidate fails the whole
// answer even when an earlier one was complete. An array may stop after confidence, its seventh
// element, and the rest take their defaults; with 6 elements it fails. An eleventh element is
// reported as trailing characters, at column 72 where it stands.
TEST(MemoryExtraction, ReadsCandidatesStrictly) {
  // A std::string copy is needed since the rows extend it with +, which string_view does not offer
  // here.
  const std::string rest(kRest);
  const Case cases[] = {
      {extraction, R"({"facts": []})", "0 facts"},
      {extraction, "\n\n{\"facts\": []}\n\n", "0 facts"},
      {one, rest, "1 facts; project.apollo.deadline|fact|topic|Due in May|due 2025-05-01|[]|0.75|[]|upsert|-"},
      {one, rest + R"(, "entities": ["Apollo"], "supersedes": ["pref:deadline"], "operation": "retract", "valid_until": "2025-05-01")",
       "1 facts; project.apollo.deadline|fact|topic|Due in May|due 2025-05-01|[Apollo]|0.75|[pref:deadline]|retract|2025-05-01"},
      {one, rest + R"(, "valid_until": null)", "1 facts; project.apollo.deadline|fact|topic|Due in May|due 2025-05-01|[]|0.75|[]|upsert|-"},
      // Values outside the learner's sets and ranges are its matter.
      {one, R"("kind": "rumour", "scope": "x", "statement": "s", "source_quote": "q", "confidence": 5, "operation": "merge")",
       "1 facts; project.apollo.deadline|rumour|x|s|q|[]|5|[]|merge|-"},
      {extraction, R"({"facts": [["k", "fact", "topic", "s", "q", ["E"], 1]]})", "1 facts; k|fact|topic|s|q|[E]|1|[]|upsert|-"},
      {extraction, R"([[["k", "fact", "topic", "s", "q", [], 1, ["old"], "retract", null]]])",
       "1 facts; k|fact|topic|s|q|[]|1|[old]|retract|-"},

      {one, rest + R"(, "proof_count": 2)",
       "unknown field `proof_count`, expected one of `topic_key`, `kind`, `scope`, `statement`, `source_quote`, "
       "`entities`, `confidence`, `supersedes`, `operation`, `valid_until` at line 1 column 180"},
      {one, R"("kind": "fact", "topic_key": "again")", "duplicate field `topic_key` at line 1 column 79"},
      {one, R"("scope": "topic", "statement": "s", "source_quote": "q")", "missing field `kind` at line 1 column 108"},
      {one, R"("kind": "fact", "scope": "topic", "statement": "s", "source_quote": "q", "confidence": "0.9")",
       R"(invalid type: string "0.9", expected f32 at line 1 column 144)"},
      {one, R"("confidence": null)", "invalid type: unit value, expected f32 at line 1 column 70"},
      {one, R"("entities": "Apollo")", R"(invalid type: string "Apollo", expected a sequence at line 1 column 72)"},
      {one, R"("kind": null)", "invalid type: unit value, expected a string at line 1 column 64"},
      {extraction, R"({"facts": [{"topic_key": "k", "kind": "fact", "scope": "topic", "statement": "s", "source_quote": "q", "confidence": 1}, {"topic_key": "k2", "proof_count": 1}]})",
       "unknown field `proof_count`, expected one of `topic_key`, `kind`, `scope`, `statement`, `source_quote`, "
       "`entities`, `confidence`, `supersedes`, `operation`, `valid_until` at line 1 column 154"},
      {extraction, R"({"facts": [["k", "fact", "topic", "s", "q", ["E"]]]})",
       "invalid length 6, expected struct MemoryCandidate with 10 elements at line 1 column 50"},
      {extraction, R"({"facts": [["k", "fact", "topic", "s", "q", [], 1, [], "upsert", null, 0]]})",
       "trailing characters at line 1 column 72"},
      {extraction, R"({"facts": [], "notes": "x"})", "unknown field `notes`, expected `facts` at line 1 column 21"},
      {extraction, R"({"facts": [], "facts": []})", "duplicate field `facts` at line 1 column 21"},
      {extraction, R"({})", "missing field `facts` at line 1 column 2"},
      {extraction, R"({"facts": null})", "invalid type: unit value, expected a sequence at line 1 column 14"},
      {extraction, R"([])", "invalid length 0, expected struct Extraction with 1 element at line 1 column 2"},
      {extraction, R"({"facts": ["fact"]})", R"(invalid type: string "fact", expected struct MemoryCandidate at line 1 column 17)"},
      {extraction, "{\"facts\": []}\nThese are the facts.", "trailing characters at line 2 column 1"},
      {extraction, "```json\n{\"facts\": []}\n```", "expected value at line 1 column 1"},
  };
  // The input is printed on a mismatch, since several rows expect the same text and would
  // otherwise look alike.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.input), c.expected) << c.input;
}

}  // namespace
