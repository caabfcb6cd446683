/*
 * Defines the record shapes and the non-element field reader that the header's templates share, so
 * this part does not depend on the element type.
 */
#include "documents/records/slide_records.hpp"

namespace tarvo::documents::slide_records {
namespace {

// "elements" must stay at index 3 to match `kSlideElements`; the other positions are the cases of
// `read_slide_text`.
constexpr common::RecordField kSlideFields[] = {
    {.name = "notes", .required = false},
    {.name = "sources", .required = false},
    {.name = "background", .required = false},
    {"elements"},
};
constexpr common::RecordField kAppendFields[] = {{"slide"}, {"elements"}};

}  // namespace

const common::RecordShape kSlideShape{
    .name = "Slide", .fields = kSlideFields, .unknown_fields = common::UnknownFields::kReject};
const common::RecordShape kAppendShape{
    .name = "AppendElements", .fields = kAppendFields, .unknown_fields = common::UnknownFields::kReject};

tl::expected<void, common::JsonError> read_slide_text(SlideText& slide, std::size_t field, const nlohmann::json& value) {
  switch (field) {
    case 0:
      slide.notes = TRY(common::read_string(value));
      break;
    case 1:
      slide.sources = TRY(common::read_strings(value));
      break;
    // Reached for index 2, the background, because the caller diverts the elements beforehand.
    // Null is accepted here and clears the background.
    default:
      if (value.is_null()) slide.background.reset();
      else slide.background = TRY(common::read_string(value));
      break;
  }
  return {};
}

}  // namespace tarvo::documents::slide_records
