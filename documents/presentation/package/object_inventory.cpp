// The package is read once and every taken slide is walked once, also after
// the page is full, because the total counts every object. The fingerprint
// taken again at the end is the only guard against a file changed while it
// was read.

#include "documents/presentation/package/object_inventory.hpp"

#include "common/text/unicode.hpp"
#include "documents/files/file_fingerprint.hpp"
#include "documents/office_text/office_package.hpp"
#include "documents/presentation/package/slide_walk.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::documents {
namespace {

using nlohmann::json;
using Failure = tl::unexpected<std::string>;

// Offsets and extents are stored in EMU, 914400 to the inch; at 72 points to the inch that is
// 12700 per point, so x="914400" is reported as 72.
constexpr double kEmuPerPoint = 12700;
// Rotation is stored in 60000ths of a degree: rot="5400000" is reported as 90.
constexpr double kAngleUnitsPerDegree = 60000;
// Crop edges are stored in thousandths of a percent, so l="25000" becomes the fraction 0.25.
constexpr double kCropUnits = 100000;
// Counted in Unicode scalars rather than bytes, for both the cut and the truncation flag.
constexpr std::size_t kEntryTextCharacters = 600;

constexpr std::string_view kCoordinates =
    "Parent-local points. Nested group children are not slide-absolute. Missing transforms may be inherited from a "
    "layout/master; they cannot be guessed.";
constexpr std::string_view kInstruction =
    "Use the exact part/object_id and fingerprint with edit_presentation_objects. Shape IDs are not image order or "
    "text block numbers. For text replacement use inspect_office/edit_office_text. This object inventory is not "
    "rendered QA.";

// Takes the text only if all of it is one number. A leading plus is removed first because
// std::from_chars does not accept one.
std::optional<double> finite_number(const std::string* text) {
  if (text == nullptr) return std::nullopt;
  std::string_view digits = *text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Comparing `end` with the end of the text rejects leftovers such as the unit in "12pt". The
  // finiteness test is needed because std::from_chars also reads "inf" and "nan".
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// The attribute in the tag's units divided by `scale`; null when the tag or
// the number is missing.
json scaled(const std::optional<TagAttributes>& tag, std::string_view name, double scale) {
  if (!tag) return nullptr;
  auto value = finite_number(tag->find(name));
  return value ? json(*value / scale) : json(nullptr);
}

// The same with 0 in place of null.
double scaled_or_zero(const std::optional<TagAttributes>& tag, std::string_view name, double scale) {
  // Used where an absent attribute means zero, as for rotation and crop edges; positions and sizes
  // go through scaled() so that unknown stays null.
  const json value = scaled(tag, name, scale);
  return value.is_null() ? 0.0 : value.get<double>();
}

json inventory_entry(const std::string& part, const SlideObject& object) {
  // Null tells the caller that the picture has no crop rectangle at all, which differs from a
  // rectangle whose four edges are zero.
  json crop = nullptr;
  if (object.src_rect) {
    crop = {{"left", scaled_or_zero(object.src_rect, "l", kCropUnits)},
            {"top", scaled_or_zero(object.src_rect, "t", kCropUnits)},
            {"right", scaled_or_zero(object.src_rect, "r", kCropUnits)},
            {"bottom", scaled_or_zero(object.src_rect, "b", kCropUnits)}};
  }
  const json frame = {{"x", scaled(object.off, "x", kEmuPerPoint)},
                      {"y", scaled(object.off, "y", kEmuPerPoint)},
                      {"width", scaled(object.ext, "cx", kEmuPerPoint)},
                      {"height", scaled(object.ext, "cy", kEmuPerPoint)},
                      {"rotation", scaled_or_zero(object.xfrm, "rot", kAngleUnitsPerDegree)}};
  // explicit_geometry depends on the offset and extent tags being present, not on their numbers
  // being readable. parent_id is null for an object outside any group.
  return {{"alt", object.descr},
          {"crop", std::move(crop)},
          {"explicit_geometry", object.off.has_value() && object.ext.has_value()},
          {"frame", frame},
          {"kind", object.kind},
          {"name", object.name},
          {"object_id", object.id},
          {"parent_id", object.parent_id ? json(*object.parent_id) : json(nullptr)},
          {"part", part},
          {"text", std::string(common::scalar_prefix(object.text, kEntryTextCharacters))},
          {"text_truncated", common::scalar_count(object.text) > kEntryTextCharacters}};
}

// The slide parts of the package with their numbers, in slide order; equal
// numbers keep part-name order.
std::vector<std::pair<const std::string*, std::uint64_t>> slide_parts(const OfficePackage& package) {
  // The pointers refer to the package's own part names, so the package must outlive the returned
  // list and stay unchanged while it is used.
  std::vector<std::pair<const std::string*, std::uint64_t>> slides;
  for (const auto& [name, bytes] : package) {
    if (auto number = slide_part_number(name)) slides.emplace_back(&name, *number);
  }
  // Sorting by number puts slide2.xml before slide10.xml, which name order would reverse. Names
  // such as slide1.xml and slide+1.xml share the number 1, hence the stable sort.
  std::stable_sort(slides.begin(), slides.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  return slides;
}

}  // namespace

tl::expected<json, std::string> pptx_objects_read(const std::string& path, const std::optional<std::string>& part,
                                                  std::uint64_t offset, std::uint64_t limit) {
  if (!has_pptx_extension(path) || limit < 1 || limit > kInspectionLimitMax) {
    return Failure("Use .pptx and inspection limit 1..100");
  }
  // Taken before the package is read, so that the comparison after the walk spans the whole read.
  auto fingerprint = file_content_fingerprint(path);
  if (!fingerprint) return Failure(std::move(fingerprint).error());
  // Only the slides are inflated: nothing else of the package is read.
  auto package = read_office_package(path, [](std::string_view name) { return slide_part_number(name).has_value(); });
  if (!package) return Failure(std::move(package).error());
  if (part && (!slide_part_number(*part) || !package->contains(*part))) {
    return Failure("part must be an existing slide XML part");
  }
  json objects = json::array();
  std::uint64_t index = 0;
  for (const auto& [name, number] : slide_parts(*package)) {
    if (part && *name != *part) continue;
    const std::string& bytes = package->find(*name)->second;
    // Checked on the whole part, because ids, names and alt text are copied from it into the JSON
    // result as well as the slide text.
    if (!common::is_valid_utf8(bytes)) return Failure("Slide XML must be UTF-8");
    auto slide_objects = read_slide_objects(bytes);
    if (!slide_objects) return Failure(std::move(slide_objects).error());
    for (const SlideObject& object : *slide_objects) {
      // `index` counts on past a full page. With five objects, offset 2 and limit 2, the objects
      // at 2 and 3 are returned and next_offset is 4; the call at offset 4 returns one object and
      // a null next_offset.
      if (index >= offset && objects.size() < limit) objects.push_back(inventory_entry(*name, object));
      ++index;
    }
  }
  auto again = file_content_fingerprint(path);
  if (!again) return Failure(std::move(again).error());
  // Objects from one state of the file must not be returned with the fingerprint of another, so a
  // difference discards the whole result.
  if (*again != *fingerprint) return Failure("Presentation changed during inspection; inspect again");
  // Read before `objects` is moved into the result. The sum below saturates because a wrapped
  // value would be small and could pass the `next < index` test as a real page.
  const std::uint64_t returned = objects.size();
  const std::uint64_t next = offset > std::numeric_limits<std::uint64_t>::max() - returned
                                 ? std::numeric_limits<std::uint64_t>::max()
                                 : offset + returned;
  return json{{"coordinates", kCoordinates},
              {"fingerprint", std::move(*fingerprint)},
              {"instruction", kInstruction},
              {"next_offset", next < index ? json(next) : json(nullptr)},
              {"objects", std::move(objects)},
              {"offset", offset},
              {"path", path},
              {"total_objects", index}};
}

}  // namespace tarvo::documents
