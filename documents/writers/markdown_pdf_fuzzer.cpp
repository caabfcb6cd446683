// Feeds Markdown to the program's own PDF writer: arbitrary bytes as the
// model's text (UTF-8), or, when the first byte is odd, a document of plain
// words in headings, paragraphs, lists, quotes, code, links and tables made
// from the bytes. A PDF written must open in poppler (pdftotext) and stay in
// proportion to the text in size and in time; for the plain words it must
// be written, and its text must hold the document's words in their order.

#include "common/fuzzing/processor_time.hpp"
#include "common/text/unicode.hpp"
#include "documents/writers/markdown_pdf.hpp"
#include "documents/writers/pdf_text_fuzz.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using tarvo::fuzzing::processor_seconds_of;

namespace {

namespace fs = std::filesystem;

void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "not so: %s\n", what);
  std::abort();
}

struct Folder {
  fs::path path;
  Folder() {
    std::string name = (fs::temp_directory_path() / "tarvo-markdown-pdf-XXXXXX").string();
    require(mkdtemp(name.data()) != nullptr, "a folder of the run's own");
    path = name;
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// The PDF's text as poppler reads it in the order it is drawn, or none
// when poppler cannot open it. The file is gone again before any check.
std::optional<std::string> poppler_text(const std::string& pdf) {
  const Folder folder;
  const fs::path file = folder.path / "page.pdf";
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(pdf.data(), static_cast<std::streamsize>(pdf.size()));
  auto text = tarvo::documents::fuzzing::pdftotext_of(file);
  if (!text) std::fprintf(stderr, "pdftotext could not read the PDF\n");
  return text;
}

// Words with no ligature in them and short enough never to be broken.
constexpr std::array<std::string_view, 16> kWords = {"alpha", "bravo", "charlie", "delta", "echo",  "hotel",
                                                     "india", "juliet", "kilo",  "lima",  "mike",  "oscar",
                                                     "papa",  "romeo",  "sierra", "tango"};

struct Made {
  std::string markdown;
  std::vector<std::string_view> words;  // in the order the pages show them
};

Made made_document(std::string_view bytes) {
  Made made;
  std::string& md = made.markdown;
  std::size_t at = 0;
  const auto next = [&] { return at < bytes.size() ? static_cast<unsigned char>(bytes[at++]) : 0u; };
  const auto word = [&]() {
    const std::string_view chosen = kWords[next() % kWords.size()];
    made.words.push_back(chosen);
    return std::string(chosen);
  };
  static constexpr std::array<std::string_view, 8> kStarts = {"# ", "### ", "- ", "1. ", "> ", "  - ", "> - ", ""};
  while (at < bytes.size()) {
    const unsigned choice = next() % 16;
    if (choice < 6) {
      md += word() + " ";
    } else if (choice == 6) {
      md += "*" + word() + "* ";
    } else if (choice == 7) {
      md += "**" + word() + "** ";
    } else if (choice == 8) {
      md += "`" + word() + "` ";
    } else if (choice == 9) {
      // Each call in a statement of its own: the operands of + are
      // evaluated in no set order, and the words are listed as they are made.
      const std::string text = word();
      md += "[" + text + "](http://example.test/" + std::to_string(next()) + ") ";
    } else if (choice == 10) {
      md += "\n";
    } else if (choice == 11) {
      const std::string start(kStarts[next() % kStarts.size()]);
      md += "\n\n" + start + word() + " ";
    } else if (choice == 12) {
      const std::string first = word();
      md += "\n\n```\n" + first + " " + word() + "\n```\n\n";
    } else if (choice == 13) {
      const std::string head = word();
      md += "\n\n| " + head + " | " + word() + " |\n|---|---|\n";
      for (unsigned rows = next() % 4; rows > 0; --rows) {
        const std::string cell = word();
        md += "| " + cell + " | " + word() + " |\n";
      }
      md += "\n";
    } else if (choice == 14) {
      md += "\n\n---\n\n";
    } else {
      md += word() + "  \n";
    }
  }
  return made;
}

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  for (const char c : text) {
    if (c >= 'a' && c <= 'z') {
      current += c;
    } else if (!current.empty()) {
      words.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

}  // namespace

// Pango keeps the fontconfig patterns of the fonts it laid pages out with in
// caches it lets go of without freeing, which the leak checker would report;
// cairo 1.16 loses an array of its own while it finishes the fonts of some
// pages (768 bytes, a page of replacement characters among control ones).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libcairo.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool plain = (data[0] & 1) != 0;
  Made made;
  if (plain) {
    made = made_document(rest);
  } else {
    made.markdown = tarvo::common::lossy_utf8(rest);
  }
  const std::string& markdown = made.markdown;
  const auto pdf = tarvo::documents::markdown_builtin_pdf(markdown, "Notes");
  if (plain) require(pdf.has_value() && pdf->has_value(), "plain words written");
  if (!pdf || !*pdf) return 0;
  const std::string& bytes = (*pdf)->bytes;
  require(bytes.size() <= 256 * markdown.size() + (1u << 20), "a PDF in proportion");
  const auto text = poppler_text(bytes);
  require(text.has_value(), "a PDF poppler opens");
  if (plain) {
    const std::vector<std::string> shown = words_of(*text);
    std::size_t found = 0;
    for (const std::string_view word : made.words) {
      while (found < shown.size() && shown[found] != word) ++found;
      if (found == shown.size()) {
        std::fprintf(stderr, "%s missing from:\n%s\n", std::string(word).c_str(), text->c_str());
      }
      require(found < shown.size(), "the document's words on its pages in order");
      ++found;
    }
  }

  // One input in sixteen is written again four times over: the time may
  // grow four times, not sixteen.
  if (std::hash<std::string_view>{}(rest) % 16 != 0 || markdown.empty()) return 0;
  std::string once;
  while (once.size() < (4u << 10)) once += markdown + "\n\n";
  const std::string four = once + once + once + once;
  double small = 1e9;
  double large = 1e9;
  for (int attempt = 0; attempt < 3; ++attempt) {
    small = std::min(small, processor_seconds_of([&] { (void)tarvo::documents::markdown_builtin_pdf(once, "Notes"); }));
    large = std::min(large, processor_seconds_of([&] { (void)tarvo::documents::markdown_builtin_pdf(four, "Notes"); }));
    if (large <= 8 * small + 0.1) return 0;
  }
  std::fprintf(stderr, "%.3f s for %zu bytes, %.3f s for %zu\n", small, once.size(), large, four.size());
  require(false, "time in proportion to the text");
  return 0;
}
