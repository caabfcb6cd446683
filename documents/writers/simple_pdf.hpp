#pragma once

// The built-in PDF for simple ASCII text when the document runtime is not
// there: A4 pages, "# " and "## " lines as bold headings, "- " and "* " lines
// as bullets, everything else as 11-point body text; emphasis marks dropped.

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarvo::documents {

// The PDF's bytes, titled "Tarvo document".
tl::expected<std::string, std::string> simple_pdf_bytes(std::string_view text);

// Writes simple_pdf_bytes to `path`; the byte count, or "write failed: ...".
tl::expected<std::uint64_t, std::string> simple_pdf_from_text(const std::filesystem::path& path, std::string_view text);

}  // namespace tarvo::documents
