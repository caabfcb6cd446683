/*
 * Turns an Office document into a delivered PDF through a chain of conditions, each of which ends
 * the export with a text of its own. The source must pass the static audits, LibreOffice must be
 * found and produce a PDF in a private folder, and that PDF must hold up against the source. The
 * destination is touched in the last step alone, so a failure before it leaves an existing file
 * there as it was.
 */
#include "documents/verification/verified_pdf_export.hpp"

#include "common/files/atomic_file.hpp"
#include "common/files/regular_file.hpp"
#include "documents/runtime/runtime_locator.hpp"
#include "documents/runtime/runtime_missing.hpp"
#include "documents/runtime/warm_soffice_profile.hpp"
#include "documents/verification/conversion_chain.hpp"
#include "documents/verification/converted_output_audit.hpp"
#include "documents/verification/verification_gate.hpp"
#include "documents/writers/document_bytes.hpp"
#include "platform/files/private_temp_dir.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;

// A rendered PDF of a delivered document stays far below this.
constexpr std::size_t kExportedPdfLimit = std::size_t{1} << 30;
constexpr std::string_view kNoAuditedPdf = "LibreOffice did not produce a non-empty PDF. {}";
constexpr std::string_view kPdfJob = "A PDF of an office document, or of Markdown with pictures,";
constexpr std::string_view kLostInPdf = "{} was not converted: {}.";

}  // namespace

tl::expected<std::uint64_t, std::string> export_audited_pdf(const fs::path& source, const fs::path& destination,
                                                            std::string_view shown_as,
                                                            std::vector<std::string>* left_out) {
  // With `shown_as` "Report.docx", the texts built here name that and not the file name of a
  // private copy.
  const std::string name = shown_as.empty() ? source.filename().string() : std::string(shown_as);
  auto issues = document_static_issues(source);
  if (!issues) return tl::unexpected(issues.error());
  // Here a single finding ends the export, while verify_document_run goes on to render a document
  // with findings.
  if (!issues->empty()) return tl::unexpected(fmt::format("source failed QA: {}", fmt::join(*issues, "; ")));
  const DocumentRuntimeStatus runtime = document_runtime_resolve();
  if (!runtime.soffice) return tl::unexpected(libreoffice_missing(kPdfJob));
  auto lease = lease_soffice_profile();
  if (!lease) return tl::unexpected(lease.error());
  // LibreOffice writes here and not beside the destination, so a PDF that fails the read-back is
  // not left where a reader would find it.
  auto output = platform::PrivateTempDir::create("tv-pdf-");
  if (!output) return tl::unexpected(output.error());
  const SofficeProfile& profile = lease->profile();
  ConversionInputs inputs{
      .environment = soffice_conversion(profile, *runtime.soffice, runtime.fontconfig.value_or(""), {}, {}, {}),
      .document = source,
      .output_folder = output->path()};
  inputs.environment.shown_as = name;
  inputs.environment.left_out = left_out;
  auto converted = convert_document_to_pdf(inputs);
  if (!converted) return tl::unexpected(converted.error());
  if (!converted->pdf) {
    lease->spoil();
    return tl::unexpected(fmt::format(fmt::runtime(kNoAuditedPdf), converted->attempt_log));
  }
  // Unlike the gate's call for decks, this one leaves the last argument at its default.
  auto findings = audit_converted_pdf(source, *converted->pdf, poppler_text_program(runtime.pdftoppm),
                                      kRendererDeadline, name);
  if (!findings) return tl::unexpected(findings.error());
  if (!findings->empty()) {
    return tl::unexpected(fmt::format(fmt::runtime(kLostInPdf), name, fmt::join(*findings, "; ")));
  }
  // The limit is 1 GiB (1 << 30 bytes); the whole PDF is held in memory for the atomic
  // replacement.
  auto bytes = common::read_regular_file(*converted->pdf, kExportedPdfLimit);
  if (!bytes) return tl::unexpected(bytes.error().message);
  if (auto written = common::replace_file_atomically(destination, *bytes); !written) {
    return tl::unexpected(document_save_failure(written.error(), destination.parent_path()));
  }
  return bytes->size();
}

}  // namespace tarvo::documents
