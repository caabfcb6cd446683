#pragma once

// How the document writers put finished bytes on disk: through the atomic
// replace, so a failed or killed write leaves the old file whole, with the
// permissions of the file it replaces.

#include <tl/expected.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace tarvo::documents {

// Fails with the system's text; the old file, if any, is untouched then.
tl::expected<void, std::string> write_document_bytes(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tarvo::documents
