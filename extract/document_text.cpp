/*
 * Turns a path into searchable text, a media type and a content hash. The extension selects both
 * the media type and, through a fixed table, the reader that produces the text. The name's stem is
 * then appended, the result is cut to the size limit, and the file is hashed if the reader found
 * something visible. A failing reader or hash does not stop the process: the result simply lacks
 * that part.
 */
#include "extract/document_text.hpp"

#include "common/text/ascii.hpp"
#include "common/crypto/blake3.hpp"
#include "common/text/hex.hpp"
#include "common/files/regular_file.hpp"
#include "common/text/unicode.hpp"
#include "extract/file_types/file_name.hpp"
#include "extract/file_types/media_types.hpp"
#include "extract/markup/rtf_text.hpp"
#include "extract/packages/package_text.hpp"
#include "extract/pdf/pdf_text.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>

namespace tarvo::extract {

namespace {

// The two workbook values call the same extractor and differ only in the format they pass to it.
enum class Reader { Text, Rtf, Pdf, Package, Workbook, OpenDocumentWorkbook };

struct Kind {
  std::string_view extension;
  Reader reader;
};

// Extensions must be written in lower case here, because lookup compares them exactly. The order
// of rows does not matter. An extension missing from this table can still get a media type, but
// its file is not read for text.
constexpr Kind kKinds[] = {
    {"txt", Reader::Text},
    {"log", Reader::Text},
    {"py", Reader::Text},
    {"md", Reader::Text},
    {"markdown", Reader::Text},
    {"rs", Reader::Text},
    {"ts", Reader::Text},
    {"js", Reader::Text},
    {"json", Reader::Text},
    {"yaml", Reader::Text},
    {"yml", Reader::Text},
    {"xml", Reader::Text},
    {"html", Reader::Text},
    {"csv", Reader::Text},
    {"tsv", Reader::Text},
    {"rtf", Reader::Rtf},
    {"pdf", Reader::Pdf},
    {"docx", Reader::Package},
    {"dotx", Reader::Package},
    {"xlsx", Reader::Workbook},
    {"xlsm", Reader::Workbook},
    {"pptx", Reader::Package},
    {"potx", Reader::Package},
    {"odt", Reader::Package},
    {"ott", Reader::Package},
    {"ods", Reader::OpenDocumentWorkbook},
    {"ots", Reader::OpenDocumentWorkbook},
    {"odp", Reader::Package},
    {"otp", Reader::Package},
    {"epub", Reader::Package},
    {"key", Reader::Package},
    {"pages", Reader::Package},
    {"numbers", Reader::Package},
};

std::optional<Reader> reader_for(std::string_view lower_extension) {
  const auto* found = std::find_if(std::begin(kKinds), std::end(kKinds),
                                   [&](const Kind& kind) { return kind.extension == lower_extension; });
  if (found == std::end(kKinds)) return std::nullopt;
  return found->reader;
}

// The loop has no increment of its own: next_scalar moves the index past each character it
// decodes. Empty text counts as having nothing visible.
bool has_visible_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (!common::is_white_space(common::next_scalar(text, i))) return true;
  }
  return false;
}

tl::expected<std::string, ExtractionError> run_reader(Reader reader, const std::filesystem::path& path) {
  switch (reader) {
    case Reader::Text:
      return read_text_file(path);
    case Reader::Rtf:
      return rtf_to_text(path);
    case Reader::Pdf:
      return extract_pdf_text(path);
    case Reader::Package:
      return extract_package_text(path);
    case Reader::Workbook:
      return extract_workbook_text(path, WorkbookKind::OfficeOpenXml);
    case Reader::OpenDocumentWorkbook:
      return extract_workbook_text(path, WorkbookKind::OpenDocument);
  }
  // Reached only by a value that matches no enumerator. A new Reader needs its own case above, or
  // its files would silently give empty text.
  return std::string();
}

ExtractionError io_error(const common::FileReadError& error) { return ExtractionError::io(error.message); }

}  // namespace

tl::expected<std::string, ExtractionError> read_text_file(const std::filesystem::path& path) {
  auto file = common::OpenRegularFile::open_no_follow(path);
  if (!file) return tl::unexpected(io_error(file.error()));
  // This is 1,024 bytes more than a document may yield. When the read limit splits a character of
  // a well-formed text file, the replacement for it lies beyond the output limit and is cut off
  // later.
  auto bytes = file->read_up_to(kTextReadBytes);
  if (!bytes) return tl::unexpected(io_error(bytes.error()));
  return common::lossy_utf8(*bytes);
}

tl::expected<std::string, ExtractionError> rtf_to_text(const std::filesystem::path& path) {
  // The read limit applies to the RTF source, so control words and braces use up part of it before
  // they are stripped.
  auto text = read_text_file(path);
  if (!text) return text;
  return strip_rtf(*text);
}

tl::expected<std::string, ExtractionError> file_content_hash(const std::filesystem::path& path) {
  auto file = common::OpenRegularFile::open_no_follow(path);
  if (!file) return tl::unexpected(io_error(file.error()));
  // The size is checked before any content is read. A file of exactly 67,108,864 bytes is still
  // hashed; one byte more gives the empty string, which is a success and not an error.
  if (file->size() > kMaxHashedBytes) return std::string();
  common::Blake3Hasher hasher;
  // Hashing piece by piece avoids holding the whole file in memory.
  auto read = file->read_rest([&](std::string_view piece) { hasher.update(piece); });
  if (!read) return tl::unexpected(io_error(read.error()));
  const common::Blake3Hash digest = hasher.finish();
  return common::hex_encode(digest);
}

tl::expected<ExtractedText, ExtractionError> extract_document_text(const std::filesystem::path& path) {
  ExtractedText result;
  // The name and its parts are views into the path's own string, so they stay valid only while the
  // path does.
  const std::optional<std::string_view> name = file_name(path.native());
  const NameParts parts = name ? split_name(*name) : NameParts{};
  // File names can hold arbitrary bytes. An extension that is not UTF-8 gets neither a media type
  // nor a reader.
  const bool usable_extension = parts.extension && common::is_valid_utf8(*parts.extension);

  if (usable_extension) {
    if (auto mime = media_type_for_extension(*parts.extension)) result.mime = std::string(*mime);
    if (auto reader = reader_for(common::ascii_lower(*parts.extension))) {
      // A reader's failure leaves the text empty: the name still makes the
      // file findable.
      if (auto text = run_reader(*reader, path)) {
        result.text = std::move(*text);
      } else {
        result.reader_failure = text.error().kind;
      }
    }
  }

  // This must be decided before the stem is appended; otherwise the name itself would count as
  // text and blank documents would be hashed.
  const bool has_text = has_visible_character(result.text);

  if (name && common::is_valid_utf8(parts.stem)) {
    if (!result.text.empty()) result.text += "\n\n";
    result.text += parts.stem;
  }
  // The stem comes last, so it is the first thing lost. A text of 131,060 bytes plus two line
  // feeds leaves room for 10 bytes of it. The cut falls between characters, which keeps the result
  // valid UTF-8.
  if (result.text.size() > kMaxExtractedText) {
    result.text.resize(common::utf8_prefix_length(result.text, kMaxExtractedText));
  }

  if (has_text) {
    if (auto hash = file_content_hash(path)) result.content_hash = std::move(*hash);
  }
  return result;
}

}  // namespace tarvo::extract
