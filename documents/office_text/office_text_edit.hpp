#pragma once

// Exact text replacement in a DOCX or PPTX: every replacement must match
// exactly its expected number of times, the replacement text goes into the
// run where each match begins (keeping that run's formatting), and every
// other part of the package is written back byte for byte. All or nothing.

#include "documents/records/text_replacement.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::documents {

struct ExactTextReplacement {
  std::string xml;
  std::uint64_t count = 0;
};

// One text part's new XML and the number of matches replaced.
tl::expected<ExactTextReplacement, std::string> replace_exact_text(std::string_view xml, std::string_view from,
                                                                   std::string_view to);

tl::expected<nlohmann::json, std::string> office_text_edit(const std::filesystem::path& source,
                                                           const std::filesystem::path& destination, bool overwrite,
                                                           const std::vector<Replacement>& replacements);

}  // namespace tarvo::documents
