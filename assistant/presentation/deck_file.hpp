#pragma once

// Writing a deck to its destination as a PPTX file. The package is built
// (and the deck validated) in memory first; the bytes then replace the file
// atomically, so a failed or killed write leaves the old deck byte for byte
// and the authoring draft that matches it still current.

#include "assistant/presentation/deck.hpp"

#include <tl/expected.hpp>

#include <filesystem>
#include <string>

namespace tarvo::assistant {

// Creates missing parent folders; an existing file keeps its permissions.
// The text of the failed validation or of the system on failure.
tl::expected<void, std::string> save_pptx_file(const std::filesystem::path& destination, const PresentationSpec& deck);

}  // namespace tarvo::assistant
