#pragma once

// The plain, searchable text of one file, with its media type and a hash of
// its contents, for the file scanner, the tools that read documents and the
// checks that quote them.
//
// The reader is chosen by the file name's extension (text and source files,
// RTF, PDF, office, OpenDocument, e-book and iWork packages); the file name
// without its extension follows the text, so even a file without a reader
// can be found by its name. Every file yields a result: a file that cannot
// be read, or a kind without a reader, yields the name alone.

#include "extract/extraction_error.hpp"

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tarvo::extract {

// The most text a document yields, in bytes.
inline constexpr std::size_t kMaxExtractedText = 131'072;
// How much of a text or RTF file is read.
inline constexpr std::size_t kTextReadBytes = 132'096;
// Files above this size get an empty content hash.
inline constexpr std::uint64_t kMaxHashedBytes = 67'108'864;

struct ExtractedText {
  // At most kMaxExtractedText bytes of UTF-8: the reader's text, two line
  // feeds and the name without extension (or the name alone when the reader
  // gave nothing). A text cut to the limit has lost the name.
  std::string text;
  // The media type registered for the extension, lower case, no parameters.
  std::optional<std::string> mime;
  // BLAKE3 of the whole file as 64 lower-case hex digits; empty for a file
  // above kMaxHashedBytes; absent when the text is blank or the file could
  // not be hashed.
  std::optional<std::string> content_hash;
  // Why the file's reader gave nothing, when it failed: the text is then
  // the name alone, and the file is findable by its name only.
  std::optional<ExtractionError::Kind> reader_failure;
};

// Never fails in practice: the error is part of the type for the callers'
// sake, but every failure inside ends as the name alone.
tl::expected<ExtractedText, ExtractionError> extract_document_text(const std::filesystem::path& path);

// The first kTextReadBytes of the file as UTF-8, each ill-formed part
// replaced by U+FFFD; a byte-order mark is kept.
tl::expected<std::string, ExtractionError> read_text_file(const std::filesystem::path& path);

// The text of an RTF file with its braces and control words removed. Groups
// are not tracked, so the text of a font table comes out with the body, and
// escapes are not decoded.
tl::expected<std::string, ExtractionError> rtf_to_text(const std::filesystem::path& path);

// The content hash described at ExtractedText::content_hash.
tl::expected<std::string, ExtractionError> file_content_hash(const std::filesystem::path& path);

}  // namespace tarvo::extract
