#pragma once

// The plain text of a PDF file: the strings its pages' content shows,
// decoded through the fonts that show them, with line breaks where the text
// moves to a new line. A file the PDF reader cannot open still gives its
// runs of printable bytes.

#include "extract/extraction_error.hpp"
#include "extract/pdf/pdf_fonts.hpp"
#include "extract/pdf/pdf_glyph_widths.hpp"
#include "extract/pdf/pdf_memory.hpp"
#include "extract/pdf/pdf_text_position.hpp"
#include "extract/pdf/pdf_streams.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::extract {

inline constexpr std::string_view kPdfTextIncomplete =
    "PDF text extraction may be incomplete; inspect affected content or use OCR";
inline constexpr std::string_view kPdfTextLogTarget = "tarvo::extract::pdf_text";
inline constexpr std::string_view kPdfIndexedByName = "PDF text cannot be read; indexed by name";
// A larger file is never loaded whole; its text comes from the raw scan.
inline constexpr std::uint64_t kMaxLoadedPdfBytes = std::uint64_t{100} << 20;
// Text operands nest arrays no deeper than this; deeper arrays show nothing.
inline constexpr std::size_t kMaxOperandArrayDepth = 32;
// The content objects (operands and operators) one document's pages may
// hand over in all; the pages after the one that reaches it give no text.
inline constexpr std::uint64_t kMaxPdfContentObjects = 8'000'000;

// What the PDF reader reported: a file it could not read or parse, a page it
// does not have, page content it could not decode.
struct PdfError {
  std::string message;
  // The reader opened the file, but its page tree could not be read or the
  // memory scope refused what reading it needed: its bytes are PDF syntax,
  // not text.
  bool opened = false;
};

// A font as one page's content selects it.
struct PageFont {
  const FontDecoder* decoder = nullptr;
  const GlyphWidths* widths = nullptr;
};

// A parsed document and the bytes it was parsed from.
class PdfDocument {
 public:
  QPDF& reader() { return *reader_; }
  // The pages in document order; page number n is element n - 1.
  const std::vector<QPDFObjectHandle>& pages() const { return pages_; }

 private:
  friend tl::expected<PdfDocument, PdfError> load_pdf_document(const std::filesystem::path& path);
  // What the reader built, charged to the thread's memory scope until the
  // reader has gone.
  std::unique_ptr<PdfMemory> memory_;
  // Declared before the reader, so the reader, which reads from them, goes first.
  std::unique_ptr<std::string> bytes_;
  std::unique_ptr<QPDF> reader_;
  std::vector<QPDFObjectHandle> pages_;
};

// The whole file read and parsed with the reader's default options and no
// password, and its page tree read (read_page_tree); files over
// kMaxLoadedPdfBytes are refused unread.
tl::expected<PdfDocument, PdfError> load_pdf_document(const std::filesystem::path& path);

// Text extraction over one loaded document: one decoder per font object,
// however many pages use it, each content stream read once, the document's
// decoding and page-work budgets, and the counts of doubtful output.
class PdfTextExtractor {
 public:
  explicit PdfTextExtractor(PdfDocument& document) : document_(document) {}

  // The text of page `page_number` (from 1); a failure counts in
  // failed_pages.
  tl::expected<std::string, PdfError> page_text(std::uint32_t page_number);

  // Logs kPdfTextIncomplete when any count is above 0; called once, after
  // the last page_text.
  void warn_if_incomplete(const std::filesystem::path& path) const;

  std::uint32_t page_count() const { return static_cast<std::uint32_t>(document_.pages().size()); }
  std::uint64_t uncertain_fonts() const { return uncertain_fonts_; }
  std::uint64_t replacement_characters() const { return replacement_characters_; }
  std::uint64_t failed_pages() const { return failed_pages_; }
  // A budget is spent: later pages give no text.
  bool exhausted() const { return streams_.exhausted() || content_objects_ >= kMaxPdfContentObjects; }

 private:
  tl::expected<std::string, PdfError> read_page(QPDFObjectHandle page);

  PdfDocument& document_;
  PdfStreamReader streams_;
  std::uint64_t content_objects_ = 0;
  struct FontEntry {
    FontDecoder decoder;
    GlyphWidths widths;
  };
  // Keyed by the font object itself: two names or pages reaching one object
  // share its decoder; equal copies get one each.
  std::map<const void*, FontEntry> decoders_;
  std::uint64_t uncertain_fonts_ = 0;
  std::uint64_t replacement_characters_ = 0;
  std::uint64_t failed_pages_ = 0;
};

// Appends the text of a text-showing operator's operands: strings decoded,
// a space for a kerning number below -100 and after each array.
void show_text_operands(std::string& text, const FontDecoder* decoder, const std::vector<QPDFObjectHandle>& operands,
                        std::uint64_t& replacement_characters);

// The text of the file's pages, one line feed after each page that has
// any; pages stop once the text reaches 131,072 bytes. A file the reader
// cannot open gives its runs of at least four printable bytes instead; an
// encrypted one gives no text. A file it opens whose page tree cannot be
// read, or whose reading the memory scope refuses, fails with the reason,
// logged: its bytes are syntax. Fails otherwise only when the fallback
// cannot read the file.
tl::expected<std::string, ExtractionError> extract_pdf_text(const std::filesystem::path& path);

}  // namespace tarvo::extract
