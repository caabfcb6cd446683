// E-books (EPUB) as chapter units: the reading order from the package
// document's manifest and spine (or, without a usable spine, the markup
// entries by name), each chapter's text a line per block of its page
// (paragraphs, headings, list items, cells, code), or its markup stripped
// when it is not well-formed XML.

#include "extract/packages/ebook_structure.hpp"

#include "common/text/unicode.hpp"
#include "common/try.hpp"
#include "extract/markup/html_text.hpp"
#include "extract/packages/package_text.hpp"
#include "extract/packages/package_xml.hpp"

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
// The elements whose text a page shows as blocks of their own: paragraphs
// and headings, lists and their items, terms and definitions, tables and
// their cells, preformatted text, quotations and the divisions and
// sections that hold them. Sorted, for a binary search.
constexpr std::array<std::string_view, 41> kBlockElements = {
    "address", "article", "aside",   "blockquote", "body",    "caption", "dd",      "details", "div",
    "dl",      "dt",      "fieldset", "figcaption", "figure", "footer",  "h1",      "h2",      "h3",
    "h4",      "h5",      "h6",      "header",     "hgroup",  "legend",  "li",      "main",    "menu",
    "nav",     "ol",      "p",       "pre",        "section", "summary", "table",   "tbody",   "td",
    "tfoot",   "th",      "thead",   "tr",         "ul"};
static_assert(std::is_sorted(kBlockElements.begin(), kBlockElements.end()));
// Elements whose text the page does not show.
constexpr std::array<std::string_view, 3> kHiddenElements = {"head", "script", "style"};
constexpr std::size_t kChapterTitleCharacters = 100;

bool is_blank(std::string_view text) { return common::trim_white_space_view(text).empty(); }

bool is_chapter_name(std::string_view name) {
  return std::any_of(kChapterEndings.begin(), kChapterEndings.end(),
                     [&](std::string_view ending) { return name.ends_with(ending); });
}

// What an element is to the page: a block, hidden, a line break or inline.
enum class ElementRole { Inline, Block, Hidden, LineBreak };

ElementRole element_role(const pugi::xml_node& node) {
  const std::string_view name = local_name(node);
  // No block or hidden element has a longer name.
  constexpr std::size_t kLongestName = 10;
  if (name.size() > kLongestName) return ElementRole::Inline;
  if (std::binary_search(kBlockElements.begin(), kBlockElements.end(), name)) return ElementRole::Block;
  if (std::find(kHiddenElements.begin(), kHiddenElements.end(), name) != kHiddenElements.end()) {
    return ElementRole::Hidden;
  }
  return name == "br" ? ElementRole::LineBreak : ElementRole::Inline;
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

// The lines of a chapter as its page shows them: each block element
// (paragraph, heading, list item, table cell, preformatted text, quotation,
// term and definition, division) gives the text that lies in it outside the
// blocks nested in it, so a list item holding a list gives its own words
// and then the inner items, each on a line of its own, and no text is read
// twice. A block's line ends where a block inside it begins, so only the
// innermost block gathers text at any time. The head, scripts and style
// sheets show nothing.
class ChapterText {
 public:
  explicit ChapterText(const pugi::xml_document& document) {
    walk_subtree(
        document, [&](const pugi::xml_node& node) { enter(node); },
        [&](const pugi::xml_node& node) { leave(node); });
  }

  // The lines with text, joined with line feeds.
  std::string take_body() { return std::move(body_); }

 private:
  void enter(const pugi::xml_node& node) {
    if (is_text_node(node)) {
      if (hidden_ == 0 && blocks_ > 0) line_ += node.value();
      return;
    }
    if (node.type() != pugi::node_element) return;
    const ElementRole role = element_role(node);
    roles_.push_back(role);
    if (role == ElementRole::Hidden) ++hidden_;
    if (hidden_ > 0) return;
    if (role == ElementRole::Block) {
      end_line();
      ++blocks_;
    } else if (role == ElementRole::LineBreak && blocks_ > 0) {
      // A line break parts words as the page shows them.
      line_ += '\n';
    }
  }

  void leave(const pugi::xml_node& node) {
    if (node.type() != pugi::node_element) return;
    const ElementRole role = roles_.back();
    roles_.pop_back();
    if (role == ElementRole::Hidden) {
      --hidden_;
    } else if (hidden_ == 0 && role == ElementRole::Block) {
      end_line();
      --blocks_;
    }
  }

  void end_line() {
    if (!is_blank(line_)) {
      if (!body_.empty()) body_.push_back('\n');
      body_ += line_;
    }
    line_.clear();
  }

  std::string body_;
  // The text of the innermost block so far; text outside every block (the
  // head's) is not shown.
  std::string line_;
  // How many blocks the walk is inside.
  std::size_t blocks_ = 0;
  // How many head, script and style elements the walk is inside.
  std::size_t hidden_ = 0;
  // The role of each element the walk is inside, innermost last.
  std::vector<ElementRole> roles_;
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
  if (auto chapter = parse_xml_part(**text)) return std::optional<std::string>(ChapterText(chapter->document()).take_body());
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
  auto document = build_structured_document(kChapterKind, std::move(units), std::move(candidates));
  if (document) document->cut = budget.spent();
  return document;
}

}  // namespace tarvo::extract
