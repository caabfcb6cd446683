/*
 * Reads the memory model's answer from text into an Extraction. The calls nest as the JSON does:
 * the outer record holds a list of candidates, and each candidate is a record whose fields go
 * through read_candidate_field. All levels advance the same JsonReader, and the first error at any
 * level discards the whole result.
 */
#include "assistant/records/memory_extraction.hpp"

#include "assistant/records/text_fields.hpp"
#include "common/json/json_reader.hpp"
#include "common/json/json_record.hpp"
#include "common/try.hpp"

namespace tarvo::assistant {
namespace {

using common::JsonError;
using common::JsonReader;
using common::RecordField;
using common::RecordShape;
using common::UnknownFields;

// The values are positions in kCandidateFields, so both lists must keep the same order. The first
// five must also match the `texts` table in read_candidate_field.
enum Field : std::size_t {
  kTopicKey,
  kKind,
  kScope,
  kStatement,
  kSourceQuote,
  kEntities,
  kConfidence,
  kSupersedes,
  kOperation,
  kValidUntil,
};

// The array form needs the first seven values; the last three may be left
// off the end.
constexpr RecordField kCandidateFields[] = {
    {"topic_key"},
    {"kind"},
    {"scope"},
    {"statement"},
    {"source_quote"},
    {.name = "entities", .required = false, .may_end_array = true},
    {"confidence"},
    {.name = "supersedes", .required = false, .may_end_array = true},
    {.name = "operation", .required = false, .may_end_array = true},
    {.name = "valid_until", .required = false, .may_end_array = true},
};
// "entities" may be absent from an object, but an array cannot stop before it, because
// "confidence" follows at index 6 and is required.
constexpr RecordShape kCandidateShape{
    .name = "MemoryCandidate", .fields = kCandidateFields, .unknown_fields = UnknownFields::kReject};

constexpr RecordField kExtractionFields[] = {{"facts"}};
constexpr RecordShape kExtractionShape{
    .name = "Extraction", .fields = kExtractionFields, .unknown_fields = UnknownFields::kReject};

tl::expected<void, JsonError> read_candidate_field(MemoryCandidate& candidate, std::size_t field, JsonReader& reader) {
  switch (field) {
    case kEntities:
      candidate.entities = TRY(read_text_strings(reader));
      break;
    case kConfidence:
      candidate.confidence = TRY(read_text_f32(reader));
      break;
    case kSupersedes:
      candidate.supersedes = TRY(read_text_strings(reader));
      break;
    case kOperation:
      candidate.operation = TRY(reader.read_string());
      break;
    case kValidUntil:
      // An explicit null leaves the value unset; otherwise a string is read from the same place.
      // Text such as "" is kept as given and does not count as null.
      if (TRY(skip_text_null(reader))) candidate.valid_until.reset();
      else candidate.valid_until = TRY(reader.read_string());
      break;
    // Only indices 0 to 4 may arrive here, as `texts` has five entries. A new field needs its own
    // case or a matching entry in the table.
    default: {
      std::string* texts[] = {&candidate.topic_key, &candidate.kind, &candidate.scope, &candidate.statement,
                              &candidate.source_quote};
      *texts[field] = TRY(reader.read_string());
      break;
    }
  }
  return {};
}

tl::expected<MemoryCandidate, JsonError> read_candidate(JsonReader& reader) {
  // Optional fields that are absent keep the defaults MemoryCandidate gives them.
  MemoryCandidate candidate;
  TRY(common::read_record(reader, kCandidateShape, [&candidate](std::size_t field, JsonReader& at) {
    return read_candidate_field(candidate, field, at);
  }));
  return candidate;
}

// An empty array is accepted and gives no candidates.
tl::expected<std::vector<MemoryCandidate>, JsonError> read_candidates(JsonReader& reader) {
  TRY(reader.begin_array());
  std::vector<MemoryCandidate> candidates;
  while (TRY(reader.next_element())) candidates.push_back(TRY(read_candidate(reader)));
  return candidates;
}

}  // namespace

tl::expected<Extraction, JsonError> deserialize_memory_extraction(std::string_view text) {
  JsonReader reader(text);
  Extraction extraction;
  // The index is ignored because the shape has a single field, "facts".
  TRY(common::read_record(reader, kExtractionShape, [&extraction](std::size_t, JsonReader& at) -> tl::expected<void, JsonError> {
    extraction.facts = TRY(read_candidates(at));
    return {};
  }));
  // Must follow the record: it refuses any further text after the closing bracket.
  TRY(reader.finish());
  return extraction;
}

}  // namespace tarvo::assistant
