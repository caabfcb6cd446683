// Feeds arbitrary bytes to the writers that turn the model's text into
// files: the workbook, RTF, outline deck, HTML page and Word paragraph
// writers, the first byte choosing the writer (its low seven bits) and,
// when its top bit is set, making the rest a text of plain words in the
// writer's own layout. Whatever is written must be a well-formed file of
// its kind (each XML part of a package UTF-8 XML 1.0 that parses), the
// same for the same text, in proportion to the text in size and in time,
// and read back by the tree's own readers it must give the text's words in
// their order. The PDF writer has a target of its own (markdown_pdf_fuzzer).

#include "common/files/zip.hpp"
#include "common/fuzzing/processor_time.hpp"
#include "common/text/unicode.hpp"
#include "common/text/xml_escape.hpp"
#include "documents/presentation/package/slide_walk.hpp"
#include "documents/writers/docx_paragraph.hpp"
#include "documents/writers/markdown_html.hpp"
#include "documents/writers/pptx_from_outline.hpp"
#include "documents/writers/rtf_from_text.hpp"
#include "documents/writers/xlsx_from_text.hpp"
#include "extract/markup/html_text.hpp"
#include "extract/markup/rtf_text.hpp"
#include "extract/packages/spreadsheet_structure.hpp"

#include <pugixml.hpp>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

using tarvo::fuzzing::processor_seconds_of;

namespace {

namespace fs = std::filesystem;
namespace common = tarvo::common;
namespace documents = tarvo::documents;

// The run's scratch folder, removed too when a check fails.
fs::path scratch;

void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "not so: %s\n", what);
  std::error_code ignored;
  if (!scratch.empty()) fs::remove_all(scratch, ignored);
  std::abort();
}

struct Folder {
  fs::path path;
  Folder() {
    std::string name = (fs::temp_directory_path() / "tarvo-text-writers-XXXXXX").string();
    require(mkdtemp(name.data()) != nullptr, "a folder of the run's own");
    path = name;
    scratch = path;
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view word : common::split_white_space(text)) out.emplace_back(word);
  return out;
}

void append(std::vector<std::string>& to, const std::vector<std::string>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

void check_xml_part(std::string_view part) {
  require(common::is_valid_utf8(part), "UTF-8 parts");
  for (std::size_t at = 0; at < part.size();) {
    require(common::xml_char_allowed(common::next_scalar(part, at)), "XML characters");
  }
  pugi::xml_document document;
  require(document.load_buffer(part.data(), part.size(), pugi::parse_default, pugi::encoding_utf8).status ==
              pugi::status_ok,
          "well-formed parts");
}

// The parts of a package by name, each XML part checked.
std::map<std::string, std::string> package_parts(std::string bytes) {
  auto archive = common::ZipArchive::open_bytes(std::move(bytes));
  require(archive.has_value(), "a package that opens");
  std::map<std::string, std::string> parts;
  for (std::size_t i = 0; i < archive->size(); ++i) {
    const std::string& name = archive->entries()[i].name;
    auto part = archive->read_entry(i, 1u << 30);
    require(part.has_value(), "parts that read");
    if (name.ends_with(".xml") || name.ends_with(".rels")) check_xml_part(*part);
    require(parts.emplace(name, std::move(*part)).second, "one part a name");
  }
  return parts;
}

// Eight times the text costs at most about eight times as much: the
// allowance leaves room for a loaded machine, not for a square.
void check_time(const std::string& text, const std::function<void(const std::string&)>& write) {
  if (text.size() < 256) return;
  std::string eight;
  for (int i = 0; i < 8; ++i) eight += text;
  double once = 0;
  double eightfold = 0;
  for (int round = 0; round < 2; ++round) {
    once = processor_seconds_of([&] { write(text); });
    eightfold = processor_seconds_of([&] { write(eight); });
    if (eightfold <= 24 * once + 0.05) return;
  }
  std::fprintf(stderr, "once %.4fs, eight times %.4fs\n", once, eightfold);
  require(false, "time in proportion to the text");
}

// Plain words from the bytes: each byte one letter, a space, a line break or
// one of `marks`, so the layout of the writer's own input shows through.
std::string plain_words(std::string_view bytes, std::string_view marks, std::size_t line_limit) {
  static constexpr std::string_view kLetters = "abefinrtyo";
  std::string out;
  std::size_t line = 0;
  for (unsigned char byte : bytes) {
    const std::size_t pick = byte % (kLetters.size() + 2 + marks.size());
    std::string_view piece;
    if (pick < kLetters.size()) {
      piece = kLetters.substr(pick, 1);
    } else if (pick == kLetters.size()) {
      piece = " ";
    } else if (pick == kLetters.size() + 1) {
      piece = "\n";
    } else {
      piece = marks.substr(pick - kLetters.size() - 2, 1);
    }
    if (piece == "\n" || line >= line_limit) {
      out += '\n';
      line = 0;
      if (piece == "\n") continue;
    }
    out += piece;
    ++line;
  }
  return out;
}

// ---- the workbook

void check_xlsx(const Folder& folder, const std::string& text, bool plain) {
  const fs::path path = folder.path / "book.xlsx";
  const auto rows = documents::xlsx_rows_from_text(text);
  const auto written = documents::xlsx_from_text(path, text);
  if (rows.empty()) {
    require(!written && written.error() == documents::kXlsxNoRows, "no rows, no workbook");
    return;
  }
  // within the sheet's limits (32,767 characters a cell, 16,384 columns)
  // every text is a workbook
  if (!written) {
    require(text.size() > 4096, "a workbook of rows");
    return;
  }
  const std::string bytes = file_bytes(path);
  require(bytes.size() == *written, "the size told");
  require(bytes.size() <= 64 * text.size() + (64u << 10), "a workbook in proportion");
  auto parts = package_parts(bytes);
  require(documents::xlsx_from_text(path, text).has_value(), "the same workbook twice");
  auto again = package_parts(file_bytes(path));
  // the properties hold the time of writing
  parts.erase("docProps/core.xml");
  again.erase("docProps/core.xml");
  require(parts == again, "the same workbook twice");
  // a number cell holds a finite number: a sheet has none for an infinity
  // or a NaN
  pugi::xml_document sheet;
  const std::string& sheet_xml = parts["xl/worksheets/sheet1.xml"];
  sheet.load_buffer(sheet_xml.data(), sheet_xml.size(), pugi::parse_default, pugi::encoding_utf8);
  for (const pugi::xpath_node& cell : sheet.select_nodes("//c[not(@t) and not(f)]/v")) {
    const std::string value = cell.node().text().get();
    char* end = nullptr;
    const double number = std::strtod(value.c_str(), &end);
    require(!value.empty() && end == value.c_str() + value.size() && std::isfinite(number), "finite number cells");
  }

  if (plain) {
    // letters and spaces alone are text cells, read back as written
    std::vector<std::string> cells;
    for (const auto& row : rows)
      for (const auto& cell : row)
        if (!cell.empty()) cells.push_back(cell);
    const auto units = tarvo::extract::extract_xlsx_units(path);
    require(units.has_value() && units->units.size() == 1, "the sheet reads back");
    std::vector<std::string> values;
    std::string_view body = units->units.front().body;
    for (std::size_t start = 0; start < body.size();) {
      const std::size_t end = std::min(body.find('\n', start), body.size());
      values.emplace_back(tarvo::extract::workbook_text_of_line(body.substr(start, end - start)));
      start = end + 1;
    }
    require(values == cells, "the cells read back in order");
  }
  std::filesystem::remove(path);
  check_time(text, [&](const std::string& more) { (void)documents::xlsx_from_text(path, more); });
  std::filesystem::remove(path);
}

// ---- RTF

// The group depth never falls below the document's own and ends at zero.
bool balanced_groups(std::string_view rtf) {
  long depth = 0;
  for (std::size_t i = 0; i < rtf.size(); ++i) {
    if (rtf[i] == '\\') {
      ++i;
    } else if (rtf[i] == '{') {
      ++depth;
    } else if (rtf[i] == '}') {
      if (--depth < 0) return false;
      if (depth == 0 && i + 1 != rtf.size()) return false;
    }
  }
  return depth == 0;
}

void check_rtf(const std::string& text) {
  const std::string rtf = documents::rtf_from_text(text);
  require(rtf == documents::rtf_from_text(text), "the same RTF twice");
  for (unsigned char c : rtf) require(c < 0x80, "pure ASCII");
  require(rtf.ends_with("\\par\n}"), "the closing paragraph");
  require(balanced_groups(rtf), "balanced groups");
  require(rtf.size() <= 5 * text.size() + 256, "RTF in proportion");
  // The stripped text is the text itself: a tab's control word gives
  // nothing, and each \uN? escape its "?" (two for a character of two
  // UTF-16 halves).
  std::string expected = tarvo::extract::strip_rtf(documents::rtf_from_text(""));
  expected.resize(expected.size() - 1);
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = common::next_scalar(text, at);
    if (c == U'\t') continue;
    if (c < 0x80) {
      expected += static_cast<char>(c);
    } else {
      expected += c > 0xFFFF ? "??" : "?";
    }
  }
  expected += '\n';
  require(tarvo::extract::strip_rtf(rtf) == expected, "the text read back");
  check_time(text, [](const std::string& more) { (void)documents::rtf_from_text(more); });
}

// ---- the outline deck

void check_pptx(const Folder& folder, const std::string& raw) {
  // the file writer leaves out what XML cannot hold before the deck sees it
  const std::string text = common::xml_fit_text(raw);
  const fs::path path = folder.path / "deck.pptx";
  auto slides = documents::outline_slides(text);
  const auto written = documents::pptx_from_outline(path, text);
  if (slides.empty()) {
    require(!written && written.error() == documents::kPptxNoSlides, "no slides, no deck");
    return;
  }
  require(written.has_value(), "a deck of slides");
  const std::string bytes = file_bytes(path);
  require(bytes.size() == *written, "the size told");
  require(bytes.size() <= 512 * text.size() + (64u << 10), "a deck in proportion");
  const auto parts = package_parts(bytes);
  require(documents::pptx_from_outline(path, text).has_value(), "the same deck twice");
  require(parts == package_parts(file_bytes(path)), "the same deck twice");
  std::filesystem::remove(path);

  // each slide's title and bullets read back, in their order
  for (std::size_t i = 0; i < slides.size(); ++i) {
    const auto part = parts.find("ppt/slides/slide" + std::to_string(i + 1) + ".xml");
    require(part != parts.end(), "a part for each slide");
    const auto objects = documents::read_slide_objects(part->second);
    require(objects.has_value(), "a slide that reads");
    std::vector<std::string> read;
    for (const auto& object : *objects) append(read, words(object.text));
    const auto& slide = slides[i];
    std::vector<std::string> expected = words(common::lossy_utf8(slide.title.empty() ? "Slide" : slide.title));
    for (const auto& bullet : slide.bullets) append(expected, words(common::lossy_utf8(bullet)));
    require(read == expected, "the slide's words read back");
  }
  require(parts.find("ppt/slides/slide" + std::to_string(slides.size() + 1) + ".xml") == parts.end(),
          "no slide more");
  check_time(text, [&](const std::string& more) { (void)documents::pptx_from_outline(path, more); });
  std::filesystem::remove(path);
}

// ---- the HTML page

void check_html(const std::string& text, bool plain) {
  // a title of the first line's bytes, as a file name gives it
  const std::size_t line = std::min<std::size_t>(text.find('\n'), 24);
  const std::string title = plain ? "Notes" : text.substr(0, std::min(line, text.size()));
  const std::string page = documents::markdown_html_page(text, title);
  require(page == documents::markdown_html_page(text, title), "the same page twice");
  require(common::is_valid_utf8(page), "a UTF-8 page");
  require(page.size() <= 64 * text.size() + (4u << 10), "a page in proportion");
  const std::size_t open = page.find("<title>");
  const std::size_t close = page.find("</title>");
  require(open != std::string::npos && close != std::string::npos && close > open, "a title");
  require(page.substr(open + 7, close - open - 7).find('<') == std::string::npos, "an escaped title");
  if (plain) {
    std::vector<std::string> expected;
    for (const std::string& word : words(text))
      if (word != "#" && word != "-") expected.push_back(word);
    const auto seen = words(tarvo::extract::html_text(page));
    std::size_t next = 0;
    for (const std::string& word : seen)
      if (next < expected.size() && word == expected[next]) ++next;
    require(next == expected.size(), "the page's words in order");
  }
  check_time(text, [&](const std::string& more) { (void)documents::markdown_html_page(more, title); });
}

// ---- the Word paragraph

// A paragraph from the bytes: a byte of flags, the heading level and list
// depth, then runs, each a byte of flags, a byte of length and its text.
documents::ParagraphSpec paragraph_from(std::string_view bytes) {
  documents::ParagraphSpec paragraph;
  auto take = [&]() -> unsigned {
    if (bytes.empty()) return 0;
    const auto c = static_cast<unsigned char>(bytes.front());
    bytes.remove_prefix(1);
    return c;
  };
  const unsigned flags = take();
  paragraph.title = flags & 1;
  paragraph.indented = flags & 2;
  paragraph.code_block = flags & 4;
  paragraph.heading_level = static_cast<std::uint8_t>(take());
  paragraph.list_depth = static_cast<std::uint8_t>(take());
  if (flags & 8) paragraph.marker = std::string(bytes.substr(0, take() % 8));
  if (paragraph.marker) bytes.remove_prefix(paragraph.marker->size());
  while (!bytes.empty()) {
    const unsigned run_flags = take();
    documents::RunSpec run;
    run.bold = run_flags & 1;
    run.italic = run_flags & 2;
    run.code = run_flags & 4;
    const std::size_t length = take() % 64;
    run.text = std::string(bytes.substr(0, length));
    bytes.remove_prefix(run.text.size());
    if (run_flags & 8) run.text = std::string(documents::kLineBreakRun);
    if (run_flags & 16) run.link = "https://example.org/" + std::to_string(paragraph.runs.size());
    paragraph.runs.push_back(std::move(run));
  }
  return paragraph;
}

// The text a reader sees: what XML holds, its line ends as a parser gives them.
std::string readable(std::string_view text) {
  const std::string fit = common::xml_fit_text(common::lossy_utf8(text));
  std::string out;
  for (std::size_t i = 0; i < fit.size(); ++i) {
    if (fit[i] == '\r') {
      out += '\n';
      if (i + 1 < fit.size() && fit[i + 1] == '\n') ++i;
    } else {
      out += fit[i];
    }
  }
  return out;
}

void collect_text(const pugi::xml_node& node, std::string& text, std::size_t& breaks) {
  for (const pugi::xml_node& child : node.children()) {
    if (std::string_view(child.name()) == "w:t") text += child.text().get();
    if (std::string_view(child.name()) == "w:br") ++breaks;
    collect_text(child, text, breaks);
  }
}

void check_docx_paragraph(const std::string& bytes) {
  const documents::ParagraphSpec paragraph = paragraph_from(bytes);
  documents::DocxDocument document;
  documents::docx_paragraph_append(document, paragraph);
  documents::DocxDocument again;
  documents::docx_paragraph_append(again, paragraph);
  require(document.body == again.body && document.hyperlinks == again.hyperlinks, "the same paragraph twice");
  const std::string xml =
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><w:body>" +
      document.body + "</w:body></w:document>";
  check_xml_part(xml);
  require(document.body.size() <= 64 * bytes.size() + 4096, "a paragraph in proportion");
  std::string expected;
  std::size_t breaks = 0;
  std::size_t links = 0;
  if (paragraph.marker) {
    if (*paragraph.marker == documents::kLineBreakRun) {
      ++breaks;
    } else {
      expected += readable(*paragraph.marker);
    }
  }
  for (const auto& run : paragraph.runs) {
    if (run.text.empty()) continue;
    if (run.link) ++links;
    if (run.text == documents::kLineBreakRun) {
      ++breaks;
    } else {
      expected += readable(run.text);
    }
  }
  require(document.hyperlinks.size() == links, "one relationship a link");
  pugi::xml_document parsed;
  // a run of spaces alone is text too
  parsed.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);
  std::string text;
  std::size_t read_breaks = 0;
  collect_text(parsed, text, read_breaks);
  if (text != expected) std::fprintf(stderr, "read [%s]\nmade [%s]\n", text.c_str(), expected.c_str());
  require(text == expected, "the runs' text read back");
  require(read_breaks == breaks, "the line breaks read back");
  std::size_t link = 0;
  for (const pugi::xpath_node& node : parsed.select_nodes("//w:hyperlink")) {
    require(std::string_view(node.node().attribute("r:id").value()) == "rIdLink" + std::to_string(++link),
            "links numbered in order");
  }
  require(link == links, "a hyperlink element a link");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const Folder folder;
  const unsigned choice = data[0];
  const bool plain = (choice & 0x80) != 0;
  const std::string raw(reinterpret_cast<const char*>(data + 1), size - 1);
  switch ((choice & 0x7F) % 5) {
    case 0: check_xlsx(folder, plain ? plain_words(raw, ",", 1000) : raw, plain); break;
    case 1: check_rtf(plain ? plain_words(raw, "\\{}\t", 1000) : raw); break;
    case 2: check_pptx(folder, plain ? plain_words(raw, "#-*", 1000) : raw); break;
    case 3: check_html(plain ? plain_words(raw, "", 1000) : raw, plain); break;
    case 4: check_docx_paragraph(raw); break;
  }
  return 0;
}
