#pragma once

// The test corpus of the extraction readers, made once per test program:
// LibreOffice's exports of the rich document to DOCX, ODT, PPTX, ODP, XLSX,
// ODS, EPUB and PDF, an e-book built by hand with its chapters at the
// archive root, and a cairo PDF. Each file comes with the text an outside
// tool reads from it: LibreOffice's text or CSV export, pdftotext, or the
// text of the e-book's XHTML chapters in spine order.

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

// Fails the calling test (and gives no files) when a tool does not run.
const std::vector<CorpusFile>& document_corpus();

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
