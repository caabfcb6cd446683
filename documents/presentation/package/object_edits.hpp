#pragma once

// Bounded edits of single objects of an existing PPTX package: move,
// resize, rotate, describe and crop, in the object's own (parent-local)
// units. Only the start tags that carry the changed attributes are
// rewritten, and a picture without a crop rectangle gets one new element
// after its blip; every other byte of the slide and every other part of the
// package is written back as it was. The whole request is checked, and
// every patched slide walked again, before the one write.

#include "common/json/json_errors.hpp"
#include "documents/presentation/package/slide_walk.hpp"
#include "documents/presentation/package/start_tag.hpp"
#include "documents/records/image_crop.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::documents {

inline constexpr std::size_t kObjectEditsMax = 100;
inline constexpr std::string_view kObjectEditsReview =
    "Render and inspect all affected slides. Group child coordinates are parent-local. Unedited masters, themes, "
    "charts, SmartArt, media and relationships remain original package bytes. Geometry edits do not reflow text; "
    "crop changes may stretch the subject. This is a bounded patch editor, not full template reconstruction.";

// One item of the tool's "edits": the object named by its slide part and
// cNvPr id, and the fields to change (points, degrees, fractions).
struct ObjectEdit {
  std::string part;
  std::string object_id;
  std::optional<double> x;
  std::optional<double> y;
  std::optional<double> width;
  std::optional<double> height;
  std::optional<double> rotation;
  std::optional<std::string> alt;
  std::optional<ImageCrop> crop;
};

// The "edits" array: members other than the nine fail, null reads as
// absent.
tl::expected<std::vector<ObjectEdit>, common::JsonError> read_object_edits(const nlohmann::json& value);

// Sets `name` to `value` on the tag at `span`; without a span the element
// that should carry it is missing, and the edit fails.
tl::expected<void, std::string> add_attribute_patch(TagPatches& patches, const std::optional<TagSpan>& span,
                                                    std::string_view name, std::string value);

// Patches `source` (whose fingerprint must still be `fingerprint`) into
// `destination`; the result object ("artifacts", "bytes",
// "document_qa_required", "edited_objects", "modified_parts", "path",
// "preserved_other_parts", "review_required"), or the first failure's text.
// No failure leaves a file written or changed.
tl::expected<nlohmann::json, std::string> apply_pptx_object_edits(const std::string& source,
                                                                  const std::string& destination, bool overwrite,
                                                                  const std::string& fingerprint,
                                                                  const std::vector<ObjectEdit>& edits);

}  // namespace tarvo::documents
