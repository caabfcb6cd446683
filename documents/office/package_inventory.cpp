/*
 * Counts the pictures, tables, charts and text boxes of a presentation's slides and returns them
 * as JSON with package totals. `office_package_inventory` lists the entries, orders the slide
 * parts by number and reads each one with its relationship part. The relationship ids that lead to
 * stored images are collected first, because the pass over the slide's XML needs them to tell
 * embedded pictures from others. A failed read or parse of a slide or its relationships ends the
 * whole inventory, while a slide with no relationship part is still counted.
 */
#include "documents/office/package_inventory.hpp"

#include "common/files/zip.hpp"
#include "common/os_error.hpp"
#include "common/text/unicode.hpp"
#include "common/xml_pull.hpp"
#include "documents/verification/package_audit.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <map>
#include <unordered_set>

namespace tarvo::documents {
namespace {

using Json = nlohmann::json;
using Ids = std::unordered_set<std::string>;

constexpr std::string_view kSlidePrefix = "ppt/slides/slide";
constexpr std::string_view kReview =
    "Compare the inventory to the requested imagery, editable charts/tables and total slide count. Package validity "
    "alone does not establish visual quality.";

// Relationship parts under "ppt/slides/_rels/" fail the prefix test. A name without a number
// passes and is sorted last.
bool is_slide_part(std::string_view name) {
  return name.size() > 15 && name.starts_with(kSlidePrefix) && name.ends_with(".xml");
}

tl::expected<std::string, std::string> read_text(const common::ZipArchive& package, std::size_t index,
                                                 std::size_t limit, std::string_view oversized) {
  auto bytes = package.read_entry(index, limit);
  // Only the size failure gets the caller's wording, which tells which kind of part was too large;
  // other read errors keep their own text.
  if (!bytes && bytes.error().kind == common::ZipError::Kind::TooLarge) return tl::unexpected(std::string(oversized));
  if (!bytes) return tl::unexpected(bytes.error().message);
  if (!common::is_valid_utf8(*bytes)) return tl::unexpected(std::string("stream did not contain valid UTF-8"));
  return std::move(*bytes);
}

// End tags are left out so that an element written with a start and an end tag counts once.
bool is_start(const common::XmlToken& token) {
  return token.kind == common::XmlTokenKind::StartTag || token.kind == common::XmlTokenKind::EmptyTag;
}

// Gathers the ids of relationships that are internal, of an image type and aimed at an entry the
// package really has. `folder` is the slide's folder, against which targets are resolved.
tl::expected<Ids, std::string> image_relationships(std::string_view folder,
                                                   std::string_view rels, const std::unordered_set<std::string>& names) {
  Ids ids;
  common::XmlPullReader reader(rels);
  for (;;) {
    auto token = reader.next();
    if (!token) return tl::unexpected(token.error().message);
    if (token->kind == common::XmlTokenKind::End) return ids;
    if (!is_start(*token) || common::xml_local_name(token->name) != "Relationship") continue;
    auto attributes = common::parse_xml_attributes(token->body);
    if (!attributes) return tl::unexpected(attributes.error().message);
    std::map<std::string, std::string> values;
    for (const common::XmlAttribute& attribute : *attributes) {
      auto value = common::decode_xml_entities(attribute.raw_value);
      if (!value) return tl::unexpected(value.error().message);
      if (!values.emplace(std::string(attribute.name), std::move(*value)).second) {
        return tl::unexpected("duplicate attribute " + std::string(attribute.name));
      }
    }
    // A missing `TargetMode` is inserted as an empty string and so treated as internal.
    if (values["TargetMode"] == "External") continue;
    const auto id = values.find("Id");
    const auto target = values.find("Target");
    // `values["Type"]` may insert while `id` and `target` are held. That is sound because
    // inserting into a `std::map` keeps iterators valid; a hash map could rehash and break them.
    if (!values["Type"].ends_with("/image") || id == values.end() || target == values.end()) continue;
    // From "ppt/slides", the target "../media/image1.png" means "ppt/media/image1.png", the form
    // in which entry names are compared.
    const std::string resolved = resolve_part_target(folder, target->second);
    if (names.contains(resolved) && !resolved.ends_with('/')) ids.insert(id->second);
  }
}

// Matches `embed` under any namespace prefix. Attributes that cannot be parsed make the picture
// count as not embedded instead of failing the slide.
bool blip_is_embedded(std::string_view body, const Ids& ids) {
  if (ids.empty()) return false;
  auto attributes = common::parse_xml_attributes(body);
  if (!attributes) return false;
  for (const common::XmlAttribute& attribute : *attributes) {
    if (common::xml_local_name(attribute.name) == "embed" && common::is_valid_utf8(attribute.raw_value) &&
        ids.contains(std::string(attribute.raw_value))) {
      return true;
    }
  }
  return false;
}

// Elements are counted by local name at any depth. `pic` and `blip` are counted independently: two
// pictures, one stored and one linked, give `images` 2 and `embedded_images` 1, while an image
// used as a shape's fill adds to `embedded_images` alone.
tl::expected<Json, std::string> slide_counts(std::string_view part, std::string_view xml, const Ids& ids) {
  std::uint64_t images = 0, embedded = 0, tables = 0, charts = 0, text_boxes = 0;
  common::XmlPullReader reader(xml);
  for (;;) {
    auto token = reader.next();
    if (!token) return tl::unexpected(token.error().message);
    if (token->kind == common::XmlTokenKind::End) break;
    if (!is_start(*token)) continue;
    const std::string_view name = common::xml_local_name(token->name);
    if (name == "pic") ++images;
    else if (name == "tbl") ++tables;
    else if (name == "chart") ++charts;
    else if (name == "cNvSpPr" && has_txbox_attribute(token->body)) ++text_boxes;
    else if (name == "blip" && blip_is_embedded(token->body, ids)) ++embedded;
  }
  return Json{{"embedded_images", embedded}, {"images", images},     {"native_charts", charts},
              {"native_tables", tables},     {"part", std::string(part)}, {"text_boxes", text_boxes}};
}

}  // namespace

// "ppt/slides/slide12.xml" is trimmed to "12" and gives 12.
std::uint64_t slide_number_from_part_name(std::string_view name) {
  while (name.starts_with(kSlidePrefix)) name.remove_prefix(kSlidePrefix.size());
  while (name.ends_with(".xml")) name.remove_suffix(4);
  // `std::from_chars` does not accept a plus sign, so one is removed beforehand.
  if (name.starts_with('+')) name.remove_prefix(1);
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
  // The whole remainder must be digits: "12a" stops early at "a" and gives the largest value, as
  // do an empty remainder and a number too big for 64 bits.
  if (name.empty() || error != std::errc() || end != name.data() + name.size() ||
      !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return number;
}

// The name is compared with its prefix, so `x:txBox` does not count. An unparsable tag gives
// false.
bool has_txbox_attribute(std::string_view body) {
  auto attributes = common::parse_xml_attributes(body);
  if (!attributes) return false;
  return std::any_of(attributes->begin(), attributes->end(), [](const common::XmlAttribute& attribute) {
    return attribute.name == "txBox" && (attribute.raw_value == "true" || attribute.raw_value == "1");
  });
}

namespace {
std::uint64_t sum_member(const std::vector<Json>& values, const char* member) {
  std::uint64_t sum = 0;
  for (const Json& value : values) {
    if (!value.is_object()) continue;
    const auto found = value.find(member);
    // The JSON type must be unsigned, so a value stored from a signed `int` is skipped even when
    // positive. `slide_counts` stores `std::uint64_t`, which meets this.
    if (found != value.end() && found->is_number_unsigned()) sum += found->get<std::uint64_t>();
  }
  return sum;
}
}  // namespace

std::uint64_t count_embedded_images(const std::vector<Json>& values) { return sum_member(values, "embedded_images"); }
std::uint64_t count_result_images(const std::vector<Json>& values) { return sum_member(values, "images"); }

// Goes by entry names alone, whether or not a slide refers to the workbook.
std::size_t count_embedded_workbooks(const std::vector<std::string>& names) {
  return static_cast<std::size_t>(std::count_if(names.begin(), names.end(), [](const std::string& name) {
    return name.size() >= 15 && name.starts_with("ppt/embeddings/") && name.ends_with(".xlsx");
  }));
}

tl::expected<Json, std::string> office_package_inventory(const std::filesystem::path& path) {
  // Opened and closed at once, so that a missing or unreadable file is reported with the system's
  // own error text before the archive is opened.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(common::os_error_text(errno));
  ::close(fd);
  auto package = common::ZipArchive::open_file(path);
  if (!package) return tl::unexpected(package.error().message);
  std::vector<std::string> names;
  std::unordered_set<std::string> name_set;
  // Holds entry indices, which serve both `read_entry` and `names`; the two agree because the loop
  // pushes each entry's name in order.
  std::vector<std::size_t> slides;
  for (std::size_t i = 0; i < package->size(); ++i) {
    const std::string& name = package->entries()[i].name;
    names.push_back(name);
    name_set.insert(name);
    if (is_slide_part(name)) slides.push_back(i);
  }
  // Sorting by number puts slide2 before slide10, which sorting by text would not. Slides with
  // equal numbers, including those without one, keep their package order.
  std::stable_sort(slides.begin(), slides.end(), [&](std::size_t a, std::size_t b) {
    return slide_number_from_part_name(names[a]) < slide_number_from_part_name(names[b]);
  });
  std::vector<Json> slide_objects;
  for (std::size_t index : slides) {
    const std::string& part = names[index];
    auto xml = read_text(*package, index, kSlidePartLimit, "oversized slide part");
    if (!xml) return tl::unexpected(xml.error());
    const std::size_t slash = part.rfind('/');
    if (slash == std::string::npos) return tl::unexpected(std::string("invalid slide part"));
    const std::string folder = part.substr(0, slash);
    // For "ppt/slides/slide1.xml" this is "ppt/slides/_rels/slide1.xml.rels".
    const std::string rels_name = folder + "/_rels/" + part.substr(slash + 1) + ".rels";
    // Stays empty when the slide has no relationship part; then no picture counts as embedded, but
    // the other counts are still made.
    Ids ids;
    if (auto rels_index = package->find(rels_name)) {
      auto rels = read_text(*package, *rels_index, kSlideRelationshipsLimit, "oversized slide relationship part");
      if (!rels) return tl::unexpected(rels.error());
      auto found = image_relationships(folder, *rels, name_set);
      if (!found) return tl::unexpected(found.error());
      ids = std::move(*found);
    }
    auto counts = slide_counts(part, *xml, ids);
    if (!counts) return tl::unexpected(counts.error());
    slide_objects.push_back(std::move(*counts));
  }
  return Json{{"embedded_image_instances", count_embedded_images(slide_objects)},
              {"embedded_workbooks", count_embedded_workbooks(names)},
              {"image_instances", count_result_images(slide_objects)},
              {"review", kReview},
              {"slide_count", slide_objects.size()},
              {"slides", slide_objects}};
}

}  // namespace tarvo::documents
