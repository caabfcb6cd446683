#pragma once

// Writing a deck to its destination as a PPTX file. The package is built
// (and the deck validated) in memory first; the bytes then replace the file
// atomically, so a failed or killed write leaves the old deck byte for byte
// and the authoring draft that matches it still current.

#include "documents/presentation/model/deck.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <string>

namespace tarvo::documents {

// Creates missing parent folders; an existing file keeps its permissions.
// The number of bytes written, or the text of the failed validation or of
// the system.
tl::expected<std::uint64_t, std::string> save_pptx_file(const std::filesystem::path& destination, const PresentationSpec& deck);

}  // namespace tarvo::documents
