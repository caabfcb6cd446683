#pragma once

// Where a chat turn and the chat commands get their attachments: the record
// of an id checked against its folder, the stored copy checked against the
// record, and the copy made into a content part of the model input. The
// program's source is the attachment store; tests give one of their own.

#include "assistant/attachments/attachment_store.hpp"
#include "assistant/records/attachment_record.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <string>
#include <string_view>

namespace tarvo::assistant {

class AttachmentSource {
 public:
  virtual ~AttachmentSource() = default;

  // The record stored under `id`, as read, once it is shown to belong to its
  // folder and its copy has the recorded size; or the reason it is not.
  virtual tl::expected<Attachment, std::string> load_attachment(std::string_view id) const = 0;

  // Whether the stored copy still holds the recorded bytes.
  virtual tl::expected<void, std::string> verify_attachment(const Attachment& attachment) const = 0;

  // The stored copy as an "input_image" part (for a media type "image/...")
  // or an "input_file" part; or why it cannot be read.
  virtual tl::expected<nlohmann::json, std::string> attachment_input_part(const Attachment& attachment) const = 0;
};

// The program's attachment source: the store under the local application
// data folder.
const AttachmentSource& attachment_source();

}  // namespace tarvo::assistant
