/*
 * Takes a document through fingerprint, text and package audits, conversion to PDF, rasterising
 * and a final receipt. One record travels through the steps and is filled on the way; audit
 * findings do not stop the run but help decide its status. Two outcomes are kept apart: an
 * unexpected value means the run itself broke and its check folder is removed, while a missing
 * renderer or a failed rendering is an ordinary result with a status and message. The fingerprint
 * is taken first and compared again just before the receipt is written, so a document that changed
 * in between gets no receipt.
 */
#include "documents/verification/verification_gate.hpp"

#include "common/files/atomic_file.hpp"
#include "common/os_error.hpp"
#include "common/text/ascii.hpp"
#include "common/text/unicode.hpp"
#include "documents/files/file_fingerprint.hpp"
#include "documents/runtime/runtime_locator.hpp"
#include "documents/runtime/runtime_missing.hpp"
#include "documents/runtime/soffice_command.hpp"
#include "documents/runtime/warm_soffice_profile.hpp"
#include "documents/timing/task_timing.hpp"
#include "documents/verification/check_folders.hpp"
#include "documents/verification/conversion_chain.hpp"
#include "documents/verification/converted_output_audit.hpp"
#include "documents/verification/dynamic_array_notice.hpp"
#include "documents/verification/package_audit.hpp"
#include "documents/verification/page_rasterisation.hpp"
#include "documents/verification/slide_page_text.hpp"
#include "documents/verification/text_audit.hpp"
#include "extract/pdf/pdf_text.hpp"
#include "extract/packages/presentation_structure.hpp"
#include "extract/packages/spreadsheet_structure.hpp"
#include "extract/packages/word_structure.hpp"
#include "platform/files/paths.hpp"
#include "platform/files/private_temp_dir.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;
using Result = tl::expected<DocumentVerification, std::string>;

constexpr std::string_view kSofficeUnavailable =
    "LibreOffice/soffice is unavailable. Structural QA ran, but visual PNG QA was not completed; disclose this "
    "limitation before delivery. LibreOffice installs with `{}`.";
constexpr std::string_view kPdftoppmUnavailable =
    "pdftoppm is unavailable. Structural QA ran, but visual PNG QA was not completed; disclose this limitation "
    "before delivery.";
constexpr std::string_view kNoPdf =
    "LibreOffice did not produce a non-empty PDF after direct and ODT fallback conversion. Fix rendering before "
    "delivery. {}";
constexpr std::string_view kRenderLost =
    "LibreOffice's PDF lost part of the document, so its pages are no preview of it. Fix rendering before "
    "delivery: {}.";
constexpr std::string_view kPdftoppmFailed = "pdftoppm failed. Fix rendering before delivery. {}";
constexpr std::string_view kStaticFailed =
    "Static QA failed. Fix the reported content leaks, regenerate the document, and inspect every newly rendered "
    "page before delivery.";
constexpr std::string_view kRendered =
    "Rendered {} page(s). Call view_image for every path in `pages`; inspect at 100% zoom and fix/re-render if any "
    "page has clipping, overlap, broken glyphs, bad tables, or spacing defects.";
constexpr std::size_t kListedUncomputableCells = 20;
constexpr std::string_view kNoPages = "No page PNGs were produced. Fix rendering before delivery.";

// The lower-case extension without its dot, or nothing for a format the gate does not handle.
// "Report.DOCX" gives "docx"; a file named just ".docx" has no extension to std::filesystem and
// gives nothing.
std::optional<std::string> format_of(const fs::path& path) {
  const std::string extension = path.extension().string();
  // A missing extension and a lone dot are both shorter than two bytes, so substr(1) below has at
  // least one character to return.
  if (extension.size() < 2 || !common::is_valid_utf8(extension)) return std::nullopt;
  std::string lower = common::ascii_lower(std::string_view(extension).substr(1));
  if (lower == "pdf" || lower == "docx" || lower == "pptx" || lower == "xlsx") return lower;
  return std::nullopt;
}

// stat follows symbolic links, so a link to a regular file passes and a folder does not. A failing
// stat, whatever its reason, reads as no such file.
bool names_regular_file(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The document's text with one paragraph, slide or sheet a line, so that
// line-start checks see where the reader's paragraphs begin.
tl::expected<std::string, std::string> document_text(const fs::path& path, const std::string& format) {
  constexpr std::string_view kPrefix = "could not extract document text for QA: ";
  if (format == "pdf") {
    auto text = extract::extract_pdf_text(path);
    if (!text) return tl::unexpected(std::string(kPrefix) + text.error().message());
    return std::move(*text);
  }
  // The last branch takes whatever is neither pdf, docx nor pptx as a workbook, so `format` has to
  // come from format_of.
  auto units = format == "docx"   ? extract::extract_docx_units(path)
               : format == "pptx" ? extract::extract_pptx_units(path)
                                  : extract::extract_xlsx_units(path);
  if (!units) return tl::unexpected(std::string(kPrefix) + units.error().message());
  std::string text;
  for (const extract::StructuredUnit& unit : units->units) {
    // The separator is added once some text exists, so empty units at the front leave no blank
    // lines, while later ones do: bodies "", "A", "", "B" become "A", an empty line and "B".
    if (!text.empty()) text += '\n';
    text += unit.body;
  }
  return text;
}

// The renderer profile: LibreOffice's home and user installation for one run.
tl::expected<void, std::string> persist_receipt(const DocumentVerification& record, const fs::path& path,
                                                const fs::path& qa_dir) {
  // The file is read again here, after auditing and rendering, and compared with the fingerprint
  // taken at the start of the run. Without this, a document saved in the meantime would get a
  // receipt for pages made from other bytes.
  auto fingerprint = file_content_fingerprint(path);
  if (!fingerprint) return tl::unexpected(fingerprint.error());
  if (*fingerprint != record.fingerprint) return tl::unexpected(std::string(kDocumentChanged));
  return common::replace_file_atomically(qa_dir / "receipt.json", verification_receipt_text(record));
}

// Text findings come first and package findings after them. An unexpected value means that an
// audit could not run, which is different from a list with findings in it.
tl::expected<std::vector<std::string>, std::string> static_issues_of(const fs::path& path, const std::string& format,
                                                                    const nlohmann::json& attributes) {
  auto stage = task_timing_stage("document.extract_text", attributes);
  auto text = document_text(path, format);
  if (!text) return tl::unexpected(text.error());
  stage.finish_ok();

  stage = task_timing_stage("document.static_audit", attributes);
  std::vector<std::string> issues = audit_document_text(*text);
  // A PDF is no Office package, so it gets the text audit alone.
  if (format != "pdf") {
    auto package = audit_office_package(path);
    if (!package) return tl::unexpected(package.error());
    issues.insert(issues.end(), package->begin(), package->end());
  }
  stage.finish_ok();
  return issues;
}

// Empty when LibreOffice shows no formula cell of the workbook as an error;
// `run` is the gate's conversion, whose profile and program recalculate it.
std::string uncomputable_cells_notice(const fs::path& workbook, const SofficeConversion& run) {
  if (!workbook_has_formulas(workbook)) return {};
  auto cells = recalculated_error_cells(workbook, run, kListedUncomputableCells);
  // The notice is an extra: when the recalculation itself fails, the workbook goes on without one
  // and the run does not end in an error.
  if (!cells || cells->total == 0) return {};
  const auto version = libreoffice_version(run.soffice, run.home_folder);
  return error_cells_notice(*cells, version.value_or("(version unknown)"));
}

// Ends a run early with a status in place of an error. The result still counts as a success to
// verify_document_run, so the check folder stays, but the caller returns before persist_receipt
// and before notices are joined to the message.
DocumentVerification unrendered(DocumentVerification record, std::string_view status, std::string message) {
  record.status = status;
  record.message = std::move(message);
  return record;
}

// Renders the document into `qa_dir` and leaves the receipt there, from the
// runtime's look-up on; `stage` is the runtime set-up's timing.
Result render_and_record(DocumentVerification record, const fs::path& path, const std::string& format,
                         const fs::path& qa_dir, const VerificationOptions& options, StageGuard& stage) {
  const nlohmann::json attributes{{"format", format}};
  record.runtime = document_runtime_resolve();
  // Findings already made outrank a missing renderer: a document with a leak is reported as
  // failed_static_audit even though the message tells of the missing program. With no findings the
  // status is render_unavailable.
  const std::string_view missing_status = record.static_issues.empty() ? kRenderUnavailable : kFailedStaticAudit;
  // A PDF needs no conversion, so LibreOffice may be absent for it. The rasteriser below is
  // required for all formats.
  if (!record.runtime.soffice && format != "pdf") {
    stage.finish("unavailable", {});
    return unrendered(std::move(record), missing_status,
                      fmt::format(fmt::runtime(kSofficeUnavailable), kLibreOfficeInstallCommand));
  }
  if (!record.runtime.pdftoppm) {
    stage.finish("unavailable", {});
    return unrendered(std::move(record), missing_status, std::string(kPdftoppmUnavailable));
  }
  stage.finish_ok();

  stage = task_timing_stage("document.convert_pdf", attributes);
  // A PDF document stands for its own rendering; for the other formats this value is replaced by
  // the conversion's result, which may be empty.
  std::optional<fs::path> pdf = path;
  std::string attempts;
  if (format != "pdf") {
    // The lease is held to the end of this block because `profile` and `home` refer into it, and
    // because the workbook recalculation below runs on the same profile after the conversion.
    auto lease = lease_soffice_profile();
    if (!lease) return tl::unexpected(lease.error());
    const SofficeProfile& profile = lease->profile();
    const fs::path& home = profile.folder.path();
    ConversionInputs inputs{
        .environment = {.soffice = *record.runtime.soffice,
                        .input = {},
                        .target_format = {},
                        .output_folder = {},
                        .home_folder = home,
                        .profile_url = profile.url,
                        .config_folder = home / "xdg-config",
                        .cache_folder = home / "xdg-cache",
                        .temp_folder = system_temp_folder(),
                        .fontconfig_file = record.runtime.fontconfig.value_or(""),
                        .deadline = options.deadline,
                        .left_out = options.left_out},
        .document = path,
        .output_folder = qa_dir};
    auto converted = convert_document_to_pdf(inputs);
    if (!converted) return tl::unexpected(converted.error());
    // The lease is marked while it is still held, since a conversion without a PDF leaves its
    // profile in doubt for a later run.
    if (!converted->pdf) lease->spoil();
    pdf = converted->pdf;
    attempts = std::move(converted->attempt_log);
    // This runs after the conversion whether or not a PDF came out. Its text goes to the notices
    // and not to the static issues, so cells that cannot be computed do not change the status.
    if (format == "xlsx") {
      if (std::string notice = uncomputable_cells_notice(path, inputs.environment); !notice.empty())
        record.notices.push_back(std::move(notice));
    }
  }
  stage.finish(pdf ? "ok" : "render_error", {});
  // From here on `pdf` holds a value, which the dereferences below rely on.
  if (!pdf) return unrendered(std::move(record), kRenderFailed, fmt::format(fmt::runtime(kNoPdf), attempts));
  // A PDF that was given as the document has no conversion to be compared with, so there is
  // nothing to read back.
  if (format != "pdf") {
    // a deck's words off its pages are the deck's fault, named slide by
    // slide below
    auto lost = audit_converted_pdf(path, *pdf, poppler_text_program(record.runtime.pdftoppm), options.deadline,
                                    path.filename().string(), format != "pptx");
    if (!lost) return tl::unexpected(lost.error());
    if (!lost->empty()) {
      // Stopping before the rasteriser keeps page images of an incomplete PDF from being offered
      // for inspection.
      return unrendered(std::move(record), kRenderFailed, fmt::format(fmt::runtime(kRenderLost), fmt::join(*lost, "; ")));
    }
  }

  auto rendered = rasterise_document_pages({.format = format,
                                            .document = path,
                                            .pdf = *pdf,
                                            .rasteriser = *record.runtime.pdftoppm,
                                            .qa_dir = qa_dir,
                                            .deadline = options.deadline});
  // An unexpected value ends the run and costs it its folder, whereas `failed` below is the
  // rasteriser's own failure and becomes a render_failed result with its text.
  if (!rendered) return tl::unexpected(rendered.error());
  if (rendered->failed) {
    return unrendered(std::move(record), kRenderFailed, fmt::format(fmt::runtime(kPdftoppmFailed), rendered->failure));
  }
  // This finding joins the static issues, so it turns the status to failed_static_audit even when
  // page images were produced.
  if (rendered->finding) record.static_issues.push_back(*rendered->finding);
  // poppler's text program sits beside its rasteriser; a slide the walker
  // cannot read has no words to miss, and the page images still speak
  const fs::path pdftotext = fs::path(*record.runtime.pdftoppm).parent_path() / "pdftotext";
  // The error_code overload keeps a file system error from throwing. Where the text program is not
  // found, the slide check is skipped and the run goes on.
  if (std::error_code ignored; format == "pptx" && fs::is_regular_file(pdftotext, ignored)) {
    if (auto lost = slide_words_off_page(path, *pdf, pdftotext, options.deadline)) {
      record.static_issues.insert(record.static_issues.end(), lost->begin(), lost->end());
    }
  }

  // The order sets which outcome wins: no pages first, then findings, then the call for
  // inspection. A deck with 12 page images and one slide that lost words ends as
  // failed_static_audit, but its 12 pages are still listed below.
  if (rendered->pages.empty()) {
    record.status = kRenderFailed;
    record.message = kNoPages;
  } else if (!record.static_issues.empty()) {
    record.status = kFailedStaticAudit;
    record.message = kStaticFailed;
  } else {
    record.status = kAwaitingVisualInspection;
    record.message = fmt::format(fmt::runtime(kRendered), rendered->pages.size());
  }
  // Notices follow whichever of the three messages was chosen, each after a space.
  for (const std::string& notice : record.notices) record.message += " " + notice;
  record.pdf_path = common::lossy_utf8(pdf->string());
  for (const fs::path& page : rendered->pages) record.pages.push_back(common::lossy_utf8(page.string()));
  // The count comes from the finished list and has to be set before the receipt, whose text is
  // made from this record.
  record.page_count = record.pages.size();

  stage = task_timing_stage("document.persist_receipt", {{"pages", record.page_count}});
  if (auto persisted = persist_receipt(record, path, qa_dir); !persisted) return tl::unexpected(persisted.error());
  stage.finish_ok();
  task_timing_mark("document.render_completed", {{"pages", record.page_count}, {"status", record.status}});
  return record;
}

}  // namespace

bool is_verifiable_format(const fs::path& path) { return format_of(path).has_value(); }

// The audits without a check folder, rendering or receipt; export_audited_pdf uses them as its
// entry condition. It does not test for a regular file as verify_document_run does, so a path that
// names none is left to the extraction to report.
tl::expected<std::vector<std::string>, std::string> document_static_issues(const fs::path& path) {
  const auto format = format_of(path);
  if (!format) return tl::unexpected(std::string("verification supports DOCX, PPTX, XLSX and PDF"));
  return static_issues_of(path, *format, {{"format", *format}});
}

Result verify_document_run(const fs::path& path, const VerificationOptions& options) {
  const auto format = format_of(path);
  if (!format) return tl::unexpected(std::string("verification supports DOCX, PPTX, XLSX and PDF"));
  if (!names_regular_file(path)) return tl::unexpected("document does not exist: " + path.string());
  const nlohmann::json attributes{{"format", *format}};

  DocumentVerification record;
  record.path = common::lossy_utf8(path.string());
  // Taken before the audits, so the comparison in persist_receipt spans the audits as well as the
  // rendering.
  auto stage = task_timing_stage("document.fingerprint", attributes);
  auto fingerprint = file_content_fingerprint(path);
  if (!fingerprint) return tl::unexpected(fingerprint.error());
  record.fingerprint = *fingerprint;
  stage.finish_ok();

  // The audits run before the check folder is made, so an error here leaves nothing to remove.
  // Findings do not stop the run: the pages are rendered as well.
  auto issues = static_issues_of(path, *format, attributes);
  if (!issues) return tl::unexpected(issues.error());
  record.static_issues = std::move(*issues);

  stage = task_timing_stage("document.runtime_setup", attributes);
  const auto started = std::chrono::system_clock::now();
  if (started.time_since_epoch().count() < 0) {
    return tl::unexpected(std::string("system clock error: time is before 1970"));
  }
  // The folder is made for the canonical path, so a relative name and a full one for the same file
  // lead to the same argument. The record and the renderer keep the path as it was given.
  auto canonical = platform::canonicalize_path(path);
  if (!canonical) return tl::unexpected(canonical.error());
  auto qa_dir = create_check_folder(*canonical, started);
  if (!qa_dir) return tl::unexpected(qa_dir.error());
  // This has to be set before the record is moved into the next call.
  record.qa_dir = common::lossy_utf8(qa_dir->string());
  auto verified = render_and_record(std::move(record), path, *format, *qa_dir, options, stage);
  // A run that ends in an error leaves no folder that nothing refers to.
  std::error_code ignored;
  // Only an unexpected value removes the folder; an unrendered result keeps it, as its record
  // names it. A failure to remove is ignored so that the run's own error is the one returned.
  if (!verified) fs::remove_all(*qa_dir, ignored);
  return verified;
}

}  // namespace tarvo::documents
