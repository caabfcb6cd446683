/*
 * Reads a crop from null, an array of edges or an object of named edges. Both non-null forms write
 * through one table of pointers to the four edges, and edges that are not given keep their default
 * of 0.
 */
#include "documents/records/image_crop.hpp"

#include "common/json/json_record.hpp"
#include "common/try.hpp"

namespace tarvo::documents {
namespace {

constexpr common::RecordField kFields[] = {
    {.name = "left", .required = false, .may_end_array = true},
    {.name = "top", .required = false, .may_end_array = true},
    {.name = "right", .required = false, .may_end_array = true},
    {.name = "bottom", .required = false, .may_end_array = true},
};
constexpr common::RecordShape kShape{
    .name = "ImageCrop", .fields = kFields, .unknown_fields = common::UnknownFields::kReject};

}  // namespace

tl::expected<std::optional<ImageCrop>, common::JsonError> read_image_crop(const nlohmann::json& value) {
  if (value.is_null()) return std::nullopt;
  ImageCrop crop;
  // The order must match `kFields`, because the object path uses the field index as the position
  // here. The array [0.1, 0.2] sets left and top and leaves right and bottom at 0.
  double* edges[] = {&crop.left, &crop.top, &crop.right, &crop.bottom};
  if (value.is_array()) {
    // A sequence of up to four edges; more is a length fault once the four are read.
    for (std::size_t i = 0; i < value.size() && i < 4; ++i) *edges[i] = TRY(common::read_f64(value[i]));
    // Checked after the loop, so an unreadable edge among the first four is reported before the
    // excess length.
    if (value.size() > 4) return tl::unexpected(common::invalid_length(value.size(), common::elements_in_sequence(4)));
    return crop;
  }
  TRY(common::read_record(value, kShape,
                          [&edges](std::size_t field, const nlohmann::json& edge) -> tl::expected<void, common::JsonError> {
                            *edges[field] = TRY(common::read_f64(edge));
                            return {};
                          }));
  return crop;
}

}  // namespace tarvo::documents
