/*
 * Turns the model's JSON text into a QueryPlan and a plan back into JSON. The shared record reader
 * walks the text against kShape and calls read_field with a position in kFields, which picks the
 * member to fill. The first error ends the read through TRY, so a half-filled plan never reaches
 * the caller.
 */
#include "assistant/records/query_plan.hpp"

#include "assistant/records/text_fields.hpp"
#include "common/json/json_reader.hpp"
#include "common/json/json_record.hpp"
#include "common/try.hpp"

namespace tarvo::assistant {
namespace {

using common::JsonError;
using common::JsonReader;

// The order must match kFields, since read_field receives an index into that table: index 4 is
// recency in both.
enum Field : std::size_t {
  kIntent,
  kRefinedQuery,
  kKeywordHints,
  kExtensionAny,
  kRecency,
  kAnswerStyle,
  kLanguage,
};

// Keys the plan does not name are skipped, whatever they hold.
constexpr common::RecordField kFields[] = {
    {"intent"}, {"refined_query"}, {"keyword_hints"}, {"extension_any"}, {.name = "recency", .required = false},
    {"answer_style"}, {"language"}};
constexpr common::RecordShape kShape{.name = "QueryPlan", .fields = kFields};

tl::expected<void, JsonError> read_field(QueryPlan& plan, std::size_t field, JsonReader& reader) {
  switch (field) {
    case kIntent:
      plan.intent = static_cast<documents::QueryIntent>(TRY(common::read_unit_variant(reader, documents::kQueryIntentNames)));
      break;
    case kRefinedQuery:
      plan.refined_query = TRY(reader.read_string());
      break;
    case kKeywordHints:
      plan.keyword_hints = TRY(read_text_strings(reader));
      break;
    case kExtensionAny:
      plan.extension_any = TRY(read_text_strings(reader));
      break;
    case kRecency:
      // A null is consumed here and clears the window; a value name goes on to the variant reader.
      // Leaving the key out gives the same empty optional, because the field is not required.
      if (TRY(skip_text_null(reader))) plan.recency.reset();
      else plan.recency = static_cast<documents::QueryRecency>(TRY(common::read_unit_variant(reader, documents::kQueryRecencyNames)));
      break;
    case kAnswerStyle:
      plan.answer_style = static_cast<documents::AnswerStyle>(TRY(common::read_unit_variant(reader, documents::kAnswerStyleNames)));
      break;
    // Only kLanguage, index 6, is left for this branch; a new field without its own case would
    // also land in language.
    default:
      plan.language = TRY(reader.read_string());
      break;
  }
  return {};
}

}  // namespace

tl::expected<QueryPlan, JsonError> deserialize_query_plan(std::string_view text) {
  JsonReader reader(text);
  QueryPlan plan;
  TRY(common::read_record(reader, kShape,
                          [&plan](std::size_t field, JsonReader& at) { return read_field(plan, field, at); }));
  // Without this step, prose after the closing brace would be accepted along with the plan.
  TRY(reader.finish());
  return plan;
}

nlohmann::json query_plan_json(const QueryPlan& plan) {
  auto name = [](const auto& names, auto value) { return std::string(documents::enum_name(names, value)); };
  return nlohmann::json{
      {"intent", name(documents::kQueryIntentNames, plan.intent)},
      {"refined_query", plan.refined_query},
      {"keyword_hints", plan.keyword_hints},
      {"extension_any", plan.extension_any},
      {"recency", plan.recency ? nlohmann::json(name(documents::kQueryRecencyNames, *plan.recency)) : nlohmann::json(nullptr)},
      {"answer_style", name(documents::kAnswerStyleNames, plan.answer_style)},
      {"language", plan.language},
  };
}

}  // namespace tarvo::assistant
