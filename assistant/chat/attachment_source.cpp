#include "assistant/chat/attachment_source.hpp"

namespace tarvo::assistant {
namespace {

class UnavailableAttachments final : public AttachmentSource {
 public:
  tl::expected<Attachment, std::string> normalize_attachment(std::string_view) const override {
    return tl::unexpected(std::string(kAttachmentsNotAvailable));
  }
  tl::expected<nlohmann::json, std::string> attachment_input_part(const Attachment&) const override {
    return tl::unexpected(std::string(kAttachmentsNotAvailable));
  }
};

}  // namespace

const AttachmentSource& attachment_source() {
  static const UnavailableAttachments source;
  return source;
}

}  // namespace tarvo::assistant
