#include "documents/verification/verified_pdf_export.hpp"

#include "common/files/atomic_file.hpp"
#include "common/files/regular_file.hpp"
#include "documents/verification/verification_gate.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace tarvo::assistant {
namespace {

// A rendered PDF of a delivered document stays far below this.
constexpr std::size_t kExportedPdfLimit = std::size_t{1} << 30;

}  // namespace

tl::expected<std::uint64_t, std::string> export_verified_pdf(const std::filesystem::path& source,
                                                             const std::filesystem::path& destination) {
  auto verification = verify_document_run(source);
  if (!verification) return tl::unexpected(verification.error());
  if (!verification->static_issues.empty()) {
    return tl::unexpected(fmt::format("source failed QA: {}", fmt::join(verification->static_issues, "; ")));
  }
  // A PDF whose pages did not all render is not handed over, whatever exists
  // on disk: the gate's message says why.
  if (verification->status != kAwaitingVisualInspection || !verification->pdf_path) {
    return tl::unexpected(verification->message);
  }
  auto bytes = common::read_regular_file(*verification->pdf_path, kExportedPdfLimit);
  if (!bytes) return tl::unexpected(bytes.error().message);
  if (auto written = common::replace_file_atomically(destination, *bytes); !written) {
    return tl::unexpected(written.error());
  }
  return bytes->size();
}

}  // namespace tarvo::assistant
