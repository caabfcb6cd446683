#pragma once

// The test corpus of the extraction readers, made once per test program:
// LibreOffice's exports of the rich document to DOCX, ODT, PPTX, ODP, XLSX,
// ODS, EPUB and PDF, an e-book built by hand with its chapters at the
// archive root, and a cairo PDF. Each file comes with the text an outside
// tool reads from it: LibreOffice's text or CSV export, pdftotext, or the
// text of the e-book's XHTML chapters in spine order.

#include <tl/expected.hpp>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::extract::testing {

struct CorpusFile {
  std::filesystem::path path;
  // What the outside tool reads.
  std::string reference;
  // Which tool that was, for messages.
  std::string tool;
};

// Writes the corpus into `root` (an empty private folder); fails with the
// tool's name and complaint when a tool does not run.
tl::expected<std::vector<CorpusFile>, std::string> make_document_corpus(const std::filesystem::path& root);

// The outside tool that reads a corpus file as the readers do: LibreOffice
// (its text or CSV export, or for presentations its PDF export, since it
// exports no text of them) writing into `out`, pdftotext, or the e-book
// script. What the tests compare and the bench times.
struct OutsideTool {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
};
OutsideTool outside_tool(const std::filesystem::path& file, const std::filesystem::path& work);

// LibreOffice kept running on the profile of the office tools of `work`,
// holding `kept` open: while it runs, each office tool hands its conversion
// to it over the single-instance pipe instead of starting an office. An
// instance with no document open ends after the first conversion handed to
// it, so it keeps one.
OutsideTool office_instance(const std::filesystem::path& work, const std::filesystem::path& kept);

// The e-book script run `calls` times in one interpreter after a first call,
// printing the mean seconds of a call: the script's cost per file without
// the interpreter's start and imports.
OutsideTool timed_epub_script(const std::filesystem::path& epub, int calls);

// How far two texts agree, counted over their words (runs of letters and
// digits, ASCII case folded), each word as often as it occurs.
struct WordAgreement {
  // Of the reference's words, the share found; of ours, the share the
  // reference has.
  double recall = 0;
  double precision = 0;
  std::size_t reference_words = 0;
  std::size_t our_words = 0;
  // Some words of each side the other lacks, for messages.
  std::string missing;
  std::string extra;
};

WordAgreement word_agreement(std::string_view ours, std::string_view reference);

}  // namespace tarvo::extract::testing
