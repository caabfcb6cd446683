// The writer entry: the extension classes, the refusal texts, text written
// byte for byte or cleaned of citation tokens, the PDF routes with the
// document runtime hidden and present (scripts and links of the built-in
// one among them), and every kind of save on a full or read-only disk.

#include "documents/writers/document_file_writer.hpp"
#include "documents/writers/markdown_pdf.hpp"

#include "documents/runtime/runtime_locator.hpp"
#include "documents/runtime/runtime_missing.hpp"
#include "platform/process/child_process.hpp"
#include "platform/process/thread_time.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;
using tarvo::testing::read_file;
using tarvo::testing::TempDir;

// A search that finds no program at all: the runtime is incomplete.
RuntimeSearchInputs hidden_runtime() {
  RuntimeSearchInputs inputs;
  inputs.variable = [](std::string_view) { return std::optional<std::string>{}; };
  inputs.is_file = [](const fs::path&) { return false; };
  return inputs;
}

// Runs a program and leaves its standard output in `out`.
bool run_to_file(const std::vector<std::string>& args, const fs::path& out) {
  std::vector<std::string> shell = {"/bin/sh", "-c", "\"$0\" \"$@\" > '" + out.string() + "'"};
  shell.insert(shell.end(), args.begin(), args.end());
  tarvo::testing::ChildProcess child(shell);
  const auto status = child.wait();
  return status && tarvo::testing::exited_cleanly(*status);
}

TEST(DocumentFileWriter, ClassifiesTargetsByTheirExtensionInAnyCase) {
  const std::pair<const char*, std::uint8_t> cases[] = {
      {"a.md", 0}, {"a", 0},    {"a.foo", 0}, {".env", 0},   {"A.PDF", 1},  {"b.rtf", 1},
      {"x.docx", 1}, {"c.doc", 2}, {"d.zip", 2}, {"e.woff2", 2}, {"f.tar.gz", 2}, {"g.Key", 2},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(classify_write_target(name), expected) << name;
  EXPECT_EQ(lowercase_extension("/r/Notes.MD"), "md");
  EXPECT_EQ(lowercase_extension("/r/.gitignore"), "");
  EXPECT_EQ(lowercase_extension("/r/.."), "");
  EXPECT_EQ(lowercase_extension("/r/name."), "");
}

TEST(DocumentFileWriter, RefusedTargetsGiveTheirTextAndWriteNothing) {
  TempDir dir;
  const std::vector<std::string> roots = {dir.path().string()};
  const std::pair<const char*, std::string> cases[] = {
      {"report.doc",
       "`.doc` is a legacy / proprietary office binary format Tarvo doesn't synthesize. Use `.docx` instead \u2014 "
       "same intent, modern format, supported by the same Markdown content."},
      {"book.epub",
       "`.epub` is a legacy / proprietary office binary format Tarvo doesn't synthesize. Use `.md` instead \u2014 "
       "same intent, modern format, supported by the same Markdown content."},
      {"backup.tar.gz", "archive format `.gz` not yet supported via apply_patch. Create the inner files first."},
      {"photo.PNG",
       "cannot synthesize `.png` from text. This is a media / native binary format that needs real input (pixels, "
       "audio samples, compiled code). Save a description as `.md` instead, or skip the file."},
  };
  for (const auto& [name, text] : cases) {
    for (const char* content : {"", "# some text"}) {
      auto written = write_document_file(dir / name, content, roots);
      ASSERT_FALSE(written) << name;
      EXPECT_EQ(written.error(), text);
      EXPECT_FALSE(fs::exists(dir / name));
    }
  }
}

TEST(DocumentFileWriter, PlainTextIsWrittenAsGivenAndOtherTextIsCleanedOfCitations) {
  TempDir dir;
  const std::vector<std::string> roots = {dir.path().string()};
  const std::string content = "line\r\n<duz-mem-citation>m1</duz-mem-citation>tail";
  auto notes = write_document_file(dir / "notes.MD", content, roots);
  ASSERT_TRUE(notes) << notes.error();
  EXPECT_EQ(notes->bytes_written, content.size());
  EXPECT_EQ(notes->citation_tokens_removed, 0u);
  EXPECT_EQ(read_file(dir / "notes.MD"), content);

  auto data = write_document_file(dir / "data.foo", content, roots);
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ(data->citation_tokens_removed, 1u);
  EXPECT_EQ(read_file(dir / "data.foo"), "line\r\ntail");
  EXPECT_EQ(data->bytes_written, std::string("line\r\ntail").size());
}

TEST(DocumentFileWriter, ReplacingAFileKeepsItsModeAndAFailedWriteKeepsTheFile) {
  TempDir dir;
  const std::vector<std::string> roots = {dir.path().string()};
  std::ofstream(dir / "keep.txt") << "old";
  ASSERT_EQ(::chmod((dir / "keep.txt").c_str(), 0640), 0);
  ASSERT_TRUE(write_document_file(dir / "keep.txt", "new", roots));
  struct stat info {};
  ASSERT_EQ(::stat((dir / "keep.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(read_file(dir / "keep.txt"), "new");

  auto missing = write_document_file(dir / "no-folder" / "a.txt", "x", roots);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("write failed: ")) << missing.error();
}

TEST(DocumentFileWriter, WithoutTheRuntimeMarkdownWithoutTablesOrPicturesBecomesABuiltInPdf) {
  TempDir dir;
  const std::vector<std::string> roots = {dir.path().string()};
  auto written = write_document_file(dir / "a.pdf", "# Title\n\n- point", roots, hidden_runtime());
  ASSERT_TRUE(written) << written.error();
  ASSERT_TRUE(run_to_file({"pdftotext", (dir / "a.pdf").string(), "-"}, dir / "a.txt"));
  const std::string text = read_file(dir / "a.txt");
  EXPECT_NE(text.find("Title"), std::string::npos) << text;
  EXPECT_NE(text.find("\u2022 point"), std::string::npos) << text;
  ASSERT_TRUE(run_to_file({"pdfinfo", (dir / "a.pdf").string()}, dir / "info.txt"));
  const std::string info = read_file(dir / "info.txt");
  EXPECT_NE(info.find("Title:           Title\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
  // Fontconfig gives Helvetica's metric twin (Liberation Sans, or Nimbus
  // Sans where the URW fonts are installed), embedded as a subset.
  ASSERT_TRUE(run_to_file({"pdffonts", (dir / "a.pdf").string()}, dir / "fonts.txt"));
  const std::string fonts = read_file(dir / "fonts.txt");
  std::istringstream rows(fonts);
  int embedded = 0;
  for (std::string row; std::getline(rows, row);) {
    if (row.find("Sans") == std::string::npos) continue;
    EXPECT_TRUE(row.find("LiberationSans") != std::string::npos || row.find("NimbusSans") != std::string::npos) << row;
    EXPECT_NE(row.find(" yes "), std::string::npos) << row;
    ++embedded;
  }
  EXPECT_EQ(embedded, 2) << fonts;

  // Text in any script and tables are laid out without LibreOffice;
  // pictures need it, and the refusal names it, its packages and what still
  // works.
  auto unicode = write_document_file(dir / "u.pdf", "# Caf\u00e9\n\n**Cr\u00e8me** br\u00fbl\u00e9e\n\n"
                                     "| Dish | Price |\n|---|---|\n| Tarte | 7 |\n", roots, hidden_runtime());
  ASSERT_TRUE(unicode) << unicode.error();
  ASSERT_TRUE(run_to_file({"pdftotext", "-layout", (dir / "u.pdf").string(), "-"}, dir / "u.txt"));
  const std::string shown = read_file(dir / "u.txt");
  EXPECT_NE(shown.find("Cr\u00e8me br\u00fbl\u00e9e"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Dish"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Tarte"), std::string::npos) << shown;
  for (const char* rich : {"![a](b.png)", "Before\n\n![chart](c.png)\n"}) {
    auto refused = write_document_file(dir / "b.pdf", rich, roots, hidden_runtime());
    ASSERT_FALSE(refused) << rich;
    EXPECT_EQ(refused.error(), libreoffice_missing(kRichPdfJob));
    EXPECT_NE(refused.error().find("LibreOffice"), std::string::npos);
    EXPECT_NE(refused.error().find("apt-get install libreoffice-core-nogui libreoffice-writer-nogui"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "b.pdf"));
  }
}

TEST(DocumentFileWriter, WithTheRuntimeUnicodeTextComesOutVerifiedAndTheWorkingFolderGoes) {
  if (!document_runtime_resolve().available) GTEST_SKIP() << "LibreOffice and pdftoppm are not installed";
  TempDir dir;
  TempDir temp;
  tarvo::testing::ScopedEnv tmpdir("TMPDIR", temp.path().string());
  const std::vector<std::string> roots = {dir.path().string()};
  auto written = write_document_file(dir / "caf\u00e9.pdf", "# Caf\u00e9\n\nCr\u00e8me br\u00fbl\u00e9e", roots);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(written->bytes_written, fs::file_size(dir / "caf\u00e9.pdf"));
  ASSERT_TRUE(run_to_file({"pdftotext", (dir / "caf\u00e9.pdf").string(), "-"}, dir / "t.txt"));
  EXPECT_NE(read_file(dir / "t.txt").find("Cr\u00e8me br\u00fbl\u00e9e"), std::string::npos);
  for (const auto& entry : fs::directory_iterator(temp.path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("tarvo-pdf-")) << entry.path();
}

// The words of a pdftotext -bbox page and their left and right edges.
std::map<std::string, std::pair<double, double>> word_edges(const std::string& html) {
  std::map<std::string, std::pair<double, double>> words;
  for (std::size_t at = html.find("<word "); at != std::string::npos; at = html.find("<word ", at + 1)) {
    const auto number = [&](const char* name) {
      const std::size_t start = html.find(name, at) + std::string_view(name).size();
      return std::stod(html.substr(start, html.find('"', start) - start));
    };
    const std::size_t text = html.find('>', at) + 1;
    words[html.substr(text, html.find("</word>", text) - text)] = {number("xMin=\""), number("xMax=\"")};
  }
  return words;
}

// A table's column alignment survives the way to PDF: the amounts of a
// right-aligned column end where the column ends, the items of a
// left-aligned one start where it starts.
TEST(DocumentFileWriter, APdfTableKeepsItsColumnsAlignment) {
  if (!document_runtime_resolve().available) GTEST_SKIP() << "LibreOffice and pdftoppm are not installed";
  TempDir dir;
  const std::vector<std::string> roots = {dir.path().string()};
  const std::string markdown = "| Item | Amount |\n|:---|---:|\n| teapot | 1212.50 |\n| cake | 3.00 |\n";
  auto written = write_document_file(dir / "t.pdf", markdown, roots);
  ASSERT_TRUE(written) << written.error();
  ASSERT_TRUE(run_to_file({"pdftotext", "-bbox", (dir / "t.pdf").string(), "-"}, dir / "t.html"));
  const auto words = word_edges(read_file(dir / "t.html"));
  for (const char* word : {"teapot", "cake", "1212.50", "3.00", "Amount"}) ASSERT_TRUE(words.contains(word)) << word;
  EXPECT_NEAR(words.at("teapot").first, words.at("cake").first, 0.5);
  EXPECT_NEAR(words.at("1212.50").second, words.at("3.00").second, 0.5);
  // Left-aligned, the shorter amount would end well before the longer.
  EXPECT_GT(words.at("3.00").first, words.at("1212.50").first + 5);
}

// An item whose first block shows no text of its own (a table, a rule) has
// its marker on a line of its own: counted with the table's text and drawn
// nowhere, it made the writer refuse the document.
TEST(DocumentFileWriter, TheBuiltInPdfShowsTheMarkerOfAnItemThatOpensWithATable) {
  struct Case {
    const char* markdown;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"- | a | b |\n  |---|---|\n  | c | d |\n", {"\u2022", "a", "d"}},
      {"1. | a |\n   |---|\n   | c |\n2. next\n", {"1.", "a", "c", "2. next"}},
      {"- ***\n- after\n", {"\u2022", "\u2022 after"}},
  };
  for (const Case& c : cases) {
    const auto pdf = markdown_builtin_pdf(c.markdown, "Notes");
    ASSERT_TRUE(pdf) << c.markdown << ": " << pdf.error();
    ASSERT_TRUE(pdf->has_value()) << c.markdown;
    for (const std::string& line : c.shown) {
      EXPECT_NE((*pdf)->text.find(line), std::string::npos) << c.markdown << ": " << line << " in\n" << (*pdf)->text;
    }
  }
}

// Emphasis nested thousands deep is one italic run to Pango, not thousands
// of nested ones, which it lays out in time with the square of the depth.
TEST(DocumentFileWriter, TheBuiltInPdfLaysOutDeepEmphasisInProportion) {
  const auto seconds = [](int depth) {
    std::string markdown;
    for (int i = 0; i < depth; ++i) markdown += "*a ";
    markdown += "x";
    for (int i = 0; i < depth; ++i) markdown += "* a";
    double best = 1e9;
    for (int attempt = 0; attempt < 2; ++attempt) {
      const auto start = platform::thread_cpu_time();
      const auto pdf = markdown_builtin_pdf(markdown, "Notes");
      best = std::min(best, std::chrono::duration<double>(platform::thread_cpu_time() - start).count());
      EXPECT_TRUE(pdf && pdf->has_value()) << depth;
    }
    return best;
  };
  const double once = seconds(3000);
  const double four = seconds(12000);
  EXPECT_LT(four, 5 * once + 0.1) << once << " s, then " << four << " s";
}

// The program's own PDF keeps every word on its pages: a table row taller
// than a page runs on over the break, text nested a hundred deep stays on
// the page, links keep their address as link annotations, and the title is
// the first heading's or the file's name.
TEST(DocumentFileWriter, TheBuiltInPdfKeepsEveryWordOnItsPagesAndItsLinks) {
  TempDir dir;
  const std::vector<std::string> roots = {dir.path().string()};
  std::string cell;
  for (int i = 1; i <= 3000; ++i) cell += fmt::format("w{:04d} ", i);
  const std::string nested = std::string(100, '>') + " deep quote text\n\n" + [] {
    std::string list;
    for (int depth = 0; depth < 100; ++depth) list += std::string(depth * 2, ' ') + "- level" + std::to_string(depth) + "\n";
    return list;
  }();
  auto written = write_document_file(dir / "long.pdf",
                                     "| Key | Text |\n|---|---|\n| k | " + cell + "|\n\n" + nested +
                                         "\nSee [the site](https://example.com/a?b='1'&c=2) and [two](https://example.org/x).\n",
                                     roots, hidden_runtime());
  ASSERT_TRUE(written) << written.error();
  ASSERT_TRUE(run_to_file({"pdftotext", "-bbox", (dir / "long.pdf").string(), "-"}, dir / "long.html"));
  const std::string boxes = read_file(dir / "long.html");
  const auto words = word_edges(boxes);
  int found = 0;
  for (int i = 1; i <= 3000; ++i) found += words.contains(fmt::format("w{:04d}", i)) ? 1 : 0;
  // the key column keeps its width beside the long one
  EXPECT_TRUE(words.contains("k"));
  EXPECT_EQ(found, 3000);
  for (const auto& [word, edges] : words) {
    EXPECT_GE(edges.first, 0) << word;
    EXPECT_LE(edges.second, 595.3) << word;
  }
  EXPECT_TRUE(words.contains("deep"));
  EXPECT_TRUE(words.contains("level99"));

  // cairo writes its link annotations as plain objects
  const std::string objects = read_file(dir / "long.pdf");
  EXPECT_NE(objects.find("/URI (https://example.com/a?b='1'&c=2)"), std::string::npos);
  EXPECT_NE(objects.find("/URI (https://example.org/x)"), std::string::npos);

  struct Case {
    const char* name;
    const char* markdown;
    const char* title;
  };
  const Case titles[] = {
      {"headed.pdf", "Intro text.\n\n## Budget *2027*\n\n# Later\n", "Title:           Budget 2027\n"},
      {"plain notes.pdf", "Just text.\n", "Title:           plain notes\n"},
  };
  for (const Case& c : titles) {
    ASSERT_TRUE(write_document_file(dir / c.name, c.markdown, roots, hidden_runtime())) << c.name;
    ASSERT_TRUE(run_to_file({"pdfinfo", (dir / c.name).string()}, dir / "info.txt"));
    EXPECT_NE(read_file(dir / "info.txt").find(c.title), std::string::npos) << read_file(dir / "info.txt");
  }
}

// Every save of a document, deck and workbook on a full or read-only disk
// (a small file system of the saver's own) tells that cause in the
// program's words with the folder named, not the system's error.
TEST(DocumentFileWriter, SavesOnAFullOrReadOnlyDiskTellTheirCause) {
  TempDir dir;
  const std::string folder = fs::canonical(dir.path()).string();
  for (const char* mode : {"full", "read-only"}) {
    for (const char* kind : {"deck", "workbook", "docx", "pdf", "text"}) {
      SCOPED_TRACE(std::string(mode) + " " + kind);
      auto run = platform::run_child_process({TARVO_FULL_DISK_SAVE_CHILD, {mode, kind, folder},
                                              platform::child_environment({}), std::chrono::seconds(60)});
      ASSERT_TRUE(run) << run.error();
      if (run->end == platform::ChildEnd::Exited && run->exit_code == 3) {
        GTEST_SKIP() << "no user and mount namespaces here: " << run->stderr_bytes;
      }
      ASSERT_TRUE(run->succeeded()) << run->exit_code << ": " << run->stdout_bytes << run->stderr_bytes;
      const std::string& told = run->stdout_bytes;
      const std::string cause = std::string_view(mode) == "full"
                                    ? "the disk is full: nothing more can be saved in " + folder + "."
                                    : "the disk is read-only: nothing can be saved in " + folder + ".";
      EXPECT_NE(told.find(cause), std::string::npos) << told;
      EXPECT_EQ(told.find("os error"), std::string::npos) << told;
    }
  }
  // the small file system went with the saver
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Devanagari and Thai, which Helvetica's twin lacks, are drawn from the
// faces fontconfig has for them (the machine's fonts-lohit-deva and
// fonts-tlwg-loma), shaped, in a heading, a paragraph and a table cell:
// pdftotext reads each text back as written, but for the spaces it guesses.
TEST(DocumentFileWriter, TheBuiltInPdfDrawsEveryScriptFontconfigHasAFaceFor) {
  const struct Script {
    const char* language;
    const char* text;
  } scripts[] = {{"hi", "\u0928\u092e\u0938\u094d\u0924\u0947 \u0926\u0941\u0928\u093f\u092f\u093e"},
                 {"th", "\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35\u0e0a\u0e32\u0e27\u0e42\u0e25\u0e01"}};
  TempDir dir;
  const std::vector<std::string> roots = {dir.path().string()};
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.language);
    ASSERT_TRUE(run_to_file({"fc-list", std::string(":lang=") + script.language, "family"}, dir / "faces.txt"));
    ASSERT_FALSE(read_file(dir / "faces.txt").empty()) << "fontconfig has no face for " << script.language;
    const std::string text = script.text;
    const std::string markdown = "# " + text + "\n\nBefore " + text + " after.\n\n| Word | " + text + " |\n|---|---|\n| " +
                                 text + " | x |\n";
    const fs::path pdf = dir / (std::string(script.language) + ".pdf");
    auto written = write_document_file(pdf, markdown, roots, hidden_runtime());
    ASSERT_TRUE(written) << written.error();
    // in the order the page draws them: pdftotext's layout reading takes a
    // vowel sign below its letter for a line of its own
    ASSERT_TRUE(run_to_file({"pdftotext", "-raw", pdf.string(), "-"}, dir / "shown.txt"));
    const auto unspaced = [](std::string text) {
      std::erase_if(text, [](char c) { return c == ' ' || c == '\n' || c == '\f'; });
      return text;
    };
    const std::string shown = unspaced(read_file(dir / "shown.txt"));
    const std::string wanted = unspaced(text);
    std::size_t found = 0;
    for (std::size_t at = 0; (at = shown.find(wanted, at)) != std::string::npos; at += wanted.size()) ++found;
    EXPECT_EQ(found, 4u) << read_file(dir / "shown.txt");
    EXPECT_NE(shown.find("Before" + wanted + "after."), std::string::npos) << read_file(dir / "shown.txt");
  }
}

// The rectangle of the link annotation whose address is `uri`, in PDF
// points from the page's bottom left; nothing when the file has none.
std::optional<std::array<double, 4>> link_rectangle(const std::string& pdf, const std::string& uri) {
  const std::size_t named = pdf.find("/URI (" + uri + ")");
  if (named == std::string::npos) return std::nullopt;
  const std::size_t object = pdf.rfind(" obj", named);
  const std::size_t end = pdf.find("endobj", named);
  const std::size_t rect = pdf.find("/Rect [", object == std::string::npos ? 0 : object);
  if (rect == std::string::npos || rect > end) return std::nullopt;
  std::array<double, 4> box{};
  std::istringstream numbers(pdf.substr(rect + 7, 120));
  for (double& value : box) numbers >> value;
  return box;
}

// A link in a table cell of the built-in PDF is a link annotation over the
// cell's linked words, as a link in a paragraph is, in a left- and in a
// right-aligned column.
TEST(DocumentFileWriter, TheBuiltInPdfAnnotatesLinksInTableCells) {
  TempDir dir;
  const std::vector<std::string> roots = {dir.path().string()};
  const std::string markdown =
      "| Place | Where |\n|:---|---:|\n| Harbour | see [mapword](https://example.net/map?a=1) |\n"
      "| [quayword](https://example.net/quay) | near |\n";
  auto written = write_document_file(dir / "cells.pdf", markdown, roots, hidden_runtime());
  ASSERT_TRUE(written) << written.error();
  ASSERT_TRUE(run_to_file({"pdftotext", "-bbox", (dir / "cells.pdf").string(), "-"}, dir / "cells.html"));
  const std::string boxes = read_file(dir / "cells.html");
  const std::string pdf = read_file(dir / "cells.pdf");
  for (const auto& [word, uri] : {std::pair{"mapword", "https://example.net/map?a=1"},
                                  std::pair{"quayword", "https://example.net/quay"}}) {
    SCOPED_TRACE(word);
    const auto rectangle = link_rectangle(pdf, uri);
    ASSERT_TRUE(rectangle) << "no link annotation for " << uri;
    const std::size_t at = boxes.find(std::string(">") + word + "</word>");
    ASSERT_NE(at, std::string::npos) << boxes;
    const std::size_t start = boxes.rfind("<word ", at);
    const auto number = [&](const char* name) {
      const std::size_t from = boxes.find(name, start) + std::string_view(name).size();
      return std::stod(boxes.substr(from, boxes.find('"', from) - from));
    };
    // pdftotext measures from the top of the A4 page, the annotation from its bottom
    const double page = 841.8898;
    const double middle_x = (number("xMin=\"") + number("xMax=\"")) / 2;
    const double middle_y = page - (number("yMin=\"") + number("yMax=\"")) / 2;
    const auto [x1, y1, x2, y2] = *rectangle;
    EXPECT_LT(std::min(x1, x2), middle_x);
    EXPECT_GT(std::max(x1, x2), middle_x);
    EXPECT_LT(std::min(y1, y2), middle_y);
    EXPECT_GT(std::max(y1, y2), middle_y);
  }
}

}  // namespace
}  // namespace tarvo::documents
