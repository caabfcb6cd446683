#pragma once

// The chat attachment store's entry for bytes made by the program itself
// (screenshots). The store comes with later work; until then every import
// fails with kAttachmentsNotAvailable and nothing is written.

#include "desktop/commands/records.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarvo::desktop {

inline constexpr std::string_view kAttachmentsNotAvailable = "attachments are not available yet";

// Stores `bytes` as the attachment `name` and answers its record.
tl::expected<Attachment, std::string> import_attachment_bytes(std::string_view name,
                                                              std::span<const std::uint8_t> bytes);

}  // namespace tarvo::desktop
