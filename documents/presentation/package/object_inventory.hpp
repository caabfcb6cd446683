#pragma once

// The object inventory of an existing PPTX file: every object of every
// slide (or of one slide part), in slide order and in points and degrees,
// paged, with the fingerprint the caller hands back when it edits. Only the
// slide parts are read; what a layout or master supplies is not reported.

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tarvo::documents {

inline constexpr std::uint64_t kInspectionLimitMax = 100;

// The inventory object ("coordinates", "fingerprint", "instruction",
// "next_offset", "objects", "offset", "path", "total_objects"), or the text
// of the first failure.
tl::expected<nlohmann::json, std::string> pptx_objects_read(const std::string& path,
                                                            const std::optional<std::string>& part,
                                                            std::uint64_t offset, std::uint64_t limit);

}  // namespace tarvo::documents
