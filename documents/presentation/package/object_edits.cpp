// Each slide is patched in memory by splicing byte ranges from the end of
// the text towards its start, so no offset needs adjusting, and the result
// is walked again before the package is written in one step by the package
// rewriter, which refuses a source or destination changed since they were
// fingerprinted here.

#include "documents/presentation/package/object_edits.hpp"

#include "common/json/json_record.hpp"
#include "common/text/unicode.hpp"
#include "common/try.hpp"
#include "documents/files/file_fingerprint.hpp"
#include "documents/office_text/office_package.hpp"
#include "documents/presentation/model/image_fit.hpp"
#include "documents/records/record_checks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <utility>

namespace tarvo::documents {
namespace {

using common::JsonError;
using nlohmann::json;
using Failure = tl::unexpected<std::string>;

// Multiplies points into the integers written to the slide: 72 points become 914400.
constexpr double kEmuPerPoint = 12700;
// Multiplies degrees in the same way: 45 degrees become 2700000.
constexpr double kAngleUnitsPerDegree = 60000;
constexpr double kCoordinateLimit = 100000;
constexpr double kRotationLimit = 360;
constexpr std::size_t kAltTextBytes = 4000;

// The values are positions in kFields, and read_object_edit receives them back as the field index.
// A field added or moved in one list must take the same place in the other.
enum Field : std::size_t { kPart, kObjectId, kX, kY, kWidth, kHeight, kRotation, kAlt, kCrop };
constexpr common::RecordField kFields[] = {{"part"},          {"object_id"},       {"x", false},
                                           {"y", false},      {"width", false},    {"height", false},
                                           {"rotation", false}, {"alt", false},    {"crop", false}};
constexpr common::RecordShape kShape{
    .name = "ObjectEdit", .fields = kFields, .unknown_fields = common::UnknownFields::kReject};

// Rotation is the fallback for every other index, so the caller must have dealt with the part,
// object id, alt text and crop before it asks for a number.
std::optional<double>& number_field(ObjectEdit& edit, std::size_t field) {
  switch (field) {
    case kX: return edit.x;
    case kY: return edit.y;
    case kWidth: return edit.width;
    case kHeight: return edit.height;
    default: return edit.rotation;
  }
}

tl::expected<ObjectEdit, JsonError> read_object_edit(const json& value) {
  ObjectEdit edit;
  TRY(common::read_record(value, kShape, [&edit](std::size_t field, const json& member) -> tl::expected<void, JsonError> {
    if (field == kPart) {
      edit.part = TRY(common::read_string(member));
    } else if (field == kObjectId) {
      edit.object_id = TRY(common::read_string(member));
    } else if (member.is_null()) {
      // For an optional field, null means the same as leaving it out: the member stays unset and
      // that property of the object is not touched. The two required fields are tested earlier, so
      // a null there goes to the string reader instead.
      return {};
    } else if (field == kAlt) {
      edit.alt = TRY(common::read_string(member));
    } else if (field == kCrop) {
      edit.crop = TRY(read_image_crop(member));
    } else {
      number_field(edit, field) = TRY(common::read_f64(member));
    }
    return {};
  }));
  return edit;
}

// The product as a decimal integer: nearest, an exact half to the even
// neighbour, and a negative product that rounds to zero keeps its sign.
std::string whole_units(double value, double scale) { return fmt::format("{:.0f}", value * scale); }

// An unset value passes, so only numbers actually given are judged, and the limit itself is
// allowed.
bool number_in_range(const std::optional<double>& value, double limit) {
  return !value || (std::isfinite(*value) && std::fabs(*value) <= limit);
}

bool has_control_characters(std::string_view text) {
  // Without the cast, the bytes of non-ASCII UTF-8 text would be negative where char is signed and
  // would count as control characters. Tab and newline are below 0x20 and are refused too.
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// Steps 5.3 to 5.5 of one edit: its values, before any file is patched.
tl::expected<void, std::string> check_values(const ObjectEdit& edit) {
  // Positions may be negative but extents may not. A zero extent passes here because the kind of
  // object is not known yet; collect_patches decides on it once the object is found.
  const bool numbers = number_in_range(edit.x, kCoordinateLimit) && number_in_range(edit.y, kCoordinateLimit) &&
                       number_in_range(edit.width, kCoordinateLimit) &&
                       number_in_range(edit.height, kCoordinateLimit) && number_in_range(edit.rotation, kRotationLimit) &&
                       edit.width.value_or(0) >= 0 && edit.height.value_or(0) >= 0;
  if (!numbers) {
    return Failure("Use finite point coordinates within +/-100000, nonnegative extents and rotation within +/-360 "
                   "degrees");
  }
  // The length is counted in bytes, so text outside ASCII reaches the limit with fewer than 4000
  // characters.
  if (edit.alt && (edit.alt->size() > kAltTextBytes || has_control_characters(*edit.alt))) {
    return Failure("Alt text must be <=4000 bytes with no control characters");
  }
  if (edit.crop) {
    if (auto valid = validate_crop_insets(*edit.crop); !valid) return Failure(std::move(valid).error());
  }
  return {};
}

// Reduces a tag to its byte range, which is the key of TagPatches. An absent tag stays empty, and
// add_attribute_patch turns that into the failure.
std::optional<TagSpan> span_of(const std::optional<TagAttributes>& tag) {
  if (!tag) return std::nullopt;
  return TagSpan{tag->start, tag->end};
}

// The new source rectangle of a picture that has none, in the file's own
// prefix and namespace.
tl::expected<std::string, std::string> new_src_rect(const SlideObject& object, const SourceRect& rect) {
  if (!object.blip_end) return Failure("Picture has no supported blip fill");
  if (!object.blip_prefix) return Failure("Missing drawing namespace");
  if (!object.drawing_namespace) return Failure("Missing drawing namespace URI");
  // The prefix carries its colon, which the element name needs and the declaration must not have:
  // "a:" gives a:srcRect with xmlns:a, and an empty prefix gives srcRect with a plain xmlns.
  // Declaring the namespace on the element itself makes the inserted text complete on its own.
  std::string_view bare = *object.blip_prefix;
  while (bare.ends_with(':')) bare.remove_suffix(1);
  const std::string declaration = bare.empty() ? fmt::format("xmlns=\"{}\"", *object.drawing_namespace)
                                               : fmt::format("xmlns:{}=\"{}\"", bare, *object.drawing_namespace);
  return fmt::format("<{}srcRect {} l=\"{}\" t=\"{}\" r=\"{}\" b=\"{}\"/>", *object.blip_prefix, declaration, rect.l,
                     rect.t, rect.r, rect.b);
}

// Step 6.3 for one edit: its attribute patches and insertion.
tl::expected<void, std::string> collect_patches(const std::string& part, const std::vector<SlideObject>& objects,
                                                const ObjectEdit& edit, TagPatches& patches,
                                                std::vector<BytePatch>& insertions) {
  const SlideObject* object = nullptr;
  std::size_t matched = 0;
  // The search runs on after a hit so that an id shared by several objects is counted and refused
  // rather than settled by the first. The pointer may be used only once the count is known to be
  // exactly one.
  for (const SlideObject& candidate : objects) {
    if (candidate.id != edit.object_id) continue;
    object = &candidate;
    ++matched;
  }
  if (matched != 1) {
    return Failure(
        fmt::format("{}: object_id {} matched {} objects; no document was written", part, edit.object_id, matched));
  }
  // An unset optional never equals 0.0, so an edit that leaves the extents alone passes for every
  // kind of object.
  if ((edit.width == 0.0 || edit.height == 0.0) && object->kind != "connector") {
    return Failure("Only connectors may have a zero extent");
  }
  const std::pair<const std::optional<double>*, const char*> geometry[] = {
      {&edit.x, "x"}, {&edit.y, "y"}, {&edit.width, "cx"}, {&edit.height, "cy"}};
  for (const auto& [value, name] : geometry) {
    if (!*value) continue;
    // The choice is made by address, not by value: x and y go to the offset tag, width and height
    // to the extent tag. The table must therefore point at the edit's own members, not at copies.
    const bool offset = value == &edit.x || value == &edit.y;
    TRY(add_attribute_patch(patches, span_of(offset ? object->off : object->ext), name,
                            whole_units(**value, kEmuPerPoint)));
  }
  if (edit.rotation) {
    TRY(add_attribute_patch(patches, span_of(object->xfrm), "rot", whole_units(*edit.rotation, kAngleUnitsPerDegree)));
  }
  if (edit.alt) TRY(add_attribute_patch(patches, span_of(object->cnvpr), "descr", *edit.alt));
  if (edit.crop) {
    if (object->kind != "picture") return Failure("crop is only supported on picture objects");
    const SourceRect rect = crop_to_src_rect(*edit.crop);
    // An existing source rectangle has its four edge attributes set in place. Otherwise a new
    // element is inserted, as a patch whose start and end are equal so that no byte is removed.
    if (object->src_rect) {
      const std::pair<const char*, std::uint32_t> edges[] = {{"l", rect.l}, {"t", rect.t}, {"r", rect.r}, {"b", rect.b}};
      for (const auto& [name, value] : edges) {
        TRY(add_attribute_patch(patches, span_of(object->src_rect), name, std::to_string(value)));
      }
    } else {
      // This must come before the next statement, because new_src_rect fails when blip_end is
      // unset and so makes the dereference valid.
      std::string inserted = TRY(new_src_rect(*object, rect));
      insertions.push_back({*object->blip_end, *object->blip_end, std::move(inserted)});
    }
  }
  // An edit that names only its object has added no patch above and is refused here, which fails
  // the whole request instead of reporting an object as edited.
  if (!edit.x && !edit.y && !edit.width && !edit.height && !edit.rotation && !edit.alt && !edit.crop) {
    return Failure("Each object edit must change at least one supported field");
  }
  return {};
}

// Step 6 for one slide part: its patched text.
tl::expected<std::string, std::string> patch_slide(const std::string& part, const std::string& slide,
                                                   const std::vector<const ObjectEdit*>& edits) {
  if (!common::is_valid_utf8(slide)) return Failure("Slide XML must be UTF-8");
  const std::vector<SlideObject> objects = TRY(read_slide_objects(slide));
  TagPatches patches;
  std::vector<BytePatch> insertions;
  // Every edit of the slide is collected before any text changes, because all the offsets come
  // from the one walk of the unpatched slide.
  for (const ObjectEdit* edit : edits) TRY(collect_patches(part, objects, *edit, patches, insertions));
  std::vector<BytePatch> replacements = TRY(rewrite_start_tags(slide, patches));
  std::move(insertions.begin(), insertions.end(), std::back_inserter(replacements));
  // The backward loop below relies on this order, since tag rewrites and insertions arrive as two
  // separate sequences.
  std::stable_sort(replacements.begin(), replacements.end(),
                   [](const BytePatch& a, const BytePatch& b) { return a.start < b.start; });
  if (ranges_overlap(replacements)) return Failure("Overlapping object patches; no document was written");
  std::string patched = slide;
  for (auto replacement = replacements.rbegin(); replacement != replacements.rend(); ++replacement) {
    patched.replace(replacement->start, replacement->end - replacement->start, replacement->replacement);
  }
  // The objects read here are discarded; the call matters only for its failure, which keeps a
  // slide that can no longer be walked from being returned.
  TRY(read_slide_objects(patched));
  return patched;
}

}  // namespace

tl::expected<std::vector<ObjectEdit>, JsonError> read_object_edits(const json& value) {
  return common::read_list(value, read_object_edit);
}

// Attributes gather under the span of their tag, so x and y of one object end up in a single
// rewrite of that tag. Setting a name again replaces its earlier value.
tl::expected<void, std::string> add_attribute_patch(TagPatches& patches, const std::optional<TagSpan>& span,
                                                    std::string_view name, std::string value) {
  if (!span) return Failure("Object has no explicit transform; inherited geometry cannot be guessed");
  auto& attributes = patches[*span];
  const auto found = attributes.find(name);
  if (found != attributes.end()) {
    found->second = std::move(value);
  } else {
    attributes.emplace(std::string(name), std::move(value));
  }
  return {};
}

// Works all or nothing: every edit is validated before the first slide is patched, slides are
// patched only in the package held in memory, and the rewrite is the last step that can fail. An
// error before it leaves the destination as it was.
tl::expected<json, std::string> apply_pptx_object_edits(const std::string& source, const std::string& destination,
                                                        bool overwrite, const std::string& fingerprint,
                                                        const std::vector<ObjectEdit>& edits) {
  if (!has_pptx_extension(source) || !has_pptx_extension(destination) || edits.empty() ||
      edits.size() > kObjectEditsMax) {
    return Failure("Use matching .pptx paths and 1..100 object edits");
  }
  const std::string current = TRY(file_content_fingerprint(source));
  if (current != fingerprint) {
    return Failure("Source fingerprint is stale; inspect_presentation again. No document was written");
  }
  std::optional<std::string> destination_fingerprint;
  std::error_code status_error;
  // Passing the error code keeps a failed status query from throwing. Such a path counts as not
  // existing, so its fingerprint stays unset.
  if (std::filesystem::exists(std::filesystem::status(destination, status_error))) {
    destination_fingerprint = TRY(file_content_fingerprint(destination));
  }
  OfficePackage package = TRY(read_office_package(source));

  std::map<std::string, std::vector<const ObjectEdit*>> groups;
  // Both containers borrow from the edits, as pointers or string views, which holds because the
  // caller's vector outlives the call and is never modified.
  std::set<std::pair<std::string_view, std::string_view>> seen;
  for (const ObjectEdit& edit : edits) {
    if (!slide_part_number(edit.part) || !package.contains(edit.part)) {
      return Failure("Object edit must name an existing slide XML part");
    }
    // Two edits of one object would silently overwrite each other's attributes in the shared
    // patches, so a repeated pair of part and object id is refused.
    if (!seen.emplace(edit.part, edit.object_id).second) {
      return Failure("Duplicate object edit; combine its fields in one item");
    }
    TRY(check_values(edit));
    groups[edit.part].push_back(&edit);
  }

  json modified = json::array();
  for (const auto& [part, group] : groups) {
    // The lookup cannot miss, as each part was checked against the package when the groups were
    // built. The reference lets the patched text replace the old entry directly.
    std::string& bytes = package.find(part)->second;
    bytes = TRY(patch_slide(part, bytes, group));
    // Parts are listed in the map's string order, not in slide or request order, so slide10.xml
    // comes before slide2.xml.
    modified.push_back(part);
  }
  const std::uint64_t written =
      TRY(rewrite_office_package(source, destination, overwrite, fingerprint, destination_fingerprint,
                                 std::move(package)));
  return json{{"artifacts", json::array({destination})},
              {"bytes", written},
              {"document_qa_required", true},
              {"edited_objects", edits.size()},
              {"modified_parts", std::move(modified)},
              {"path", destination},
              {"preserved_other_parts", true},
              {"review_required", kObjectEditsReview}};
}

}  // namespace tarvo::documents
