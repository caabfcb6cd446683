/*
 * Copies the captured bytes into an owned string and passes them with the name to the assistant's
 * store, whose answer returns unchanged.
 */
#include "desktop/operations/attachment_store.hpp"

namespace tarvo::desktop {

tl::expected<Attachment, std::string> import_attachment_bytes(std::string_view name,
                                                              std::span<const std::uint8_t> bytes) {
  return assistant::import_attachment_bytes(name, std::string(bytes.begin(), bytes.end()));
}

}  // namespace tarvo::desktop
