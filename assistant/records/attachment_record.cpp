/*
 * Writes an attachment as JSON and reads it back from text, either one record or a list of them.
 * Both readers share read_attachment, which consumes a single record and leaves the check for
 * trailing text to its callers, since in a list more text rightly follows.
 */
#include "assistant/records/attachment_record.hpp"

#include "common/json/json_reader.hpp"
#include "common/json/json_record.hpp"
#include "common/try.hpp"
#include "documents/records/tool_results.hpp"

namespace tarvo::assistant {
namespace {

// The callback below works by these positions: 0 to 3 are the strings and 4 is the size.
constexpr common::RecordField kFields[] = {{"id"}, {"name"}, {"path"}, {"mime"}, {"size"}};
constexpr common::RecordShape kShape{.name = "Attachment", .fields = kFields};

tl::expected<Attachment, common::JsonError> read_attachment(common::JsonReader& reader) {
  Attachment attachment;
  TRY(common::read_record(reader, kShape,
                          [&attachment](std::size_t field, common::JsonReader& at) -> tl::expected<void, common::JsonError> {
                            // Has to be handled before the table lookup: `texts` has four entries,
                            // so index 4 would read past its end. Index 2, for example, selects
                            // the path.
                            if (field == 4) {
                              attachment.size = TRY(common::read_value_at(at, common::read_u64));
                              return {};
                            }
                            std::string* const texts[] = {&attachment.id, &attachment.name, &attachment.path,
                                                          &attachment.mime};
                            *texts[field] = TRY(common::read_value_at(at, common::read_string));
                            return {};
                          }));
  return attachment;
}

}  // namespace

nlohmann::ordered_json attachment_json(const Attachment& attachment) {
  // An ordered object keeps the order of insertion; a plain nlohmann::json would sort the keys and
  // put "mime" before "name".
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["id"] = attachment.id;
  json["name"] = attachment.name;
  json["path"] = attachment.path;
  json["mime"] = attachment.mime;
  documents::write_size_member(json, attachment.size);
  return json;
}

tl::expected<Attachment, common::JsonError> read_attachment_metadata(std::string_view text) {
  common::JsonReader reader(text);
  auto attachment = TRY(read_attachment(reader));
  // Fails if anything but the one record is in the text.
  TRY(reader.finish());
  return attachment;
}

tl::expected<std::vector<Attachment>, common::JsonError> read_attachment_records(std::string_view text) {
  common::JsonReader reader(text);
  auto records = TRY(common::read_list(reader, read_attachment));
  TRY(reader.finish());
  return records;
}

}  // namespace tarvo::assistant
