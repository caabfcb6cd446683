/*
 * Answers the same fixed error for any name and bytes, reading neither, so callers get no
 * Attachment.
 */
#include "desktop/commands/attachment_seam.hpp"

namespace tarvo::desktop {

tl::expected<Attachment, std::string> import_attachment_bytes(std::string_view /*name*/,
                                                              std::span<const std::uint8_t> /*bytes*/) {
  return tl::unexpected(std::string(kAttachmentsNotAvailable));
}

}  // namespace tarvo::desktop
