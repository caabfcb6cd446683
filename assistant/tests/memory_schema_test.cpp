// The fixed parts of a memory extraction request: the instruction text, sent
// byte for byte, and the strict schema the answer must follow.

#include "assistant/learning/memory_schema.hpp"

#include "common/json_writer.hpp"
#include "common/sha256.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tarvo::assistant {
namespace {

// Length and digest are fixed separately from the text, so a change of wording has to be made on
// purpose in three places.
TEST(MemorySchema, InstructionTextIsExactlyTheAgreedText) {
  EXPECT_EQ(kMemoryExtractionInstructions.size(), 3233u);
  // Covers what the length cannot: replacing one letter by another keeps 3233 bytes but gives a
  // different digest.
  EXPECT_EQ(common::sha256_hex(kMemoryExtractionInstructions),
            "90c39ef0b71ab31422fca107d6a56ea88686056f0e333c058d424abe6711334e");
}

// Both object levels, the outer one and each item of "facts", set additionalProperties to false
// and list all their properties as required. A property added to one list but not the other would
// break that rule.
TEST(MemorySchema, EveryMemberIsRequiredAndNothingElseIsAllowed) {
  // Adjacent raw literals join into one string, so the places where the lines break carry no
  // meaning.
  EXPECT_EQ(
      common::write_json(memory_extraction_schema()),
      R"({"additionalProperties":false,"properties":{"facts":{"items":{"additionalProperties":false,"properties":{"conf)"
      R"(idence":{"type":"number"},"entities":{"items":{"type":"string"},"type":"array"},"kind":{"enum":["preference",")"
      R"(fact","procedure"],"type":"string"},"operation":{"enum":["upsert","retract"],"type":"string"},"scope":{"enum":)"
      R"(["global","topic"],"type":"string"},"source_quote":{"type":"string"},"statement":{"type":"string"},"supersedes)"
      R"(":{"items":{"type":"string"},"type":"array"},"topic_key":{"description":"One attribute, e.g. project.tarvo.rel)"
      R"(ease_owner. Bare project.tarvo is invalid.","type":"string"},"valid_until":{"description":"Exclusive ISO date,)"
      R"( verbatim in source_quote, else null","type":["string","null"]}},"required":["topic_key","kind","scope","state)"
      R"(ment","source_quote","entities","confidence","supersedes","operation","valid_until"],"type":"object"},"type":")"
      R"(array"}},"required":["facts"],"type":"object"})");
  // The label must stay equal to the first value of the "operation" enum above, or code that uses
  // it would name an operation the schema does not allow.
  EXPECT_EQ(upsert_operation_label(), "upsert");
}

}  // namespace
}  // namespace tarvo::assistant
