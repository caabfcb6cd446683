#pragma once

// A staged chat attachment: what the front end lists and what
// `metadata.json` beside the attachment holds, members in this order.

#include "common/json/json_errors.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::assistant {

struct Attachment {
  std::string id{};
  std::string name{};
  std::string path{};
  std::string mime{};
  std::uint64_t size = 0;
};

// The record, members in the order above; `metadata.json` holds its compact
// form on one line, with no line end.
nlohmann::ordered_json attachment_json(const Attachment& attachment);

// `metadata.json`: exactly one record object, nothing after it. Members may
// come in any order and others are ignored; a missing or repeated member
// fails with the reader's message, which names the line and column.
tl::expected<Attachment, common::JsonError> read_attachment_metadata(std::string_view text);

// The `attachments` text of a stored message: a JSON array of records, each
// an object with the five members (others ignored) or an array of the five
// values in member order. Failures carry the line and column.
tl::expected<std::vector<Attachment>, common::JsonError> read_attachment_records(std::string_view text);

}  // namespace tarvo::assistant
