#pragma once

// What a presentation package holds, slide by slide: pictures, pictures whose
// image is stored in the package, native tables and charts, text boxes, and
// the workbooks embedded in the package, for the model to compare against
// what the user asked for.

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::documents {

// Both counted while inflating.
inline constexpr std::size_t kSlideRelationshipsLimit = 16u << 20;
inline constexpr std::size_t kSlidePartLimit = 32u << 20;

// {embedded_image_instances, embedded_workbooks, image_instances, review,
// slide_count, slides: [{embedded_images, images, native_charts,
// native_tables, part, text_boxes}]}; the first failure's text otherwise.
tl::expected<nlohmann::json, std::string> office_package_inventory(const std::filesystem::path& path);

// The number between "ppt/slides/slide" and ".xml"; the largest value when
// there is none.
std::uint64_t slide_number_from_part_name(std::string_view name);

// An attribute named exactly txBox with the raw value "true" or "1".
bool has_txbox_attribute(std::string_view attributes);

// Sums of the objects' "embedded_images" / "images" members that are
// non-negative integers.
std::uint64_t count_embedded_images(const std::vector<nlohmann::json>& values);
std::uint64_t count_result_images(const std::vector<nlohmann::json>& values);

// Entry names of at least 15 characters under "ppt/embeddings/" ending ".xlsx".
std::size_t count_embedded_workbooks(const std::vector<std::string>& names);

}  // namespace tarvo::documents
