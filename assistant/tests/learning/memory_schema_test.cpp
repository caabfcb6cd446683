// The fixed parts of a memory extraction request: the instruction text, sent
// byte for byte, and the strict schema the answer must follow.

#include "assistant/learning/memory_schema.hpp"

#include "common/json/json_writer.hpp"
#include "common/crypto/sha256.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tarvo::assistant {
namespace {

// Any edit of the instructions, even to white space, fails here. Text, length and digest have to
// be changed together.
TEST(MemorySchema, InstructionTextIsExactlyTheAgreedText) {
  // The length is counted in bytes. It shows at once when text was added or lost; the digest also
  // catches a change that keeps the length.
  EXPECT_EQ(kMemoryExtractionInstructions.size(), 3233u);
  EXPECT_EQ(common::sha256_hex(kMemoryExtractionInstructions),
            "90c39ef0b71ab31422fca107d6a56ea88686056f0e333c058d424abe6711334e");
}

TEST(MemorySchema, EveryMemberIsRequiredAndNothingElseIsAllowed) {
  // Compares the whole compact text, so a new property must be inserted at its sorted place among
  // the members. The "required" array keeps its own order, which is not sorted. "valid_until" is
  // required like the rest and expresses absence by null, hence its two types.
  EXPECT_EQ(
      common::write_json(memory_extraction_schema()),
      R"({"additionalProperties":false,"properties":{"facts":{"items":{"additionalProperties":false,"properti)"
      R"(es":{"confidence":{"type":"number"},"entities":{"items":{"type":"string"},"type":"array"},"kind":{"e)"
      R"(num":["preference","fact","procedure"],"type":"string"},"operation":{"enum":["upsert","retract"],"ty)"
      R"(pe":"string"},"scope":{"enum":["global","topic"],"type":"string"},"source_quote":{"type":"string"},")"
      R"(statement":{"type":"string"},"supersedes":{"items":{"type":"string"},"type":"array"},"topic_key":{"d)"
      R"(escription":"One attribute, e.g. project.tarvo.release_owner. Bare project.tarvo is invalid.","type")"
      R"(:"string"},"valid_until":{"description":"Exclusive ISO date, verbatim in source_quote, else null","t)"
      R"(ype":["string","null"]}},"required":["topic_key","kind","scope","statement","source_quote","entities)"
      R"(","confidence","supersedes","operation","valid_until"],"type":"object"},"type":"array"}},"required":)"
      R"(["facts"],"type":"object"})");
}

}  // namespace
}  // namespace tarvo::assistant
