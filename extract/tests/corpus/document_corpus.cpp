// The corpus files, the outside tools' texts of them, and word agreement.

#include "extract/tests/corpus/document_corpus.hpp"

#include "extract/tests/corpus/cairo_pdf.hpp"
#include "extract/tests/corpus/rich_source.hpp"
#include "extract/tests/zip_builder.hpp"
#include "common/text/unicode.hpp"
#include "platform/process/child_process.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>

namespace tarvo::extract::testing {

namespace {

namespace fs = std::filesystem;

// Makes the corpus files and pairs each with the text an outside program reads from it, then
// scores how well two texts agree word by word. Flat XML sources go through LibreOffice to become
// the exports, two more files are written directly, and every file is then read back by the tool
// its extension selects. Office runs keep profile and runtime folder under a given home, so runs
// on the same home share one profile. Failures travel as messages, and the first one ends the
// making of the corpus.
constexpr auto kToolDeadline = std::chrono::seconds(180);
// Differing words named in a message before the list is cut with an ellipsis.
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

// Runs the e-book script given as its first argument on the file of its
// second, once and then as many times as its third says, its text kept in
// memory; prints the mean seconds of the timed calls.
constexpr std::string_view kTimedEpubScript = R"(
import contextlib, io, sys, time
code = compile(sys.argv[1], 'epub_text', 'exec')
book, calls = sys.argv[2], int(sys.argv[3])
def read():
    sys.argv = ['epub_text', book]
    with contextlib.redirect_stdout(io.StringIO()):
        exec(code, {'__name__': '__main__'})
read()
start = time.perf_counter()
for _ in range(calls):
    read()
print((time.perf_counter() - start) / calls)
)";

// A file that cannot be opened reads as an empty string; read_text() tests for existence first so
// that a missing export is not taken for an empty one.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The temporary stream closes at the end of the statement, so the content is on disk before a tool
// is started on it.
void write_file(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

using Text = tl::expected<std::string, std::string>;

// Runs a tool to the end: its standard output, or what went wrong.
Text run_tool(const fs::path& program, std::vector<std::string> arguments, std::vector<std::string> environment) {
  auto run = platform::run_child_process({program, std::move(arguments), std::move(environment), kToolDeadline});
  // Two failures are told apart: the program could not be run to its end, or it ended
  // unsuccessfully, in which case its standard error says why.
  if (!run) return tl::unexpected(program.string() + ": " + run.error());
  if (!run->succeeded()) return tl::unexpected(program.string() + " failed: " + run->stderr_bytes);
  return std::move(run->stdout_bytes);
}

Text run_tool(const fs::path& program, std::vector<std::string> arguments) {
  return run_tool(program, std::move(arguments), platform::child_environment({}));
}

// Builds LibreOffice command lines for one home folder. Everything goes through soffice(), so a
// conversion and a kept instance made for the same home name the same profile, which is what lets
// the one hand its work to the other.
class Office {
 public:
  explicit Office(const fs::path& home) : home_(home) {}

  // `file` converted into `out` with LibreOffice's filter `to`, with a home
  // and a runtime folder of its own, so nothing of the machine's user is
  // read or left behind.
  OutsideTool command(const fs::path& file, std::string_view to, const fs::path& out) const {
    return soffice({"--headless", "--convert-to", std::string(to), "--outdir", out.string(), file.string()});
  }

  // The office that conversions made with command() are handed to while it
  // runs.
  OutsideTool instance(const fs::path& kept) const {
    // No conversion is asked for, so the office opens the document and stays until it is ended
    // from outside.
    return soffice({"--headless", "--norestore", "--nologo", kept.string()});
  }

  // Success means only that the office ended well. Whether the expected file appeared shows when
  // the next step reads it.
  tl::expected<void, std::string> convert(const fs::path& file, std::string_view to, const fs::path& out) const {
    fs::create_directories(out);
    OutsideTool tool = command(file, to, out);
    auto ran = run_tool(tool.program, std::move(tool.arguments), std::move(tool.environment));
    if (!ran) return tl::unexpected(std::move(ran.error()));
    return {};
  }

 private:
  OutsideTool soffice(std::vector<std::string> arguments) const {
    // Made on every call, also when the command is only built and run later by someone else.
    const fs::path runtime = home_ / "runtime";
    fs::create_directories(runtime);
    // The XDG rules want the runtime folder open to its owner alone, so whatever the umask left is
    // replaced.
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    arguments.insert(arguments.begin(), "-env:UserInstallation=file://" + (home_ / "profile").string());
    return {"/usr/bin/soffice", std::move(arguments),
            platform::child_environment({{"HOME", home_.string()}, {"XDG_RUNTIME_DIR", runtime.string()}})};
  }

  fs::path home_;
};

constexpr std::string_view kTextFilter = "txt:Text (encoded):UTF8";
constexpr std::string_view kCsvFilter = "csv:Text - txt - csv (StarCalc):44,34,76";
constexpr std::string_view kPdfFilter = "pdf";

// The dash sends the text to standard output, where run_tool() collects it.
Text pdf_text(const fs::path& pdf) { return run_tool("/usr/bin/pdftotext", {pdf.string(), "-"}); }

Text epub_text(const fs::path& epub) {
  return run_tool("/usr/bin/python3", {"-c", std::string(kEpubTextScript), epub.string()});
}

Text read_text(const fs::path& path) {
  if (!fs::exists(path)) return tl::unexpected(path.string() + " was not written");
  return read_file(path);
}

// An e-book whose package document and chapters lie at the archive root.
void write_root_epub(const fs::path& path) {
  const std::vector<std::string> chapters = rich_chapters();
  std::string manifest;
  std::string spine;
  // The EPUB container format wants the mimetype entry first in the archive, so it heads the
  // parts.
  std::vector<ZipPart> parts = {ZipPart("mimetype", "application/epub+zip", false),
                                ZipPart("META-INF/container.xml",
                                        "<?xml version=\"1.0\"?><container version=\"1.0\" "
                                        "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
                                        "<rootfile full-path=\"book.opf\" media-type=\"application/oebps-package+xml\"/>"
                                        "</rootfiles></container>")};
  // The chapters come before the package document in the archive, the
  // second first, so that only the spine gives their order.
  for (std::size_t i = chapters.size(); i-- > 0;) {
    // Names count from 1 and have to match the href values of the manifest below, which are built
    // from the same i + 1.
    const std::string name = fmt::format("chapter{}.xhtml", i + 1);
    parts.emplace_back(name, chapters[i]);
  }
  for (std::size_t i = 0; i < chapters.size(); ++i) {
    // The spine names chapters by manifest id: itemref c1 leads to item c1 and so to
    // chapter1.xhtml. The package lies at the root, so the href is also the name in the archive.
    manifest += fmt::format("<item id=\"c{0}\" href=\"chapter{0}.xhtml\" media-type=\"application/xhtml+xml\"/>", i + 1);
    spine += fmt::format("<itemref idref=\"c{}\"/>", i + 1);
  }
  parts.emplace_back("book.opf", "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">"
                                 "<metadata/><manifest>" + manifest + "</manifest><spine>" + spine +
                                 "</spine></package>");
  write_file(path, build_zip(parts));
}

// The reference text of one export, as its outside tool reads it.
Text reference_text(const Office& office, const fs::path& file, const fs::path& references) {
  const std::string extension = file.extension().string();
  if (extension == ".pdf") return pdf_text(file);
  if (extension == ".epub") return epub_text(file);
  // A folder for each file, extension included: rich.docx and rich.odt both convert to rich.txt
  // and would overwrite each other in a shared one.
  const fs::path out = references / file.filename();
  // LibreOffice keeps the stem of its input and changes the extension, which is how the result is
  // found again.
  const std::string stem = file.stem().string();
  // Presentations take two steps, first to PDF and then through pdftotext, so either tool can be
  // the one that fails.
  if (extension == ".pptx" || extension == ".odp") {
    if (auto converted = office.convert(file, kPdfFilter, out); !converted) return tl::unexpected(converted.error());
    return pdf_text(out / (stem + ".pdf"));
  }
  const bool sheet = extension == ".xlsx" || extension == ".ods";
  if (auto converted = office.convert(file, sheet ? kCsvFilter : kTextFilter, out); !converted) {
    return tl::unexpected(converted.error());
  }
  return read_text(out / (stem + (sheet ? ".csv" : ".txt")));
}

// The branches mirror those of reference_text(); a format added to one needs its name here too, or
// messages credit the wrong tool.
std::string tool_name(const fs::path& file) {
  const std::string extension = file.extension().string();
  if (extension == ".pdf") return "pdftotext";
  if (extension == ".epub") return "the XHTML text of the spine";
  if (extension == ".pptx" || extension == ".odp") return "soffice --convert-to pdf, pdftotext";
  if (extension == ".xlsx" || extension == ".ods") return "soffice --convert-to csv";
  return "soffice --convert-to txt";
}

// Beyond ASCII this works by exclusion: Latin-1 signs, the multiplication and division signs, the
// blocks of punctuation, arrows and symbols, private use characters such as bullet glyphs, the
// byte order mark and the replacement character all separate words. Other characters count as
// letters, so accented words stay whole.
bool is_word_character(char32_t c) {
  if (c < 0x80) return std::isalnum(static_cast<int>(c)) != 0;
  if (c >= 0xA0 && c <= 0xBF) return false;
  if (c == 0xD7 || c == 0xF7) return false;
  if (c >= 0x2000 && c <= 0x2BFF) return false;
  if (c >= 0xE000 && c <= 0xF8FF) return false;
  return c != 0xFEFF && c != 0xFFFD;
}

// Counts each word of the text and leaves their sum in total, which is reset first. "Berth7,
// berth7" gives one entry, berth7 with 2, and a total of 2.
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
    // next_scalar() moves i past the character, so start and i frame its bytes, which are copied
    // as they are. Case is folded for ASCII only.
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
  // A word that runs to the end of the text has no separator after it to store it.
  flush();
  return counts;
}

// Lists words that occur more often in the first map than in the second, with the surplus: 3
// against 1 gives " berthx2". Words come in the map's sorted order, so messages are stable between
// runs.
std::string listed_difference(const std::map<std::string, std::size_t>& from,
                              const std::map<std::string, std::size_t>& against) {
  std::string listed;
  std::size_t count = 0;
  for (const auto& [word, times] : from) {
    const auto other = against.find(word);
    const std::size_t there = other == against.end() ? 0 : other->second;
    if (times <= there) continue;
    // The thirteenth differing word is not printed; it only proves that there are more.
    if (count++ == kListedWords) return listed + " ...";
    listed += fmt::format(" {}x{}", word, times - there);
  }
  return listed;
}

}  // namespace

tl::expected<std::vector<CorpusFile>, std::string> make_document_corpus(const fs::path& root) {
  const Office office(root);
  const fs::path sources = root / "sources";
  const fs::path exports = root / "exports";
  fs::create_directories(sources);
  write_file(sources / "rich.fodt", rich_text_source());
  write_file(sources / "rich.fodp", rich_presentation_source());
  write_file(sources / "rich.fods", rich_spreadsheet_source());
  const std::vector<std::pair<std::string, std::vector<std::string>>> exports_by_source = {
      {"rich.fodt", {"docx", "odt", "epub", "pdf"}},
      {"rich.fodp", {"pptx", "odp"}},
      {"rich.fods", {"xlsx", "ods"}},
  };
  std::vector<fs::path> files;
  // One office run per format, one after the other, since they all share the profile under root.
  for (const auto& [source, formats] : exports_by_source) {
    for (const std::string& format : formats) {
      if (auto converted = office.convert(sources / source, format, exports); !converted) {
        return tl::unexpected(converted.error());
      }
      // The path is derived from the source's stem and the format, the way LibreOffice names its
      // output, for example rich.fodt to rich.docx.
      files.push_back(exports / (fs::path(source).stem().string() + "." + format));
    }
  }
  write_root_epub(exports / "root-chapters.epub");
  write_cairo_pdf(exports / "cairo.pdf");
  // These two join the list after the conversions, and from here on are read by their tools like
  // any export.
  files.push_back(exports / "root-chapters.epub");
  files.push_back(exports / "cairo.pdf");

  std::vector<CorpusFile> corpus;
  for (const fs::path& file : files) {
    Text reference = reference_text(office, file, root / "references");
    if (!reference) return tl::unexpected(std::move(reference.error()));
    corpus.push_back({.path = file, .reference = std::move(*reference), .tool = tool_name(file)});
  }
  return corpus;
}

// Only describes the command and leaves running it to the caller. The choice by extension follows
// reference_text(), except that a presentation stops at its PDF, without the pdftotext step.
OutsideTool outside_tool(const fs::path& file, const fs::path& work) {
  const std::string extension = file.extension().string();
  if (extension == ".pdf") return {"/usr/bin/pdftotext", {file.string(), "-"}, platform::child_environment({})};
  if (extension == ".epub") {
    return {"/usr/bin/python3", {"-c", std::string(kEpubTextScript), file.string()}, platform::child_environment({})};
  }
  const Office office(work);
  if (extension == ".pptx" || extension == ".odp") return office.command(file, kPdfFilter, work / "out");
  if (extension == ".xlsx" || extension == ".ods") return office.command(file, kCsvFilter, work / "out");
  return office.command(file, kTextFilter, work / "out");
}

// Pass the same work folder as to outside_tool(); with another one the profiles differ and no
// conversion is handed over.
OutsideTool office_instance(const fs::path& work, const fs::path& kept) { return Office(work).instance(kept); }

// The order of the arguments is the one the timing script reads: the script to time, the book, the
// number of calls. The count must be at least 1, as the script divides by it.
OutsideTool timed_epub_script(const fs::path& epub, int calls) {
  return {"/usr/bin/python3",
          {"-c", std::string(kTimedEpubScript), std::string(kEpubTextScript), epub.string(), std::to_string(calls)},
          platform::child_environment({})};
}

// Scores the overlap of two bags of words. With the reference "tide tide quay" and ours "tide quay
// rope rope", tide shares 1 and quay 1, so recall is 2 of 3 and precision 2 of 4. Missing then
// lists tide once and extra lists rope twice. Word order plays no part.
WordAgreement word_agreement(std::string_view ours, std::string_view reference) {
  WordAgreement agreement;
  // Also fills our_words, as the next call fills reference_words; both shares below divide by
  // these.
  const auto our_counts = word_counts(ours, agreement.our_words);
  const auto reference_counts = word_counts(reference, agreement.reference_words);
  std::size_t shared = 0;
  for (const auto& [word, times] : reference_counts) {
    const auto found = our_counts.find(word);
    if (found != our_counts.end()) shared += std::min(times, found->second);
  }
  // An empty reference leaves nothing to find, so recall is full. Without words of ours, precision
  // is 0 instead of a division by zero.
  agreement.recall = agreement.reference_words == 0 ? 1.0 : static_cast<double>(shared) / agreement.reference_words;
  agreement.precision = agreement.our_words == 0 ? 0.0 : static_cast<double>(shared) / agreement.our_words;
  agreement.missing = listed_difference(reference_counts, our_counts);
  agreement.extra = listed_difference(our_counts, reference_counts);
  return agreement;
}

}  // namespace tarvo::extract::testing
