// Inspection reads the package between two fingerprints of the file, so a
// listing never mixes two versions of the document.

#include "documents/office_text/office_text_inspect.hpp"

#include "common/text/unicode.hpp"
#include "documents/files/file_fingerprint.hpp"
#include "documents/office_text/office_package.hpp"
#include "documents/office_text/text_blocks.hpp"
#include "documents/writers/document_file_writer.hpp"

#include <algorithm>
#include <vector>

namespace tarvo::documents {
namespace {

// Counted in characters; scalar_prefix keeps the cut from splitting a UTF-8 sequence.
constexpr std::size_t kListedCharacters = 4000;
constexpr std::string_view kInstruction =
    "Use exact non-truncated text and part with edit_office_text; inspect more blocks via next_offset. text_block is "
    "an inspection ordinal, not a shape ID or page number. DOCX XML parts do not identify rendered page numbers. This "
    "inventory does not prove layout quality; render and visually inspect the changed document.";

}  // namespace

// An empty result stands for an unsupported format; both inspection and editing test for it before
// they open the file.
std::string office_text_format(const std::filesystem::path& path) {
  const std::string extension = lowercase_extension(path);
  return extension == "docx" || extension == "pptx" ? extension : std::string();
}

tl::expected<nlohmann::json, std::string> office_text_inspect(const std::filesystem::path& path,
                                                              const std::optional<std::string>& part,
                                                              std::uint64_t offset, std::uint64_t limit) {
  const std::string format = office_text_format(path);
  if (format.empty())
    return tl::unexpected(std::string("Template inspection supports .docx and .pptx; use read_file for other formats"));
  if (limit < 1 || limit > 100) return tl::unexpected(std::string("Inspection limit must be 1..100 text blocks"));
  auto before = file_content_fingerprint(path);
  if (!before) return tl::unexpected(before.error());
  auto package = read_office_package(path);
  if (!package) return tl::unexpected(package.error());
  // The name must be a text part of this format and also exist in the package, so a media file or
  // a misspelled name gives an error, not an empty listing.
  if (part && !(is_office_text_part(format, *part) && package->contains(*part)))
    return tl::unexpected(std::string("Requested part is not an existing supported text part"));

  // The pointers refer to the map's own entries, so the package must not be modified while they
  // are in use.
  std::vector<const OfficePackage::value_type*> parts;
  for (const auto& entry : *package)
    if (is_office_text_part(format, entry.first) && (!part || entry.first == *part)) parts.push_back(&entry);
  // The map sorts by bytes, which puts slide10.xml before slide2.xml, so the parts get an order of
  // their own. Offsets count blocks across parts in this order.
  std::sort(parts.begin(), parts.end(),
            [](auto* a, auto* b) { return office_part_order_key(a->first) < office_part_order_key(b->first); });

  std::uint64_t seen = 0;
  std::uint64_t listed = 0;
  nlohmann::json summaries = nlohmann::json::array();
  nlohmann::json blocks = nlohmann::json::array();
  for (const auto* entry : parts) {
    if (!common::is_valid_utf8(entry->second)) return tl::unexpected(std::string("Office XML must be UTF-8"));
    auto read = read_text_blocks(entry->second);
    if (!read) return tl::unexpected(read.error());
    std::uint64_t ordinal = 0;
    std::uint64_t count = 0;
    for (const TextBlock& block : *read) {
      // The ordinal counts empty blocks too, while offset and totals skip them: for blocks "A", ""
      // and "B" the ordinals listed are 1 and 3, at offsets 0 and 1.
      ++ordinal;
      const std::string text = block.text();
      if (text.empty()) continue;
      // The loop goes on after the page is full, because the totals and the part summaries cover
      // the blocks outside the page as well.
      if (seen >= offset && listed < limit) {
        const std::string_view shown = common::scalar_prefix(text, kListedCharacters);
        blocks.push_back({{"formatting_runs", block.runs.size()},
                          {"part", entry->first},
                          {"text", shown},
                          {"text_block", ordinal},
                          {"truncated", shown.size() < text.size()}});
        ++listed;
      }
      ++count;
      ++seen;
    }
    summaries.push_back({{"bytes", entry->second.size()}, {"part", entry->first}, {"text_blocks", count}});
  }
  // The comparison follows all reading, so the fingerprint returned belongs to the content that
  // was listed.
  auto after = file_content_fingerprint(path);
  if (!after) return tl::unexpected(after.error());
  if (*after != *before)
    return tl::unexpected(std::string("Document changed during inspection; inspect again before editing"));

  const std::size_t charts = count_named_parts(*package, "ppt/charts/chart", ".xml") +
                             count_named_parts(*package, "word/charts/chart", ".xml");
  // The inventory counts the whole package even when one part was requested, whereas
  // total_text_blocks covers only the parts selected.
  nlohmann::json result = {
      {"path", common::lossy_utf8(path.native())},
      {"fingerprint", *before},
      {"format", format},
      {"signed", package_has_xml_signatures(*package)},
      {"parts", std::move(summaries)},
      {"inventory",
       {{"media_parts", count_media_parts(*package)},
        {"native_chart_parts", charts},
        {"package_parts", package->size()},
        {"slides", count_named_parts(*package, "ppt/slides/slide", ".xml")}}},
      {"offset", offset},
      {"total_text_blocks", seen},
      {"blocks", std::move(blocks)},
      {"instruction", kInstruction},
  };
  // With 30 blocks, offset 10 and limit 5 the next offset is 15. With 12 blocks only two are
  // listed, 12 is not below 12, and null marks the end; an offset past the end gives null as well.
  result["next_offset"] = offset + listed < seen ? nlohmann::json(offset + listed) : nlohmann::json(nullptr);
  return result;
}

}  // namespace tarvo::documents
