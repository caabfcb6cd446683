#pragma once

// Turning an invocation's arguments into the `CommandArgs` of its command,
// parameter by parameter in declared order; the first failure is the
// command's error and the body does not run.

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

// What the front end sent: a JSON value (normally an object of camelCase
// members) or raw bytes.
using IpcPayload = std::variant<nlohmann::json, BytesPayload>;

// "invalid args `{key}` for command `{command}`: {reason}".
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);

// The value of `key` in `payload`: null when the payload is not an object or
// lacks the key, the bytes-payload reason when it is raw bytes.
tl::expected<const nlohmann::json*, std::string> payload_member(std::string_view command, std::string_view key,
                                                                const IpcPayload& payload);

// Every parameter of `command`, or the first failure's full text.
tl::expected<CommandArgs, std::string> decode_args(const CommandSpec& command, const IpcPayload& payload);

}  // namespace tarvo::desktop
