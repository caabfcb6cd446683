// The writer entry: the extension decides the route. A PDF is laid out by
// the program itself unless it holds pictures, which go through a DOCX in a
// private working folder and one LibreOffice conversion.

#include "documents/writers/document_file_writer.hpp"

#include "common/logging/logging.hpp"
#include "common/text/ascii.hpp"
#include "common/text/unicode.hpp"
#include "common/text/xml_escape.hpp"
#include "documents/runtime/runtime_locator.hpp"
#include "documents/runtime/runtime_missing.hpp"
#include "documents/text/citation_tokens.hpp"
#include "documents/verification/text_audit.hpp"
#include "documents/verification/verified_pdf_export.hpp"
#include "documents/writers/document_bytes.hpp"
#include "documents/writers/markdown_docx.hpp"
#include "documents/writers/pptx_from_outline.hpp"
#include "documents/writers/rtf_from_text.hpp"
#include "documents/writers/markdown_pdf.hpp"
#include "documents/writers/text_extensions.hpp"
#include "documents/writers/xlsx_from_text.hpp"
#include "platform/files/private_temp_dir.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <utility>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;

// Routes a write by the lower-cased extension of its path and reports bytes written, citation
// tokens removed and characters the format could not hold. write_document_file tests plain text
// first, then strips the tokens, then tries the synthesized formats, and last the refusals; what
// matches nothing is written as text. classify_write_target foretells that result from the same
// tables without writing. PDF has a route of its own, in which the built-in layout may decline and
// hand over to a DOCX and LibreOffice.
struct LegacyFormat {
  std::string_view extension;
  std::string_view replacement;
};
// Extensions stand here in lower case without the dot, because the lookup compares exactly with
// what lowercase_extension returns.
constexpr LegacyFormat kLegacyFormats[] = {
    {"doc", "docx"}, {"odt", "docx"}, {"pages", "docx"}, {"xls", "xlsx"}, {"ods", "xlsx"},
    {"numbers", "xlsx"}, {"ppt", "pptx"}, {"key", "pptx"}, {"odp", "pptx"}, {"epub", "md"},
    {"mobi", "md"}, {"azw", "md"}, {"azw3", "md"}, {"rtfd", "rtf"},
};
// Read by classify_write_target alone; write_document_file spells out its own branch for each of
// these, so a new format needs both.
constexpr std::string_view kSynthesized[] = {"pdf", "rtf", "docx", "xlsx", "pptx"};
constexpr std::string_view kArchives[] = {"zip", "tar", "tgz", "rar", "gz", "7z"};
constexpr std::string_view kMediaAndBinaries[] = {
    "png", "jpg", "jpeg", "gif", "bmp", "webp", "heic", "tiff", "mp3", "wav", "m4a", "flac", "ogg", "mp4",
    "mov", "avi", "mkv", "iso", "dmg", "exe", "dll", "so",   "dylib", "ttf", "otf", "woff", "woff2"};

// Taking the array by reference lets N be deduced; a pointer would lose the length that std::begin
// and std::end need.
template <std::size_t N>
bool listed(const std::string_view (&list)[N], std::string_view extension) {
  return std::find(std::begin(list), std::end(list), extension) != std::end(list);
}

// Nothing is filtered on this route, so the note on unsupported characters stays empty and the
// count is the text's own size.
tl::expected<WriteOutcome, std::string> write_text(const fs::path& path, std::string_view text,
                                                   std::uint64_t removed) {
  if (auto written = write_document_bytes(path, text); !written) return tl::unexpected("write failed: " + written.error());
  return WriteOutcome{text.size(), removed, {}};
}

// Markdown without pictures is laid out by the program itself, the rest by
// LibreOffice through a DOCX; either way the text audit the
// gate runs decides first, and the PDF itself is verified before delivery.
tl::expected<WriteOutcome, std::string> write_pdf(const fs::path& path, const std::string& text,
                                                  std::span<const std::string> roots, std::uint64_t removed,
                                                  const RuntimeSearchInputs& runtime) {
  // left out before parsing: the Markdown reader would turn a NUL into a
  // replacement character, which the audit refuses
  const std::string fit = common::xml_fit_text(text);
  // Counts on the original text, since `fit` has already lost the characters to be reported.
  common::UnfitXmlCharacters unfit;
  unfit.add(text);
  // Three results are possible: an error, a finished PDF, or an empty optional, which sends the
  // text on to the LibreOffice route below. The path's stem is passed along in lossy UTF-8, as a
  // file name may hold any bytes.
  auto builtin = markdown_builtin_pdf(fit, common::lossy_utf8(path.stem().native()));
  if (!builtin) return tl::unexpected("write failed: " + builtin.error());
  if (*builtin) {
    // The audit comes before the write, so a refused text leaves an existing file at the path as
    // it was.
    if (const auto issues = audit_document_text((*builtin)->text); !issues.empty()) {
      return tl::unexpected(fmt::format("source failed QA: {}", fmt::join(issues, "; ")));
    }
    if (auto written = write_document_bytes(path, (*builtin)->bytes); !written) {
      return tl::unexpected("write failed: " + written.error());
    }
    return WriteOutcome{(*builtin)->bytes.size(), removed, unfit.note("dropped")};
  }
  // Asked before the working folder and the DOCX are made, so a missing LibreOffice costs no work.
  if (!document_runtime_resolve(runtime).soffice) return tl::unexpected(libreoffice_missing(kRichPdfJob));
  // A private folder (mkdtemp, 0700): the intermediate document never sits
  // under a name another user could predict or plant.
  auto folder = platform::PrivateTempDir::create("tarvo-pdf-");
  if (!folder) return tl::unexpected(folder.error());
  const fs::path source = folder->path() / "source.docx";
  // Relative pictures are resolved against the folder of the final PDF, not the working folder
  // where this DOCX lies.
  auto docx = markdown_document_write(source, fit, MarkdownImageScope{path.parent_path(), roots});
  if (!docx) return tl::unexpected(docx.error());
  // `folder` must stay in scope until this call has read the source from it.
  auto copied = export_audited_pdf(source, path);
  if (!copied) return tl::unexpected(copied.error());
  return WriteOutcome{*copied, removed, unfit.note("dropped")};
}

}  // namespace

// "a.tar.GZ" gives "gz", ".env.local" gives "local", and "name." gives an empty string because
// nothing follows the dot.
std::string lowercase_extension(const fs::path& path) {
  const std::string name = path.filename().native();
  if (name.empty() || name == "." || name == "..") return {};
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  const std::string extension = name.substr(dot + 1);
  if (!common::is_valid_utf8(extension)) return {};
  return common::ascii_lower(extension);
}

std::optional<std::string_view> legacy_format_replacement(std::string_view extension) {
  for (const auto& format : kLegacyFormats)
    if (format.extension == extension) return format.replacement;
  return std::nullopt;
}

// The tests run in the order write_document_file uses, so the two agree on an extension. An empty
// or unknown one falls through to text.
std::uint8_t classify_write_target(const fs::path& path) {
  const std::string extension = lowercase_extension(path);
  if (is_plain_text_extension(extension)) return kTextTarget;
  if (listed(kSynthesized, extension)) return kSynthesizedTarget;
  if (legacy_format_replacement(extension)) return kRefusedTarget;
  if (listed(kArchives, extension) || listed(kMediaAndBinaries, extension)) return kRefusedTarget;
  return kTextTarget;
}

tl::expected<WriteOutcome, std::string> write_document_file(const fs::path& path, std::string_view content,
                                                            std::span<const std::string> roots) {
  return write_document_file(path, content, roots, system_runtime_search_inputs());
}

tl::expected<WriteOutcome, std::string> write_document_file(const fs::path& path, std::string_view content,
                                                            std::span<const std::string> roots,
                                                            const RuntimeSearchInputs& runtime) {
  const std::string extension = lowercase_extension(path);
  // Returns before the citation parser runs, so a plain-text target keeps its content byte for
  // byte, tokens included.
  if (is_plain_text_extension(extension)) return write_text(path, content, 0);

  ParsedCitations parsed = parse_memory_citations(content);
  const std::uint64_t removed = parsed.citations.size();
  if (removed > 0) {
    common::logger("tarvo::assistant")
        ->warn("removed transport-only citation tokens from synthesized artifact removed_tool_citations={}", removed);
  }
  // A reference into `parsed`, which lives to the end of the function; from here on the text is
  // free of citation tokens.
  const std::string& text = parsed.text;

  // The text goes in unfiltered because write_pdf drops and counts the unfit characters itself.
  if (extension == "pdf") return write_pdf(path, text, roots, removed, runtime);
  if (extension == "rtf") return write_text(path, rtf_from_text(text), removed);
  common::UnfitXmlCharacters unfit;
  unfit.add(text);
  // Adds the token count and the character note to a writer's byte count, and passes an error
  // through unchanged. The note's wording must match what the branch did: XLSX gets the raw text
  // and keeps such characters as escapes, while DOCX and PPTX get text already filtered by
  // xml_fit_text.
  auto with_count = [&](tl::expected<std::uint64_t, std::string> bytes) -> tl::expected<WriteOutcome, std::string> {
    if (!bytes) return tl::unexpected(bytes.error());
    return WriteOutcome{*bytes, removed,
                        unfit.note(extension == "xlsx" ? "kept in text cells as _xHHHH_ escapes" : "dropped")};
  };
  if (extension == "docx") {
    return with_count(
        markdown_document_write(path, common::xml_fit_text(text), MarkdownImageScope{path.parent_path(), roots}));
  }
  if (extension == "xlsx") return with_count(xlsx_from_text(path, text));
  if (extension == "pptx") return with_count(pptx_from_outline(path, common::xml_fit_text(text)));
  // This refusal and the two after it return before anything touches the path. For "doc" the
  // message proposes `.docx`.
  if (auto replacement = legacy_format_replacement(extension)) {
    return tl::unexpected(fmt::format(
        "`.{}` is a legacy / proprietary office binary format Tarvo doesn't synthesize. Use `.{}` instead \u2014 same "
        "intent, modern format, supported by the same Markdown content.",
        extension, *replacement));
  }
  if (listed(kArchives, extension)) {
    return tl::unexpected(
        fmt::format("archive format `.{}` not yet supported via apply_patch. Create the inner files first.", extension));
  }
  if (listed(kMediaAndBinaries, extension)) {
    return tl::unexpected(fmt::format(
        "cannot synthesize `.{}` from text. This is a media / native binary format that needs real input (pixels, "
        "audio samples, compiled code). Save a description as `.md` instead, or skip the file.",
        extension));
  }
  // Reached by extensions in none of the tables. Unlike the plain-text route above, the citation
  // tokens are gone and their count is reported.
  return write_text(path, text, removed);
}

tl::expected<std::uint64_t, std::string> convert_office_to_pdf(const fs::path& source, const fs::path& destination) {
  return export_audited_pdf(source, destination);
}

}  // namespace tarvo::documents
