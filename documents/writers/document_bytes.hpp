#pragma once

// How the document writers put finished bytes on disk: through the atomic
// replace, so a failed or killed write leaves the old file whole, with the
// permissions of the file it replaces.

#include <tl/expected.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace tarvo::documents {

// Fails with the text of document_save_failure; the old file, if any, is
// untouched then.
tl::expected<void, std::string> write_document_bytes(const std::filesystem::path& path, std::string_view bytes);

// A failed save into `folder` as the user is told it: a full, read-only or
// failing disk in the program's own words with the folder named, any other
// failure in the system's text. The first form reads the error number from
// the kit's system text ("... (os error 28)"), wherever it stands in it.
std::string document_save_failure(int error_number, const std::filesystem::path& folder);
std::string document_save_failure(std::string_view system_text, const std::filesystem::path& folder);

}  // namespace tarvo::documents
