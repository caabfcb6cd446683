#pragma once

// An office document becomes a PDF for delivery only when the verification
// gate's audits found nothing; the PDF, itself verified before delivery, is
// put in place atomically.

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <string>

namespace tarvo::documents {

// The bytes written to `destination` (replaced when it exists) after the
// gate's audits and one LibreOffice conversion on the session's warm
// profile, without rendering pages. Fails with "source failed QA: {findings
// joined by "; "}", the LibreOffice-missing text, the attempts when no PDF
// came out, or the system's text.
tl::expected<std::uint64_t, std::string> export_audited_pdf(const std::filesystem::path& source,
                                                            const std::filesystem::path& destination);

}  // namespace tarvo::documents
