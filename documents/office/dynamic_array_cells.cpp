// Emptying the cached results of dynamic-array formula cells in a saved
// workbook package.

#include "documents/office/dynamic_array_cells.hpp"

#include "common/files/zip.hpp"
#include "common/files/zip_writer.hpp"

#include <vector>

namespace tarvo::documents {
namespace {

// The slash test starts after the prefix, so "xl/worksheets/sheet1.xml" passes and a part in a
// subfolder such as "xl/worksheets/_rels/" does not.
constexpr std::string_view kSheetPrefix = "xl/worksheets/";
constexpr std::string_view kCachedZero = "<v>0</v></c>";
// The largest part read back; the workbook writer's own bound for a package.
constexpr std::size_t kPartLimit = std::size_t{1} << 31;

bool is_sheet_part(std::string_view name) {
  return name.starts_with(kSheetPrefix) && name.ends_with(".xml") &&
         name.find('/', kSheetPrefix.size()) == std::string_view::npos;
}

}  // namespace

std::string empty_dynamic_array_results_of_sheet(std::string_view sheet_xml) {
  std::string out;
  out.reserve(sheet_xml.size());
  // Invariant: input before `at` is already in `out`, patched or copied, so a break can leave the
  // rest to the final append.
  std::size_t at = 0;
  for (;;) {
    const std::size_t cell = sheet_xml.find("<c ", at);
    if (cell == std::string_view::npos) break;
    const std::size_t tag_end = sheet_xml.find('>', cell);
    if (tag_end == std::string_view::npos) break;
    const std::string_view start_tag = sheet_xml.substr(cell, tag_end - cell);
    const std::size_t close = sheet_xml.find("</c>", tag_end);
    // The order matters: `close` must be known to exist before `close + 4` is used. A self-closing
    // cell has no "</c>" of its own, so the one found would belong to a later cell. A cell that
    // already has a type keeps it, since a second `t` attribute would make the XML malformed.
    const bool marked = start_tag.find(" cm=\"") != std::string_view::npos &&
                        start_tag.find(" t=\"") == std::string_view::npos && !start_tag.ends_with("/") &&
                        close != std::string_view::npos &&
                        sheet_xml.substr(tag_end, close + 4 - tag_end).ends_with(kCachedZero) &&
                        sheet_xml.substr(tag_end, close - tag_end).find("<f") != std::string_view::npos;
    if (!marked) {
      // Only the start tag is consumed here; the cell's content is copied with the next piece or
      // the tail.
      out.append(sheet_xml.substr(at, tag_end + 1 - at));
      at = tag_end + 1;
      continue;
    }
    // `<c r="A1" cm="1"><f>X</f><v>0</v></c>` becomes `<c r="A1" cm="1"
    // t="str"><f>X</f><v></v></c>`.
    out.append(sheet_xml.substr(at, tag_end - at));
    out += " t=\"str\"";
    const std::size_t zero = close + 4 - kCachedZero.size();
    out.append(sheet_xml.substr(tag_end, zero - tag_end));
    out += "<v></v></c>";
    at = close + 4;
  }
  out.append(sheet_xml.substr(at));
  return out;
}

tl::expected<std::string, std::string> empty_dynamic_array_results(std::string package) {
  auto archive = common::ZipArchive::open_bytes(package);
  if (!archive) return tl::unexpected(archive.error().message);
  std::vector<std::pair<std::string, std::string>> parts;
  bool changed = false;
  // Every entry is read, not just the sheets, because a changed package is written anew from
  // `parts`, in archive order.
  for (std::size_t i = 0; i < archive->size(); ++i) {
    auto bytes = archive->read_entry(i, kPartLimit);
    if (!bytes) return tl::unexpected(bytes.error().message);
    const std::string& name = archive->entries()[i].name;
    if (is_sheet_part(name) && bytes->find(" cm=\"") != std::string::npos) {
      std::string patched = empty_dynamic_array_results_of_sheet(*bytes);
      // Compared before the move below empties `patched`. A sheet can hold a `cm` mark and still
      // come back equal, for example when the cached value is not 0.
      changed = changed || patched != *bytes;
      *bytes = std::move(patched);
    }
    parts.emplace_back(name, std::move(*bytes));
  }
  if (!changed) return package;
  common::ZipWriter writer;
  for (const auto& [name, bytes] : parts) {
    if (auto added = writer.add(name, bytes); !added) return tl::unexpected(added.error());
  }
  return std::move(writer).finish();
}

}  // namespace tarvo::documents
