/*
 * Reads a JSON array into replacement records by handing each element to one record reader, whose
 * callback stores each member by its position in the field table.
 */
#include "documents/records/text_replacement.hpp"

#include "common/json/json_record.hpp"
#include "common/try.hpp"

namespace tarvo::documents {
namespace {

// The order is a contract: the callback below tells the members apart by index alone, so 0 is
// `from` and 3 is `part`.
constexpr common::RecordField kFields[] = {
    {"from"}, {"to"}, {"expected_occurrences"}, {.name = "part", .required = false}};
constexpr common::RecordShape kShape{
    .name = "Replacement", .fields = kFields, .unknown_fields = common::UnknownFields::kReject};

tl::expected<Replacement, common::JsonError> read_replacement(const nlohmann::json& value) {
  Replacement replacement;
  TRY(common::read_record(value, kShape,
                          [&replacement](std::size_t field, const nlohmann::json& member) -> tl::expected<void, common::JsonError> {
                            // A failed read leaves through TRY with its error. A null `part` is
                            // skipped, so it stays nullopt, just as when the member is missing.
                            if (field == 0) replacement.from = TRY(common::read_string(member));
                            else if (field == 1) replacement.to = TRY(common::read_string(member));
                            else if (field == 2) replacement.expected_occurrences = TRY(common::read_u64(member));
                            else if (!member.is_null()) replacement.part = TRY(common::read_string(member));
                            return {};
                          }));
  return replacement;
}

}  // namespace

tl::expected<std::vector<Replacement>, common::JsonError> deserialize_text_replacement(const nlohmann::json& value) {
  return common::read_list(value, read_replacement);
}

}  // namespace tarvo::documents
