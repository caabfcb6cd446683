#pragma once

// An office document becomes a PDF for delivery only through the
// verification gate: the gate's PDF is handed over when the audit found
// nothing and every page rendered, and is put in place atomically.

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <string>

namespace tarvo::documents {

// The bytes written to `destination` (replaced when it exists), or the
// gate's error, "source failed QA: {findings joined by "; "}", the system's
// text, or the gate's message when the pages did not all render.
tl::expected<std::uint64_t, std::string> export_verified_pdf(const std::filesystem::path& source,
                                                             const std::filesystem::path& destination);

// The same audits and one LibreOffice conversion on the session's warm
// profile, without rendering pages: for a PDF that is itself verified
// before delivery. Fails with "source failed QA: …", the LibreOffice-missing
// text, or the attempts when no PDF came out.
tl::expected<std::uint64_t, std::string> export_audited_pdf(const std::filesystem::path& source,
                                                            const std::filesystem::path& destination);

}  // namespace tarvo::documents
