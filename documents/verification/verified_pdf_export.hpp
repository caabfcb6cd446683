#pragma once

// An office document becomes a PDF for delivery only when the verification
// gate's audits found nothing; LibreOffice's PDF is read back against the
// document (converted_output_audit.hpp) and put in place atomically only
// when it holds the document's text, fonts and pictures.

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::documents {

// The bytes written to `destination` (replaced when it exists) after the
// gate's audits and one LibreOffice conversion on the session's warm
// profile, without rendering pages. Fails with "source failed QA: {findings
// joined by "; "}", the LibreOffice-missing text, the attempts when no PDF
// came out, "{name} was not converted: {what the PDF lost}." or the
// system's text. `shown_as` names the document in the texts (the source's
// file name when empty), so a private copy's name is never shown; what the
// gate took out of what LibreOffice opened is added to `left_out` when set.
tl::expected<std::uint64_t, std::string> export_audited_pdf(const std::filesystem::path& source,
                                                            const std::filesystem::path& destination,
                                                            std::string_view shown_as = {},
                                                            std::vector<std::string>* left_out = nullptr);

}  // namespace tarvo::documents
