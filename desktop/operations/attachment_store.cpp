#include "desktop/operations/attachment_store.hpp"

namespace tarvo::desktop {
namespace {

tl::unexpected<std::string> not_available() { return tl::unexpected(std::string(kAttachmentsNotAvailable)); }

}  // namespace

tl::expected<Attachment, std::string> import_attachment_file(std::string_view) { return not_available(); }

tl::expected<Attachment, std::string> import_attachment_bytes(std::string_view, std::span<const std::uint8_t>) {
  return not_available();
}

tl::expected<Attachment, std::string> import_attachment_base64(std::string_view, std::string_view) {
  return not_available();
}

tl::expected<Attachment, std::string> load_stored_attachment(std::string_view) { return not_available(); }

tl::expected<std::string, std::string> attachment_preview_data_url(std::string_view) { return not_available(); }

}  // namespace tarvo::desktop
