#pragma once

// Turning an invocation's arguments into the `CommandArgs` of its command,
// parameter by parameter in declared order; the first failure is the
// command's error and the body does not run.

#include "common/json/json_record.hpp"
#include "desktop/commands/command.hpp"
#include "desktop/commands/command_table.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarvo::desktop {

// A raw byte body sent instead of JSON arguments.
struct BytesPayload {
  std::vector<std::uint8_t> bytes;
};

// JSON arguments with the text they were parsed from. Records among them are
// read from the text, so that their members are met in the order written
// and the first failing member is the first one written.
struct JsonPayload {
  nlohmann::json value;
  std::string text;
};

// What the front end sent: a JSON value (normally an object of camelCase
// members), with or without its text, or raw bytes.
using IpcPayload = std::variant<nlohmann::json, JsonPayload, BytesPayload>;

// "invalid args `{key}` for command `{command}`: {reason}".
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);

// The value of `key` in `payload`: null when the payload is not an object or
// lacks the key, the bytes-payload reason when it is raw bytes.
tl::expected<const nlohmann::json*, std::string> payload_member(std::string_view command, std::string_view key,
                                                                const IpcPayload& payload);

// The text of the value of `key` in a JSON payload: as written when the
// payload kept its text, else the compact text of the parsed value; "null"
// when there is none.
std::string record_arg_text(std::string_view key, const IpcPayload& payload);

// The record of `key` read by `read` (null and absent members are the
// caller's to see first): from the text of a JsonPayload as written, else
// from the compact text of the parsed member. Errors carry no position.
template <class Read>
auto read_record_arg(std::string_view key, const IpcPayload& payload, Read&& read)
    -> std::invoke_result_t<Read&, common::JsonReader&> {
  return common::read_text_unplaced(record_arg_text(key, payload), read);
}

// Every parameter of `command`, or the first failure's full text.
tl::expected<CommandArgs, std::string> decode_args(const CommandSpec& command, const IpcPayload& payload);

}  // namespace tarvo::desktop
