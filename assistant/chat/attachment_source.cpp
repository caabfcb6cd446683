#include "assistant/chat/attachment_source.hpp"

#include "assistant/attachments/attachment_input.hpp"

namespace tarvo::assistant {
namespace {

class StoredAttachments final : public AttachmentSource {
 public:
  tl::expected<Attachment, std::string> load_attachment(std::string_view id) const override {
    return assistant::load_attachment(id);
  }
  tl::expected<void, std::string> verify_attachment(const Attachment& attachment) const override {
    return assistant::verify_attachment(attachment);
  }
  tl::expected<nlohmann::json, std::string> attachment_input_part(const Attachment& attachment) const override {
    return assistant::attachment_input_part(attachment);
  }
};

}  // namespace

const AttachmentSource& attachment_source() {
  static const StoredAttachments source;
  return source;
}

}  // namespace tarvo::assistant
