#include "extract/package_text.hpp"

#include "common/text/unicode.hpp"
#include "common/files/zip.hpp"
#include "extract/document_text.hpp"
#include "extract/ebook_structure.hpp"
#include "extract/package_xml.hpp"

#include <array>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarvo::extract {

namespace {

// The main parts of the package kinds, in the order their text comes.
constexpr std::array<std::string_view, 9> kMainParts = {
    "word/document.xml",  "content.xml", "xl/sharedStrings.xml", "ppt/slides/slide", "xl/worksheets/sheet",
    "OEBPS/content.opf", "OEBPS/Text/", "index.xml",            "preview.xml",
};

bool is_xml_part(std::string_view name) { return name.ends_with(".xml"); }

// The e-book package document and chapters are markup under other endings.
bool is_ebook_pattern(std::string_view pattern) { return pattern.starts_with("OEBPS/"); }

bool is_ebook_part(std::string_view name) {
  return is_xml_part(name) || name.ends_with(".opf") || name.ends_with(".xhtml") || name.ends_with(".html") ||
         name.ends_with(".htm");
}

// E-book chapters may lie in any folder (the archive root, "OEBPS/sections/",
// beside the package document): the spine names them, and they come in its
// order where the chapter folder pattern stands.
constexpr std::string_view kChapterPattern = "OEBPS/Text/";

bool matches(std::string_view name, std::string_view pattern) {
  if (name.find(pattern) == std::string_view::npos) return false;
  return is_ebook_pattern(pattern) ? is_ebook_part(name) : is_xml_part(name);
}

// The first entry of each name, so that a long spine costs one lookup per
// chapter.
std::unordered_map<std::string_view, std::size_t> entries_by_name(const std::vector<common::ZipEntry>& entries) {
  std::unordered_map<std::string_view, std::size_t> names;
  for (std::size_t i = 0; i < entries.size(); ++i) names.try_emplace(entries[i].name, i);
  return names;
}

class Gatherer {
 public:
  explicit Gatherer(const common::ZipArchive& archive) : archive_(archive) {}

  // Adds the part's text and line; true once the text has reached the limit.
  bool add(std::size_t index) {
    auto content = archive_.read_entry(index, kMaxPackagePartBytes);
    if (!content || !common::is_valid_utf8(*content)) return false;
    text_ += strip_markup(*content);
    text_ += '\n';
    return text_.size() >= kMaxExtractedText;
  }

  std::string take() { return std::move(text_); }

 private:
  const common::ZipArchive& archive_;
  std::string text_;
};

}  // namespace

std::string strip_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_markup = false;
  // "<" and ">" are ASCII, so bytes can be scanned in place of characters.
  for (const char c : text) {
    if (c == '<') {
      in_markup = true;
    } else if (c == '>') {
      out.push_back(' ');
      in_markup = false;
    } else if (!in_markup) {
      out.push_back(c);
    }
  }
  return out;
}

tl::expected<std::string, ExtractionError> extract_package_text(const std::filesystem::path& path) {
  auto archive = open_package(path);
  if (!archive) return tl::unexpected(std::move(archive.error()));
  const auto& entries = archive->entries();
  std::vector<bool> taken(entries.size(), false);
  Gatherer gathered(*archive);

  for (const std::string_view pattern : kMainParts) {
    if (pattern == kChapterPattern) {
      // A package document that cannot be read or parsed names no chapter;
      // the chapter folder pattern still applies.
      const std::vector<std::string> spine = epub_spine_paths(*archive).value_or(std::vector<std::string>());
      const auto names = entries_by_name(entries);
      for (const std::string& chapter : spine) {
        const auto found = names.find(chapter);
        if (found == names.end() || taken[found->second]) continue;
        const std::size_t index = found->second;
        if (auto opened = archive->check_entry(index); !opened) return tl::unexpected(archive_error(opened.error()));
        taken[index] = true;
        if (gathered.add(index)) return gathered.take();
      }
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (taken[i]) continue;
      if (auto opened = archive->check_entry(i); !opened) return tl::unexpected(archive_error(opened.error()));
      const std::string& name = entries[i].name;
      if (!matches(name, pattern)) continue;
      taken[i] = true;
      if (gathered.add(i)) return gathered.take();
    }
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (taken[i]) continue;
    if (auto opened = archive->check_entry(i); !opened) return tl::unexpected(archive_error(opened.error()));
    if (!is_xml_part(entries[i].name)) continue;
    if (gathered.add(i)) return gathered.take();
  }
  return gathered.take();
}

}  // namespace tarvo::extract
