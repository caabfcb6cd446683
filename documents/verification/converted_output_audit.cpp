// The document's pictures are the raster pictures its body parts draw (a
// Word document's body, a deck's slides, a workbook's drawings), counted as
// often as they are drawn, and so are a PDF's: LibreOffice stores a picture
// drawn twice, or two of the same pixels, once. It draws vector pictures
// as paths, so those are not counted.

#include "documents/verification/converted_output_audit.hpp"

#include "common/files/regular_file.hpp"
#include "common/files/zip.hpp"
#include "common/text/ascii.hpp"
#include "common/text/unicode.hpp"
#include "documents/office/docx_markdown.hpp"
#include "documents/runtime/rtf_reading.hpp"
#include "documents/verification/package_audit.hpp"
#include "documents/verification/pdf_output_reading.hpp"
#include "documents/verification/slide_page_text.hpp"
#include "documents/verification/word_measure.hpp"
#include "extract/markup/html_text.hpp"
#include "extract/packages/spreadsheet_structure.hpp"
#include "extract/packages/word_structure.hpp"
#include "extract/pdf/pdf_text.hpp"
#include "extract/structured/structured_document.hpp"
#include "platform/process/child_process.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <pugixml.hpp>

#include <map>
#include <set>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMarkupSourceLimit = std::size_t{64} << 20;
constexpr std::size_t kNamedPages = 5;
constexpr std::string_view kImageRelationship = "/image";
constexpr std::string_view kRasterExtensions[] = {".png", ".jpg", ".jpeg", ".jpe", ".gif", ".bmp", ".tif", ".tiff"};

std::string extension_of(const fs::path& path) { return common::ascii_lower(path.extension().string()); }

// A Word document's body and its notes: headers and footers may be shown
// on no page (a first page's own), comments are not drawn.
bool is_shown_unit(std::string_view label) {
  return label.starts_with("paragraph") || label.starts_with("footnote") || label.starts_with("endnote");
}

std::string unit_text(const extract::StructuredDocument& document, bool body_only) {
  std::string text;
  for (const extract::StructuredUnit& unit : document.units) {
    if (body_only && !is_shown_unit(unit.label)) continue;
    text += unit.body;
    text += '\n';
  }
  return text;
}

// Words with a letter in them: numbers are left out of the count.
WordCounts lettered(WordCounts counts) {
  std::erase_if(counts, [](const auto& entry) {
    return std::all_of(entry.first.begin(), entry.first.end(), [](char c) { return c >= '0' && c <= '9'; });
  });
  return counts;
}

// The folder of a part and the part a relationship target names from it.
std::string target_part(std::string_view rels_name, std::string_view target) {
  if (target.starts_with('/')) return std::string(target.substr(1));
  const std::size_t rels = rels_name.rfind("_rels/");
  fs::path folder = rels == std::string_view::npos ? fs::path() : fs::path(std::string(rels_name.substr(0, rels)));
  return (folder / std::string(target)).lexically_normal().generic_string();
}

// The parts whose pictures every rendering draws: a Word document's body, a
// deck's slides, a workbook's drawings.
bool is_body_part(std::string_view name) {
  return name == "word/document.xml" || (name.starts_with("ppt/slides/slide") && name.ends_with(".xml")) ||
         (name.starts_with("xl/drawings/drawing") && name.ends_with(".xml"));
}

std::string relationships_of(std::string_view part) {
  const std::size_t slash = part.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? std::string_view() : part.substr(0, slash + 1);
  const std::string_view file = slash == std::string_view::npos ? part : part.substr(slash + 1);
  return std::string(folder) + "_rels/" + std::string(file) + ".rels";
}

bool is_raster(std::string_view part) {
  const std::string extension = extension_of(fs::path(std::string(part)));
  return std::find(std::begin(kRasterExtensions), std::end(kRasterExtensions), extension) != std::end(kRasterExtensions);
}

// The ids of a part's relationships to raster pictures inside the package.
std::set<std::string> raster_picture_ids(std::string_view rels_name, std::string_view xml) {
  std::set<std::string> ids;
  pugi::xml_document parsed;
  if (!parsed.load_buffer(xml.data(), xml.size())) return ids;
  for (pugi::xml_node relation : parsed.document_element().children()) {
    if (common::ascii_iequals(relation.attribute("TargetMode").value(), "External")) continue;
    if (!std::string_view(relation.attribute("Type").value()).ends_with(kImageRelationship)) continue;
    if (is_raster(target_part(rels_name, relation.attribute("Target").value()))) {
      ids.insert(relation.attribute("Id").value());
    }
  }
  return ids;
}

bool in_fallback(pugi::xml_node node) {
  for (pugi::xml_node up = node.parent(); up; up = up.parent()) {
    if (std::string_view(up.name()).ends_with(":Fallback")) return true;
  }
  return false;
}

// How many times a part draws one of `ids`: each DrawingML picture fill
// once; the fallback a newer feature carries for older readers is the same
// picture again and not drawn.
std::size_t drawn_pictures(std::string_view xml, const std::set<std::string>& ids) {
  pugi::xml_document parsed;
  if (ids.empty() || !parsed.load_buffer(xml.data(), xml.size())) return 0;
  std::size_t drawn = 0;
  for (pugi::xml_node node = parsed.first_child(); node;) {
    if (node.type() == pugi::node_element && std::string_view(node.name()).ends_with(":blip")) {
      for (pugi::xml_attribute attribute : node.attributes()) {
        if (std::string_view(attribute.name()).ends_with(":embed") && ids.contains(attribute.value()) &&
            !in_fallback(node)) {
          ++drawn;
        }
      }
    }
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node && !node.next_sibling()) node = node.parent();
    if (node) node = node.next_sibling();
  }
  return drawn;
}

// The raster pictures an office package's body draws.
tl::expected<std::size_t, std::string> source_pictures(const fs::path& document) {
  const std::string extension = extension_of(document);
  if (extension != ".docx" && extension != ".pptx" && extension != ".xlsx") return 0;
  // only the body parts and their relationships are read, each within the
  // bound of an audited part: the pictures themselves are not inflated
  auto archive = common::ZipArchive::open_file(document);
  if (!archive) return tl::unexpected(archive.error().message);
  std::map<std::string, std::string> parts;
  for (std::size_t i = 0; i < archive->size(); ++i) {
    const std::string& name = archive->entries()[i].name;
    const std::size_t rels = name.find("_rels/");
    const bool wanted =
        is_body_part(name) || (rels != std::string::npos && name.ends_with(".rels") &&
                               is_body_part(name.substr(0, rels) + name.substr(rels + 6, name.size() - rels - 11)));
    if (!wanted) continue;
    auto bytes = archive->read_entry(i, kAuditPartLimit);
    if (!bytes) return tl::unexpected(fmt::format("{}: {}", name, bytes.error().message));
    parts.emplace(name, std::move(*bytes));
  }
  std::size_t drawn = 0;
  for (const auto& [name, xml] : parts) {
    if (!is_body_part(name)) continue;
    const std::string rels_name = relationships_of(name);
    const auto rels = parts.find(rels_name);
    if (rels == parts.end()) continue;
    drawn += drawn_pictures(xml, raster_picture_ids(rels_name, rels->second));
  }
  return drawn;
}

tl::expected<std::string, std::string> pdf_text(const fs::path& pdf, const fs::path& pdftotext,
                                                std::chrono::milliseconds deadline) {
  if (pdftotext.empty()) {
    auto text = extract::extract_pdf_text(pdf);
    if (!text) return tl::unexpected(text.error().message());
    return std::move(*text);
  }
  auto run = platform::run_child_process(
      {pdftotext, {"-enc", "UTF-8", pdf.string(), "-"}, platform::child_environment({}), deadline});
  if (!run) return tl::unexpected("start pdftotext: " + run.error());
  if (!run->succeeded()) return tl::unexpected("pdftotext could not read the PDF: " + run->stderr_bytes);
  return std::move(run->stdout_bytes);
}

std::string pages_named(const std::vector<std::size_t>& pages) {
  std::vector<std::size_t> shown(pages.begin(), pages.begin() + std::min(pages.size(), kNamedPages));
  return fmt::format("{}{}", fmt::join(shown, ", "), pages.size() > kNamedPages ? ", …" : "");
}

// One finding for the pages whose text names fonts the PDF lacks, one for
// those whose fonts are not embedded.
std::vector<std::string> font_findings(const PdfReading& reading, std::string_view shown_as) {
  std::vector<std::size_t> missing;
  std::vector<std::size_t> unembedded;
  std::set<std::string> unembedded_names;
  for (std::size_t page = 0; page < reading.pages.size(); ++page) {
    const PdfPageReading& read = reading.pages[page];
    if (!read.shows_text) continue;
    if (!read.missing_fonts.empty()) missing.push_back(page + 1);
    if (!read.unembedded_fonts.empty()) {
      unembedded.push_back(page + 1);
      unembedded_names.insert(read.unembedded_fonts.begin(), read.unembedded_fonts.end());
    }
  }
  std::vector<std::string> findings;
  if (!missing.empty()) {
    findings.push_back(fmt::format("LibreOffice's PDF of {} names fonts it does not hold on {} of its {} pages "
                                   "(page {}): those pages show no text",
                                   shown_as, missing.size(), reading.pages.size(), pages_named(missing)));
  }
  if (!unembedded.empty()) {
    findings.push_back(fmt::format("LibreOffice's PDF of {} does not embed the fonts {} of {} of its pages "
                                   "(page {})",
                                   shown_as, fmt::join(unembedded_names, ", "), unembedded.size(), pages_named(unembedded)));
  }
  return findings;
}


// A deck's words slide by slide, as the page of each shows them.
tl::expected<std::vector<std::string>, std::string> lost_slide_words(const fs::path& deck, std::string_view pages) {
  auto slides = slide_texts(deck);
  if (!slides) return tl::unexpected(slides.error());
  // pages and slides pair only when every slide became one page (a hidden
  // slide is not drawn)
  if (static_cast<std::size_t>(std::count(pages.begin(), pages.end(), '\f')) != slides->size()) {
    return std::vector<std::string>{};
  }
  return words_off_pages(*slides, pages);
}

tl::expected<std::vector<std::string>, std::string> lost_document_words(const fs::path& document, std::string_view text,
                                                                        std::string_view shown_as) {
  auto source = shown_source_text(document);
  if (!source) return tl::unexpected(source.error());
  std::vector<std::string> findings;
  if (auto lost = lost_words(*source, text, "PDF", shown_as)) findings.push_back(std::move(*lost));
  return findings;
}

}  // namespace

std::optional<std::string> lost_words(std::string_view source, std::string_view output, std::string_view what,
                                      std::string_view shown_as) {
  const WordsKept kept = words_kept(lettered(word_counts(source)), word_counts(output));
  if (kept.share() >= kKeptWordsShare) return std::nullopt;
  return fmt::format("LibreOffice's {} of {} shows {} of the document's {} words (missing: {})", what, shown_as,
                     kept.kept, kept.words, kept.missing);
}

tl::expected<std::string, std::string> shown_source_text(const fs::path& document) {
  const std::string extension = extension_of(document);
  if (extension == ".pptx") {
    auto slides = slide_texts(document);
    if (!slides) return tl::unexpected(slides.error());
    return fmt::format("{}", fmt::join(*slides, "\n"));
  }
  if (extension == ".html" || extension == ".htm" || extension == ".xhtml" || extension == ".rtf") {
    auto text = common::read_regular_file(document, kMarkupSourceLimit);
    if (!text) return tl::unexpected(text.error().message);
    return extension == ".rtf" ? rtf_shown_text(*text) : extract::html_text(*text);
  }
  const bool word = extension == ".docx" || extension == ".odt";
  auto units = extension == ".docx"   ? extract::extract_docx_units(document)
               : extension == ".odt"  ? extract::extract_odt_units(document)
               : extension == ".xlsx" ? extract::extract_xlsx_units(document)
               : extension == ".ods"  ? extract::extract_ods_units(document)
                                      : extract::extract_structured_units(document);
  if (!units) {
    // a document with no text has no words to lose
    if (units.error().detail == extract::kNoReadableContent) return std::string();
    return tl::unexpected(units.error().message());
  }
  return unit_text(*units, word);
}

tl::expected<std::vector<std::string>, std::string> audit_converted_pdf(const fs::path& document, const fs::path& pdf,
                                                                       const fs::path& pdftotext,
                                                                       std::chrono::milliseconds deadline,
                                                                       std::string_view shown_as, bool words) {
  auto reading = read_pdf_output(pdf);
  if (!reading) return std::vector<std::string>{fmt::format("LibreOffice's PDF of {} does not read as a PDF ({})", shown_as, reading.error())};
  std::vector<std::string> findings = font_findings(*reading, shown_as);
  const std::string extension = extension_of(document);
  // a workbook's pages show what its formulas compute, in its number
  // formats, which its own text does not hold
  const bool workbook = extension == ".xlsx" || extension == ".ods";
  if (words && !workbook) {
    auto text = pdf_text(pdf, pdftotext, deadline);
    if (!text) return tl::unexpected(text.error());
    auto lost = extension == ".pptx" ? lost_slide_words(document, *text) : lost_document_words(document, *text, shown_as);
    if (!lost) return tl::unexpected("read " + std::string(shown_as) + " to check its PDF: " + lost.error());
    findings.insert(findings.end(), lost->begin(), lost->end());
  }
  auto pictures = source_pictures(document);
  if (!pictures) return tl::unexpected("read " + std::string(shown_as) + " to check its PDF: " + pictures.error());
  if (reading->pictures < *pictures) {
    findings.push_back(fmt::format("LibreOffice's PDF of {} draws {} of the document's {} pictures", shown_as,
                                   reading->pictures, *pictures));
  }
  return findings;
}

tl::expected<std::optional<std::string>, std::string> audit_converted_words(const fs::path& source,
                                                                           const fs::path& output,
                                                                           std::string_view shown_as) {
  auto expected = shown_source_text(source);
  if (!expected) return tl::unexpected("read " + std::string(shown_as) + " to check its conversion: " + expected.error());
  auto text = docx_plain_text(output);
  if (!text) return tl::unexpected("read LibreOffice's Word document of " + std::string(shown_as) + ": " + text.error());
  return lost_words(*expected, *text, "Word document", shown_as);
}

fs::path poppler_text_program(const std::optional<std::string>& rasteriser) {
  if (!rasteriser) return {};
  const fs::path program = fs::path(*rasteriser).parent_path() / "pdftotext";
  std::error_code error;
  return fs::is_regular_file(program, error) ? program : fs::path();
}

}  // namespace tarvo::documents
