#pragma once

// The local files that earlier tool calls of a conversation downloaded or
// extracted (download_image, inspect_pdf_images outside "sheet" mode) and
// that still lie, as regular files, inside the authorised roots: a deck
// turn shows them to the model so it reuses them instead of fetching again.

#include "memory/conversations/message_record.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace tarvo::assistant {

inline constexpr std::size_t kReusableAssetsMax = 12;

// At most 12 {"asset_url", "page", "path", "source_path", "source_url"}
// objects, newest first: `messages` oldest first, as the turn loaded them.
// What cannot be used is skipped, never reported.
std::vector<nlohmann::json> collect_reusable_assets(std::span<const memory::Message> messages,
                                                    std::span<const std::string> roots);

}  // namespace tarvo::assistant
