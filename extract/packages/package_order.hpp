#pragma once

// The order in which an Office Open XML package presents its slides or
// worksheets: the main part's list resolved through its relationship part,
// not the order the archive happens to store them in. Where that route
// gives nothing, the numbered part names (slide1.xml, slide2.xml, ...).

#include "common/files/zip.hpp"
#include "extract/extraction_error.hpp"

#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::extract {

struct OrderedPart {
  // The exact entry name.
  std::string path;
  // The display name the main part gives (worksheets only).
  std::optional<std::string> name;

  friend bool operator==(const OrderedPart&, const OrderedPart&) = default;
};

// Where a package kind keeps its list.
struct PackageListing {
  std::string_view main_part;
  std::string_view relationship_part;
  std::string_view listing_element;
  std::string_view base_folder;
  std::string_view numbered_prefix;
};

inline constexpr PackageListing kPresentationListing{"ppt/presentation.xml", "ppt/_rels/presentation.xml.rels",
                                                     "sldId", "ppt/", "ppt/slides/slide"};
inline constexpr PackageListing kWorkbookListing{"xl/workbook.xml", "xl/_rels/workbook.xml.rels", "sheet", "xl/",
                                                 "xl/worksheets/sheet"};

// Nothing when the caller must fall back to the numbered parts (a main or
// relationship part missing, nothing resolved); an error of reading or
// parsing either part is never replaced by the fallback.
tl::expected<std::optional<std::vector<OrderedPart>>, ExtractionError> ordered_package_parts(
    const common::ZipArchive& archive, std::string_view main_part, std::string_view relationship_part,
    std::string_view listing_element, std::string_view base_folder);

// The entries "{prefix}{number}.xml" ordered by number (stable, so equal
// numbers keep archive order). Never fails.
std::vector<OrderedPart> numbered_package_parts(const common::ZipArchive& archive, std::string_view prefix);

// The part that `part`'s relationship of this type names (the type's last
// segment, as "notesSlide"), its target resolved against `part`'s folder,
// "../" included. Nothing when there is none, when the relationship part
// cannot be read or parsed (what it would add is passed over, the part
// itself still read), or when the target climbs out of the package.
std::optional<std::string> related_package_part(const common::ZipArchive& archive, std::string_view part,
                                                std::string_view type);

// The two together, as the presentation and workbook readers use them.
tl::expected<std::vector<OrderedPart>, ExtractionError> package_part_order(const common::ZipArchive& archive,
                                                                           const PackageListing& listing);

}  // namespace tarvo::extract
