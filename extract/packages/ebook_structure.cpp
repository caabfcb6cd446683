// E-books (EPUB) as chapter units: the reading order from the package
// document's manifest and spine (or, without a usable spine, the markup
// entries by name), each chapter's text from its paragraphs and headings, or
// from its markup stripped when it is not well-formed XML.

#include "extract/packages/ebook_structure.hpp"

#include "common/text/unicode.hpp"
#include "common/try.hpp"
#include "extract/markup/html_text.hpp"
#include "extract/packages/package_text.hpp"
#include "extract/packages/package_xml.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::extract {

namespace {

constexpr std::string_view kChapterKind = "chapter";
constexpr std::string_view kPackageDocumentEnding = ".opf";
constexpr std::array<std::string_view, 2> kChapterEndings = {".xhtml", ".html"};
// The elements whose text makes a chapter's body.
constexpr std::array<std::string_view, 4> kTextElements = {"p", "h1", "h2", "h3"};
constexpr std::size_t kChapterTitleCharacters = 100;

// Nested paragraphs repeat the text of those inside them, so hostile
// nesting could make a body far larger than its part; it is bounded.
constexpr std::size_t kMaxChapterBodyBytes = 4 * kMaxXmlPartBytes;
constexpr std::string_view kChapterTooLarge = "{} text exceeds size limit";

bool is_blank(std::string_view text) { return common::trim_white_space_view(text).empty(); }

bool is_chapter_name(std::string_view name) {
  return std::any_of(kChapterEndings.begin(), kChapterEndings.end(),
                     [&](std::string_view ending) { return name.ends_with(ending); });
}

bool is_text_element(const pugi::xml_node& node) {
  return std::any_of(kTextElements.begin(), kTextElements.end(),
                     [&](std::string_view name) { return is_element(node, name); });
}

// The names of the entries that open, in directory order, for which `wanted`
// holds; an entry the archive reader cannot open counts as absent.
template <typename Wanted>
std::vector<std::string> openable_entries(const common::ZipArchive& archive, Wanted wanted) {
  std::vector<std::string> names;
  const auto& entries = archive.entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (wanted(entries[i].name) && archive.check_entry(i)) names.push_back(entries[i].name);
  }
  return names;
}

std::optional<std::string> package_document_name(const common::ZipArchive& archive) {
  const auto names =
      openable_entries(archive, [](std::string_view name) { return name.ends_with(kPackageDocumentEnding); });
  if (names.empty()) return std::nullopt;
  return names.front();
}

// The chapter paths the spine lists, in its order: each itemref's href from
// the manifest, below the package document's folder and used as written
// (hrefs are not resolved or percent-decoded).
std::vector<std::string> spine_paths(const XmlPart& package, std::string_view package_name) {
  std::map<std::string, std::string> manifest;
  for_each_descendant(package.document(), [&](const pugi::xml_node& node) {
    if (!is_element(node, "item")) return;
    const pugi::xml_attribute id = first_attribute(node, "id");
    if (!id) return;
    const pugi::xml_attribute href = first_attribute(node, "href");
    if (href) manifest[id.value()] = href.value();
  });
  const std::size_t slash = package_name.rfind('/');
  const std::string_view base =
      slash == std::string_view::npos ? std::string_view() : package_name.substr(0, slash + 1);
  std::vector<std::string> paths;
  for_each_descendant(package.document(), [&](const pugi::xml_node& node) {
    if (!is_element(node, "itemref")) return;
    const pugi::xml_attribute idref = first_attribute(node, "idref");
    if (!idref) return;
    const auto item = manifest.find(idref.value());
    if (item != manifest.end()) paths.push_back(std::string(base) + item->second);
  });
  return paths;
}

tl::expected<std::vector<std::string>, ExtractionError> reading_order(const common::ZipArchive& archive) {
  std::vector<std::string> paths = TRY(epub_spine_paths(archive));
  if (!paths.empty()) return paths;
  std::vector<std::string> names = openable_entries(archive, is_chapter_name);
  std::stable_sort(names.begin(), names.end());
  return names;
}

// The texts of a chapter's paragraphs and headings: every text node in
// document order, joined, and each paragraph as the span of text nodes in
// its subtree. A paragraph's text includes that of paragraphs nested in it,
// so reading each one's subtree on its own would cost the square of the
// nesting depth; one pass over the part costs its size.
class ChapterText {
 public:
  explicit ChapterText(const pugi::xml_document& document) {
    offsets_.push_back(0);
    with_text_.push_back(0);
    walk_subtree(
        document, [&](const pugi::xml_node& node) { enter(node); },
        [&](const pugi::xml_node& node) { leave(node); });
  }

  // The paragraphs with text, joined with line feeds; nested paragraphs
  // repeat their text, up to kMaxChapterBodyBytes.
  tl::expected<std::string, ExtractionError> body(std::string_view path) const {
    std::string body;
    for (const Span& span : spans_) {
      if (with_text_[span.end] == with_text_[span.begin]) continue;
      const std::size_t size = offsets_[span.end] - offsets_[span.begin];
      if (body.size() + size + 1 > kMaxChapterBodyBytes) {
        return tl::unexpected(ExtractionError::parse(fmt::format(kChapterTooLarge, path)));
      }
      if (!body.empty()) body.push_back('\n');
      body.append(text_, offsets_[span.begin], size);
    }
    return body;
  }

 private:
  // Text nodes [begin, end) in document order.
  struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
  };

  void enter(const pugi::xml_node& node) {
    if (is_text_node(node)) {
      const std::string_view value = node.value();
      text_ += value;
      offsets_.push_back(text_.size());
      with_text_.push_back(with_text_.back() + (is_blank(value) ? 0 : 1));
    } else if (is_text_element(node)) {
      open_.push_back(spans_.size());
      spans_.push_back({.begin = offsets_.size() - 1});
    } else if (is_element(node, "br")) {
      // A line break parts words as the page shows them, as if a line feed
      // were written there.
      text_ += '\n';
      offsets_.push_back(text_.size());
      with_text_.push_back(with_text_.back());
    }
  }

  void leave(const pugi::xml_node& node) {
    if (!is_text_element(node)) return;
    spans_[open_.back()].end = offsets_.size() - 1;
    open_.pop_back();
  }

  std::string text_;
  // Where each text node ends in text_, after a 0 for the start.
  std::vector<std::size_t> offsets_;
  // How many of the text nodes before each offset hold more than white
  // space: a span with none is blank.
  std::vector<std::size_t> with_text_;
  std::vector<Span> spans_;
  // The paragraphs the walk is inside, innermost last.
  std::vector<std::size_t> open_;
};

// The first line with text, trimmed and cut to its first characters.
std::string chapter_title(std::string_view body) {
  std::size_t start = 0;
  while (start <= body.size()) {
    const std::size_t end = std::min(body.find('\n', start), body.size());
    const std::string_view line = common::trim_white_space_view(body.substr(start, end - start));
    if (!line.empty()) return std::string(common::scalar_prefix(line, kChapterTitleCharacters));
    start = end + 1;
  }
  return std::string();
}

tl::expected<std::optional<std::string>, ExtractionError> chapter_body(const common::ZipArchive& archive,
                                                                       const std::string& chapter_path) {
  auto text = read_package_part(archive, chapter_path);
  if (!text) return tl::unexpected(std::move(text.error()));
  if (!*text) return std::optional<std::string>();
  if (auto chapter = parse_xml_part(**text)) {
    auto paragraphs = ChapterText(chapter->document()).body(chapter_path);
    if (!paragraphs) return tl::unexpected(std::move(paragraphs.error()));
    return std::optional<std::string>(std::move(*paragraphs));
  }
  // Many chapters are HTML rather than XML (an HTML entity, an unclosed
  // tag): their text is still wanted.
  return std::optional<std::string>(html_text(**text));
}

}  // namespace

tl::expected<std::vector<std::string>, ExtractionError> epub_spine_paths(const common::ZipArchive& archive) {
  const std::optional<std::string> package_name = package_document_name(archive);
  if (!package_name) return std::vector<std::string>();
  const std::optional<std::string> text = TRY(read_package_part(archive, *package_name));
  if (!text) return std::vector<std::string>();
  const XmlPart package = TRY(parse_xml_part(*text));
  return spine_paths(package, *package_name);
}

tl::expected<StructuredDocument, ExtractionError> extract_epub_units(const std::filesystem::path& path) {
  auto archive = open_package(path);
  if (!archive) return tl::unexpected(std::move(archive.error()));
  auto order = reading_order(*archive);
  if (!order) return tl::unexpected(std::move(order.error()));

  std::vector<StructuredUnit> units;
  UnitBudget budget;
  // A chapter the spine names again is read once; nothing for one the
  // archive lacks.
  std::map<std::string, std::optional<std::string>> read;
  for (const std::string& chapter_path : *order) {
    if (budget.full()) break;
    auto known = read.find(chapter_path);
    if (known == read.end()) {
      auto body = chapter_body(*archive, chapter_path);
      if (!body) return tl::unexpected(std::move(body.error()));
      known = read.emplace(chapter_path, std::move(*body)).first;
    }
    if (!known->second || is_blank(*known->second)) continue;
    std::string body = *known->second;
    if (!budget.admit(body.size())) break;
    const auto number = static_cast<std::uint32_t>(units.size() + 1);
    units.push_back({.number = number,
                     .label = unit_label(kChapterKind, number),
                     .title = chapter_title(body),
                     .body = std::move(body)});
  }
  std::vector<SectionCandidate> candidates = unit_sections(units, section_source::kChapter);
  return build_structured_document(kChapterKind, std::move(units), std::move(candidates));
}

}  // namespace tarvo::extract
