#pragma once

// The one place where text written by the model becomes a file: plain-text
// targets are written as given; RTF, PDF, DOCX, XLSX and PPTX are synthesized
// from the text (its transport-only citation tokens removed first); legacy
// office, archive, media and native binary targets are refused with a text
// that tells the model what to write instead.

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarvo::documents {

struct RuntimeSearchInputs;

struct WriteOutcome {
  std::uint64_t bytes_written = 0;
  std::uint64_t citation_tokens_removed = 0;
  // What became of characters the document's XML cannot hold, for the tool
  // result; empty when the text had none.
  std::string unsupported_characters;
};

// What write_target_class gives: written as text, synthesized, refused.
inline constexpr std::uint8_t kTextTarget = 0;
inline constexpr std::uint8_t kSynthesizedTarget = 1;
inline constexpr std::uint8_t kRefusedTarget = 2;

// The job named when LibreOffice is missing (see libreoffice_missing).
inline constexpr std::string_view kRichPdfJob = "A PDF with pictures";

// The file name's extension after its last dot, ASCII letters lower-cased;
// empty for a name without one, for a name whose only dot comes first
// (".env"), for "..", and when the extension is not UTF-8.
std::string lowercase_extension(const std::filesystem::path& path);

// The modern format recommended in place of a legacy or proprietary one
// ("doc" gives "docx"), or none.
std::optional<std::string_view> legacy_format_replacement(std::string_view extension);

// The class of the path's extension, without touching the file system.
std::uint8_t classify_write_target(const std::filesystem::path& path);

// Writes `content` to `path` by its extension, replacing what is there. The
// pictures of a DOCX (and of a PDF made through one) must lie within `roots`;
// a relative picture path is taken from the destination's folder.
tl::expected<WriteOutcome, std::string> write_document_file(const std::filesystem::path& path,
                                                            std::string_view content,
                                                            std::span<const std::string> roots);
// The same with the document runtime searched through `runtime` (tests hide
// or point at a runtime this way).
tl::expected<WriteOutcome, std::string> write_document_file(const std::filesystem::path& path,
                                                            std::string_view content,
                                                            std::span<const std::string> roots,
                                                            const RuntimeSearchInputs& runtime);

// An office document's PDF after the gate's audits and one LibreOffice
// conversion, put onto `destination`; the bytes written, or "source failed
// QA: {issues}", the LibreOffice-missing text or the conversion's attempts.
tl::expected<std::uint64_t, std::string> convert_office_to_pdf(const std::filesystem::path& source,
                                                               const std::filesystem::path& destination);

}  // namespace tarvo::documents
