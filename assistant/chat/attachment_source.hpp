#pragma once

// Where a chat turn gets its attachments: the check of a stored record
// against its local copy, and the copy made into a content part of the model
// input. The attachment store is not part of this program yet, so the form
// the program uses refuses a malformed id and fails every other call with
// kAttachmentsNotAvailable; a turn then tells the model that the attachment
// is no longer available.

#include "assistant/records/attachment_record.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <string>
#include <string_view>

namespace tarvo::assistant {

inline constexpr std::string_view kAttachmentsNotAvailable = "attachments are not available yet";
inline constexpr std::string_view kInvalidAttachmentId = "Invalid attachment ID";

// An attachment id names its staging folder: exactly 64 lower-case
// hexadecimal digits, so no id can reach outside the store.
bool is_attachment_id(std::string_view id);

class AttachmentSource {
 public:
  virtual ~AttachmentSource() = default;

  // The record stored under `id`, with `path` the canonical path of its
  // local copy, once the copy is confirmed to be the one recorded; or the
  // reason it is not.
  virtual tl::expected<Attachment, std::string> normalize_attachment(std::string_view id) const = 0;

  // The local copy of a normalised attachment as an "input_image" part (for
  // a media type "image/...") or an "input_file" part; or why it cannot be
  // read.
  virtual tl::expected<nlohmann::json, std::string> attachment_input_part(const Attachment& attachment) const = 0;
};

// The program's attachment source.
const AttachmentSource& attachment_source();

}  // namespace tarvo::assistant
