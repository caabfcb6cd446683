#include "assistant/chat/attachment_source.hpp"

#include <algorithm>
#include <cstddef>

namespace tarvo::assistant {
namespace {

class UnavailableAttachments final : public AttachmentSource {
 public:
  tl::expected<Attachment, std::string> normalize_attachment(std::string_view id) const override {
    if (!is_attachment_id(id)) return tl::unexpected(std::string(kInvalidAttachmentId));
    return tl::unexpected(std::string(kAttachmentsNotAvailable));
  }
  tl::expected<nlohmann::json, std::string> attachment_input_part(const Attachment&) const override {
    return tl::unexpected(std::string(kAttachmentsNotAvailable));
  }
};

}  // namespace

bool is_attachment_id(std::string_view id) {
  constexpr std::size_t kAttachmentIdLength = 64;
  return id.size() == kAttachmentIdLength &&
         std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

const AttachmentSource& attachment_source() {
  static const UnavailableAttachments source;
  return source;
}

}  // namespace tarvo::assistant
