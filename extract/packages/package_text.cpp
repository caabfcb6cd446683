#include "extract/packages/package_text.hpp"

#include "common/text/unicode.hpp"
#include "common/files/zip.hpp"
#include "extract/document_text.hpp"
#include "extract/markup/html_text.hpp"
#include "extract/packages/ebook_structure.hpp"
#include "extract/packages/package_xml.hpp"
#include "extract/packages/spreadsheet_structure.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarvo::extract {

namespace {

constexpr std::string_view kSharedStringsPart = "xl/sharedStrings.xml";
constexpr std::string_view kWorksheetPrefix = "xl/worksheets/";
constexpr std::string_view kOdsContentPart = "content.xml";

// The main parts of the package kinds, in the order their text comes.
constexpr std::array<std::string_view, 9> kMainParts = {
    "word/document.xml",  "content.xml", "xl/sharedStrings.xml", "ppt/slides/slide", "xl/worksheets/sheet",
    "OEBPS/content.opf", "OEBPS/Text/", "index.xml",            "preview.xml",
};

bool is_xml_part(std::string_view name) { return name.ends_with(".xml"); }

// The e-book package document and chapters are markup under other endings.
bool is_ebook_pattern(std::string_view pattern) { return pattern.starts_with("OEBPS/"); }

bool is_chapter_part(std::string_view name) {
  return name.ends_with(".xhtml") || name.ends_with(".html") || name.ends_with(".htm");
}

bool is_ebook_part(std::string_view name) {
  return is_xml_part(name) || name.ends_with(".opf") || is_chapter_part(name);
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
  Gatherer(const common::ZipArchive& archive, std::string text) : archive_(archive), text_(std::move(text)) {}

  // Adds the part's text and line; true once the text has reached the limit.
  bool add(std::size_t index) {
    auto content = archive_.read_entry(index, kMaxPackagePartBytes);
    if (!content || !common::is_valid_utf8(*content)) return false;
    // A chapter is read as the page a reader sees; other parts lose their tags.
    text_ += is_chapter_part(archive_.entries()[index].name) ? html_text(*content) : strip_markup(*content);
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
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '<') {
      in_markup = true;
    } else if (c == '>') {
      out.push_back(' ');
      in_markup = false;
    } else if (in_markup) {
      continue;
    } else if (const std::size_t reference = append_character_reference(out, text.substr(i)); reference > 0) {
      i += reference - 1;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

namespace {

// The package's parts gathered after `text`, those `covered` holds passed by.
tl::expected<std::string, ExtractionError> gather_package_text(const std::filesystem::path& path, std::string text,
                                                               bool (*covered)(std::string_view name)) {
  auto archive = open_package(path);
  if (!archive) return tl::unexpected(std::move(archive.error()));
  const auto& entries = archive->entries();
  std::vector<bool> taken(entries.size(), false);
  for (std::size_t i = 0; i < entries.size(); ++i) taken[i] = covered(entries[i].name);
  Gatherer gathered(*archive, std::move(text));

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

bool nothing_covered(std::string_view) { return false; }

// Each run of white space as one line feed when it holds one, else as one
// space, and none at the start: a workbook's styles and listings are tags
// alone, which would spend the text limit on the spaces they leave.
std::string squeezed_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = text.find_first_not_of(" \t\r\n", i);
    const std::string_view run = text.substr(i, std::min(start, text.size()) - i);
    if (!run.empty() && !out.empty()) out.push_back(run.find('\n') == std::string_view::npos ? ' ' : '\n');
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(text.find_first_of(" \t\r\n", start), text.size());
    out.append(text.substr(start, end - start));
    i = end;
  }
  return out;
}

// The parts whose cells the workbook readers have written.
bool is_cell_part(std::string_view name) {
  return name == kSharedStringsPart || name == kOdsContentPart || name.starts_with(kWorksheetPrefix);
}

}  // namespace

tl::expected<std::string, ExtractionError> extract_package_text(const std::filesystem::path& path) {
  return gather_package_text(path, std::string(), nothing_covered);
}

tl::expected<std::string, ExtractionError> extract_workbook_text(const std::filesystem::path& path,
                                                                 WorkbookKind kind) {
  // The sheets are read no further than the text keeps.
  auto sheets = kind == WorkbookKind::OpenDocument ? extract_ods_units(path, kMaxExtractedText)
                                                   : extract_xlsx_units(path, kMaxExtractedText);
  // A workbook the sheet reader refuses still gives the text of its parts;
  // one given up at its deadline gives nothing more.
  if (!sheets && sheets.error().kind == ExtractionError::Kind::Deadline) return tl::unexpected(sheets.error());
  if (!sheets) return extract_package_text(path);
  std::string text;
  for (const StructuredUnit& sheet : sheets->units) {
    text += sheet.title;
    text += '\n';
    std::size_t start = 0;
    while (start < sheet.body.size() && text.size() < kMaxExtractedText) {
      const std::size_t end = std::min(sheet.body.find('\n', start), sheet.body.size());
      text += workbook_text_of_line(std::string_view(sheet.body).substr(start, end - start));
      text += '\n';
      start = end + 1;
    }
    if (text.size() >= kMaxExtractedText) return text;
  }
  auto rest = gather_package_text(path, std::string(), is_cell_part);
  if (!rest) return tl::unexpected(std::move(rest.error()));
  return text + squeezed_white_space(*rest);
}

}  // namespace tarvo::extract
