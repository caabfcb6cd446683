#include "assistant/records/attachment_record.hpp"

#include "common/json_writer.hpp"
#include "common/os_error.hpp"

#include <cerrno>

namespace tarvo::assistant {

nlohmann::ordered_json attachment_json(const Attachment& attachment) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["id"] = attachment.id;
  json["name"] = attachment.name;
  json["path"] = attachment.path;
  json["mime"] = attachment.mime;
  json["size"] = attachment.size;
  return json;
}

tl::expected<void, std::string> write_attachment_metadata(const Attachment& attachment, std::ostream& out) {
  const std::string text = common::write_json(attachment_json(attachment));
  errno = 0;
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
  if (!out) return tl::unexpected(common::os_error_text(errno != 0 ? errno : EIO));
  return {};
}

}  // namespace tarvo::assistant
