// The slide and worksheet order of Office Open XML packages: the main part's
// listing resolved through its relationships, else the numbered part names.

#include "extract/packages/package_order.hpp"

#include "common/try.hpp"
#include "extract/packages/package_xml.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>

namespace tarvo::extract {

namespace {

constexpr std::string_view kPartSuffix = ".xml";

using RelationshipMap = std::map<std::string, std::string, std::less<>>;

// Id to target; a later relationship with the same id replaces the earlier.
RelationshipMap read_relationships(const XmlPart& part) {
  // Elements are matched at any depth and by local name, so a namespace prefix makes no
  // difference. One without an Id or a Target is passed over, and an id that pointed to it then
  // resolves to nothing.
  RelationshipMap targets;
  for_each_descendant(part.document(), [&](const pugi::xml_node& element) {
    if (!is_element(element, "Relationship")) return;
    const pugi::xml_attribute id = first_attribute(element, "Id");
    if (!id) return;
    const pugi::xml_attribute target = first_attribute(element, "Target");
    if (!target) return;
    targets.insert_or_assign(std::string(id.value()), std::string(target.value()));
  });
  return targets;
}

// Only the leading "/" or "./" forms are resolved: ".." stays as written, so
// a target that climbs out of the base folder names no part and reads as
// absent rather than reaching another part of the package.
std::string part_path(std::string_view target, std::string_view base_folder) {
  if (target.starts_with('/')) {
    while (target.starts_with('/')) target.remove_prefix(1);
    return std::string(target);
  }
  while (target.starts_with("./")) target.remove_prefix(2);
  // Plain joining, so the base folder has to bring its own closing "/": "ppt/" and
  // "slides/slide1.xml" give "ppt/slides/slide1.xml", the same name the rooted
  // "/ppt/slides/slide1.xml" gives above.
  std::string path(base_folder);
  path += target;
  return path;
}

// `target` taken from `folder` (ending in "/" or empty), "." and ".."
// segments applied; nothing for one that climbs above the package root.
std::optional<std::string> resolved_part(std::string_view folder, std::string_view target) {
  // Works as a stack of views into both arguments, copied only when the path is joined at the end.
  // From "ppt/slides/", the target "../notesSlides/notesSlide1.xml" pushes "ppt" and "slides",
  // drops "slides" at "..", and ends as "ppt/notesSlides/notesSlide1.xml".
  std::vector<std::string_view> segments;
  std::string_view rest = target;
  // A rooted target counts from the package root, so the folder adds no segments to it.
  if (rest.starts_with('/')) {
    rest.remove_prefix(1);
  } else {
    rest = folder;
    // Only names followed by a "/" are pushed: a folder passed without its closing slash would
    // lose its last segment.
    for (std::size_t slash; (slash = rest.find('/')) != std::string_view::npos; rest.remove_prefix(slash + 1)) {
      segments.push_back(rest.substr(0, slash));
    }
    rest = target;
  }
  while (!rest.empty()) {
    const std::size_t slash = std::min(rest.find('/'), rest.size());
    const std::string_view segment = rest.substr(0, slash);
    // The last segment has no slash after it, so the step is held to what remains; removing more
    // than the view's length is undefined.
    rest.remove_prefix(std::min(slash + 1, rest.size()));
    if (segment == "..") {
      // Climbing out ends the resolution at once, even if later segments would lead back into a
      // folder of the package.
      if (segments.empty()) return std::nullopt;
      segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
  }
  std::string path;
  for (const std::string_view segment : segments) {
    if (!path.empty()) path.push_back('/');
    path += segment;
  }
  return path;
}

std::optional<std::uint32_t> part_number(std::string_view name, std::string_view prefix) {
  // Tested first so that prefix and suffix cannot overlap and the unsigned subtraction below
  // cannot wrap. With the 19-character prefix "xl/worksheets/sheet", the 25-character name
  // "xl/worksheets/sheet12.xml" leaves 25 - 19 - 4 = 2 characters, "12".
  if (name.size() < prefix.size() + kPartSuffix.size()) return std::nullopt;
  if (!name.starts_with(prefix) || !name.ends_with(kPartSuffix)) return std::nullopt;
  return parse_decimal_u32(name.substr(prefix.size(), name.size() - prefix.size() - kPartSuffix.size()));
}

}  // namespace

tl::expected<std::optional<std::vector<OrderedPart>>, ExtractionError> ordered_package_parts(
    const common::ZipArchive& archive, std::string_view main_part, std::string_view relationship_part,
    std::string_view listing_element, std::string_view base_folder) {
  using Result = std::optional<std::vector<OrderedPart>>;
  const std::optional<std::string> main_text = TRY(read_package_part(archive, main_part));
  const std::optional<std::string> relationship_text = TRY(read_package_part(archive, relationship_part));
  // Both parts are read before either is found absent, so a read error in the relationship part is
  // reported even when the main part is missing.
  if (!main_text || !relationship_text) return Result();
  const XmlPart main = TRY(parse_xml_part(*main_text));
  const XmlPart relationships = TRY(parse_xml_part(*relationship_text));

  const RelationshipMap targets = read_relationships(relationships);
  std::vector<OrderedPart> parts;
  for_each_descendant(main.document(), [&](const pugi::xml_node& element) {
    if (!is_element(element, listing_element)) return;
    // The prefixed r:id, not the plain id a "sldId" also carries.
    const pugi::xml_attribute reference = first_prefixed_attribute(element, "id");
    if (!reference) return;
    // The map's transparent comparison lets a view be looked up without building a string.
    const auto target = targets.find(std::string_view(reference.value()));
    // One unresolved reference drops that entry alone; the numbered names take over only when
    // every entry is dropped.
    if (target == targets.end()) return;
    OrderedPart part{.path = part_path(target->second, base_folder), .name = std::nullopt};
    if (const pugi::xml_attribute name = first_attribute(element, "name")) part.name = std::string(name.value());
    parts.push_back(std::move(part));
  });
  if (parts.empty()) return Result();
  return Result(std::move(parts));
}

std::vector<OrderedPart> numbered_package_parts(const common::ZipArchive& archive, std::string_view prefix) {
  std::vector<std::pair<std::uint32_t, std::size_t>> numbered;
  const std::vector<common::ZipEntry>& entries = archive.entries();
  for (std::size_t index = 0; index < entries.size(); ++index) {
    const std::optional<std::uint32_t> number = part_number(entries[index].name, prefix);
    // An entry that fails its check is left out here, whereas read_package_part turns the same
    // failure into an error.
    if (!number || !archive.check_entry(index)) continue;
    numbered.emplace_back(*number, index);
  }
  // Compares the parsed numbers, not the names, so slide2.xml comes before slide10.xml.
  std::stable_sort(numbered.begin(), numbered.end(),
                   [](const auto& left, const auto& right) { return left.first < right.first; });
  std::vector<OrderedPart> parts;
  parts.reserve(numbered.size());
  for (const auto& [number, index] : numbered) parts.push_back({.path = entries[index].name, .name = std::nullopt});
  return parts;
}

std::optional<std::string> related_package_part(const common::ZipArchive& archive, std::string_view part,
                                                std::string_view type) {
  const std::size_t slash = part.rfind('/');
  // The folder keeps its closing slash, which resolved_part relies on. "ppt/slides/slide1.xml"
  // leads to "ppt/slides/_rels/slide1.xml.rels", and a part at the package root to "_rels/" and
  // its name.
  const std::string_view folder = slash == std::string_view::npos ? std::string_view() : part.substr(0, slash + 1);
  const std::string relationship_part =
      std::string(folder) + "_rels/" + std::string(part.substr(folder.size())) + ".rels";
  const auto text = read_package_part(archive, relationship_part);
  if (!text || !*text) return std::nullopt;
  const auto relationships = parse_xml_part(**text);
  if (!relationships) return std::nullopt;
  std::optional<std::string> related;
  for_each_descendant(relationships->document(), [&](const pugi::xml_node& element) {
    // The walk cannot be stopped early, so once a target is found the remaining visits do nothing.
    // A matching relationship whose target climbs out leaves this empty, and the next match is
    // still tried.
    if (related || !is_element(element, "Relationship")) return;
    // A missing attribute reads as an empty string in pugixml, so neither this nor the TargetMode
    // test needs a check for presence.
    const std::string_view kind = first_attribute(element, "Type").value();
    const std::size_t last = kind.rfind('/');
    if (kind.substr(last == std::string_view::npos ? 0 : last + 1) != type) return;
    // An external target is an address outside the package and must not be resolved as an entry
    // name.
    if (std::string_view(first_attribute(element, "TargetMode").value()) == "External") return;
    if (const pugi::xml_attribute target = first_attribute(element, "Target")) {
      related = resolved_part(folder, target.value());
    }
  });
  return related;
}

tl::expected<std::vector<OrderedPart>, ExtractionError> package_part_order(const common::ZipArchive& archive,
                                                                           const PackageListing& listing) {
  std::optional<std::vector<OrderedPart>> ordered = TRY(ordered_package_parts(
      archive, listing.main_part, listing.relationship_part, listing.listing_element, listing.base_folder));
  // Parts from the fallback carry no display name, so callers have to handle an empty name.
  if (ordered) return std::move(*ordered);
  return numbered_package_parts(archive, listing.numbered_prefix);
}

}  // namespace tarvo::extract
