/*
 * Builds the answer schema from small helpers: candidate_schema describes one fact with
 * string_type, strings and enum_of, and memory_extraction_schema wraps it in the outer object.
 * Every call builds a fresh value, and no state is shared.
 */
#include "assistant/learning/memory_schema.hpp"

#include <nlohmann/json.hpp>

namespace tarvo::assistant {

namespace {

nlohmann::json string_type() { return {{"type", "string"}}; }

nlohmann::json enum_of(std::initializer_list<std::string_view> values) {
  nlohmann::json list = nlohmann::json::array();
  for (const std::string_view value : values) list.push_back(value);
  return {{"type", "string"}, {"enum", list}};
}

nlohmann::json strings() { return {{"type", "array"}, {"items", string_type()}}; }

// `required` and `properties` must name the same ten members. Because valid_until cannot be left
// out, its type admits null, which stands for no expiry.
nlohmann::json candidate_schema() {
  return {
      {"type", "object"},
      {"additionalProperties", false},
      {"required",
       {"topic_key", "kind", "scope", "statement", "source_quote", "entities", "confidence", "supersedes", "operation",
        "valid_until"}},
      {"properties",
       {
           {"topic_key",
            {{"type", "string"},
             {"description", "One attribute, e.g. project.tarvo.release_owner. Bare project.tarvo is invalid."}}},
           {"kind", enum_of({"preference", "fact", "procedure"})},
           {"scope", enum_of({"global", "topic"})},
           {"statement", string_type()},
           {"source_quote", string_type()},
           {"entities", strings()},
           {"confidence", {{"type", "number"}}},
           {"supersedes", strings()},
           {"operation", enum_of({"upsert", "retract"})},
           {"valid_until",
            {{"type", {"string", "null"}},
             {"description", "Exclusive ISO date, verbatim in source_quote, else null"}}},
       }},
  };
}

}  // namespace

// The array carries no upper count; the instructions ask for at most 8 facts, and read_answer cuts
// whatever exceeds that.
nlohmann::json memory_extraction_schema() {
  return {
      {"type", "object"},
      {"additionalProperties", false},
      {"required", nlohmann::json::array({"facts"})},
      {"properties", {{"facts", {{"type", "array"}, {"items", candidate_schema()}}}}},
  };
}

}  // namespace tarvo::assistant
