// The corpus files, the outside tools' texts of them, and word agreement.

#include "extract/tests/corpus/document_corpus.hpp"

#include "extract/tests/corpus/cairo_pdf.hpp"
#include "extract/tests/corpus/rich_source.hpp"
#include "extract/tests/zip_builder.hpp"
#include "common/text/unicode.hpp"
#include "platform/process/child_process.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>

namespace tarvo::extract::testing {

namespace {

namespace fs = std::filesystem;

constexpr auto kToolDeadline = std::chrono::seconds(180);
constexpr std::size_t kListedWords = 12;

// The text of an e-book's spine documents as Python's HTML parser reads
// them: the data of every element but script and style, documents in spine
// order.
constexpr std::string_view kEpubTextScript = R"(
import posixpath, sys, zipfile
from html.parser import HTMLParser
from xml.etree import ElementTree
book = zipfile.ZipFile(sys.argv[1])
container = ElementTree.fromstring(book.read('META-INF/container.xml'))
opf_name = next(e.get('full-path') for e in container.iter() if e.tag.endswith('rootfile'))
opf = ElementTree.fromstring(book.read(opf_name))
items = {e.get('id'): e.get('href') for e in opf.iter() if e.tag.endswith('}item')}
base = posixpath.dirname(opf_name)
class Text(HTMLParser):
    def __init__(self):
        super().__init__(); self.parts = []; self.hidden = 0
    def handle_starttag(self, tag, attrs):
        if tag in ('script', 'style'): self.hidden += 1
        self.parts.append('\n')
    def handle_endtag(self, tag):
        if tag in ('script', 'style'): self.hidden -= 1
        self.parts.append('\n')
    def handle_data(self, data):
        if not self.hidden: self.parts.append(data)
for ref in (e.get('idref') for e in opf.iter() if e.tag.endswith('}itemref')):
    parser = Text(); parser.feed(book.read(posixpath.join(base, items[ref])).decode('utf-8'))
    sys.stdout.write(''.join(parser.parts) + '\n')
)";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Runs a tool to the end; its standard output, or a failure of the test.
std::string run_tool(const fs::path& program, std::vector<std::string> arguments,
                     const std::vector<platform::EnvironmentChange>& environment = {}) {
  auto run = platform::run_child_process(
      {program, std::move(arguments), platform::child_environment(environment), kToolDeadline});
  if (!run) {
    ADD_FAILURE() << program << ": " << run.error();
    return {};
  }
  if (!run->succeeded()) ADD_FAILURE() << program << " failed: " << run->stderr_bytes;
  return run->stdout_bytes;
}

class Office {
 public:
  explicit Office(const fs::path& home) : home_(home), profile_(home / "profile") {}

  // `files` converted into `out` with LibreOffice's filter `to`.
  void convert(const std::vector<fs::path>& files, std::string_view to, const fs::path& out) const {
    fs::create_directories(out);
    std::vector<std::string> arguments = {"-env:UserInstallation=file://" + profile_.string(), "--headless",
                                          "--convert-to", std::string(to), "--outdir", out.string()};
    for (const fs::path& file : files) arguments.push_back(file.string());
    run_tool("/usr/bin/soffice", std::move(arguments), {{"HOME", home_.string()}});
  }

 private:
  fs::path home_;
  fs::path profile_;
};

std::string pdf_text(const fs::path& pdf) { return run_tool("/usr/bin/pdftotext", {pdf.string(), "-"}); }

std::string epub_text(const fs::path& epub) {
  return run_tool("/usr/bin/python3", {"-c", std::string(kEpubTextScript), epub.string()});
}

// An e-book whose package document and chapters lie at the archive root.
void write_root_epub(const fs::path& path) {
  const std::vector<std::string> chapters = rich_chapters();
  std::string manifest;
  std::string spine;
  std::vector<ZipPart> parts = {ZipPart("mimetype", "application/epub+zip", false),
                                ZipPart("META-INF/container.xml",
                                        "<?xml version=\"1.0\"?><container version=\"1.0\" "
                                        "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
                                        "<rootfile full-path=\"book.opf\" media-type=\"application/oebps-package+xml\"/>"
                                        "</rootfiles></container>")};
  // The chapters come before the package document in the archive, the
  // second first, so that only the spine gives their order.
  for (std::size_t i = chapters.size(); i-- > 0;) {
    const std::string name = fmt::format("chapter{}.xhtml", i + 1);
    parts.emplace_back(name, chapters[i]);
  }
  for (std::size_t i = 0; i < chapters.size(); ++i) {
    manifest += fmt::format("<item id=\"c{0}\" href=\"chapter{0}.xhtml\" media-type=\"application/xhtml+xml\"/>", i + 1);
    spine += fmt::format("<itemref idref=\"c{}\"/>", i + 1);
  }
  parts.emplace_back("book.opf", "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">"
                                 "<metadata/><manifest>" + manifest + "</manifest><spine>" + spine +
                                 "</spine></package>");
  write_file(path, build_zip(parts));
}

std::vector<CorpusFile> make_corpus(const fs::path& root) {
  const Office office(root);
  const fs::path sources = root / "sources";
  const fs::path exports = root / "exports";
  fs::create_directories(sources);
  write_file(sources / "rich.fodt", rich_text_source());
  write_file(sources / "rich.fodp", rich_presentation_source());
  write_file(sources / "rich.fods", rich_spreadsheet_source());
  const fs::path text = sources / "rich.fodt";
  const fs::path slides = sources / "rich.fodp";
  const fs::path sheets = sources / "rich.fods";
  for (const auto& [files, format] : std::vector<std::pair<std::vector<fs::path>, std::string>>{
           {{text}, "docx"}, {{text}, "odt"}, {{text}, "epub"}, {{text}, "pdf"},
           {{slides}, "pptx"}, {{slides}, "odp"}, {{sheets}, "xlsx"}, {{sheets}, "ods"}}) {
    office.convert(files, format, exports);
  }
  // What LibreOffice itself reads from each export.
  const fs::path references = root / "references";
  for (const std::string extension : {"docx", "odt"}) {
    office.convert({exports / ("rich." + extension)}, "txt:Text (encoded):UTF8", references / extension);
  }
  for (const std::string extension : {"xlsx", "ods"}) {
    office.convert({exports / ("rich." + extension)}, "csv:Text - txt - csv (StarCalc):44,34,76",
                   references / extension);
  }
  for (const std::string extension : {"pptx", "odp"}) {
    office.convert({exports / ("rich." + extension)}, "pdf", references / extension);
  }
  write_root_epub(exports / "root-chapters.epub");
  write_cairo_pdf(exports / "cairo.pdf");

  const auto exported = [&](std::string_view extension) { return exports / fmt::format("rich.{}", extension); };
  const auto office_text = [&](std::string_view extension, std::string_view ending) {
    return read_file(references / std::string(extension) / fmt::format("rich.{}", ending));
  };
  return {
      {exported("docx"), office_text("docx", "txt"), "soffice --convert-to txt"},
      {exported("odt"), office_text("odt", "txt"), "soffice --convert-to txt"},
      {exported("pptx"), pdf_text(references / "pptx" / "rich.pdf"), "soffice --convert-to pdf, pdftotext"},
      {exported("odp"), pdf_text(references / "odp" / "rich.pdf"), "soffice --convert-to pdf, pdftotext"},
      {exported("xlsx"), office_text("xlsx", "csv"), "soffice --convert-to csv"},
      {exported("ods"), office_text("ods", "csv"), "soffice --convert-to csv"},
      {exported("epub"), epub_text(exported("epub")), "the XHTML text of the spine"},
      {exported("pdf"), pdf_text(exported("pdf")), "pdftotext"},
      {exports / "root-chapters.epub", epub_text(exports / "root-chapters.epub"), "the XHTML text of the spine"},
      {exports / "cairo.pdf", pdf_text(exports / "cairo.pdf"), "pdftotext"},
  };
}

// Letters and digits; of the characters beyond ASCII, all but the
// punctuation and symbol blocks (bullets, dashes, quotes, arrows), the
// private-use glyphs PDF bullets map to, and the byte-order mark.
bool is_word_character(char32_t c) {
  if (c < 0x80) return std::isalnum(static_cast<int>(c)) != 0;
  if (c >= 0xA0 && c <= 0xBF) return false;
  if (c == 0xD7 || c == 0xF7) return false;
  if (c >= 0x2000 && c <= 0x2BFF) return false;
  if (c >= 0xE000 && c <= 0xF8FF) return false;
  return c != 0xFEFF && c != 0xFFFD;
}

std::map<std::string, std::size_t> word_counts(std::string_view text, std::size_t& total) {
  std::map<std::string, std::size_t> counts;
  total = 0;
  std::string word;
  const auto flush = [&] {
    if (word.empty()) return;
    ++counts[word];
    ++total;
    word.clear();
  };
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t c = common::next_scalar(text, i);
    if (!is_word_character(c)) {
      flush();
    } else if (c < 0x80) {
      word.push_back(static_cast<char>(std::tolower(static_cast<int>(c))));
    } else {
      word.append(text.substr(start, i - start));
    }
  }
  flush();
  return counts;
}

std::string listed_difference(const std::map<std::string, std::size_t>& from,
                              const std::map<std::string, std::size_t>& against) {
  std::string listed;
  std::size_t count = 0;
  for (const auto& [word, times] : from) {
    const auto other = against.find(word);
    const std::size_t there = other == against.end() ? 0 : other->second;
    if (times <= there) continue;
    if (count++ == kListedWords) return listed + " ...";
    listed += fmt::format(" {}x{}", word, times - there);
  }
  return listed;
}

}  // namespace

const std::vector<CorpusFile>& document_corpus() {
  static const tarvo::testing::TempDir root;
  static const std::vector<CorpusFile> corpus = make_corpus(root.path());
  return corpus;
}

WordAgreement word_agreement(std::string_view ours, std::string_view reference) {
  WordAgreement agreement;
  const auto our_counts = word_counts(ours, agreement.our_words);
  const auto reference_counts = word_counts(reference, agreement.reference_words);
  std::size_t shared = 0;
  for (const auto& [word, times] : reference_counts) {
    const auto found = our_counts.find(word);
    if (found != our_counts.end()) shared += std::min(times, found->second);
  }
  agreement.recall = agreement.reference_words == 0 ? 1.0 : static_cast<double>(shared) / agreement.reference_words;
  agreement.precision = agreement.our_words == 0 ? 0.0 : static_cast<double>(shared) / agreement.our_words;
  agreement.missing = listed_difference(reference_counts, our_counts);
  agreement.extra = listed_difference(our_counts, reference_counts);
  return agreement;
}

}  // namespace tarvo::extract::testing
