/*
 * Checks event names, encodes payloads and supplies the default answer for window materials, none
 * of which needs a toolkit. encode_event_payload checks the name before it serialises, and both
 * kinds of failure reach the caller as error text, not as an exception.
 */
#include "platform/shell/shell.hpp"
#include "platform/shell/shell_refusals.hpp"
#include "platform/shell/web_shell.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tarvo::platform {
namespace {

// Letters and digits of any script: the Alphabetic property or a numeric
// general category.
bool is_alphanumeric(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  // Catches numbers that are not Alphabetic, such as "7" or "½".
  switch (u_charType(c)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool is_valid_event_name(std::string_view name) {
  int32_t index = 0;
  const auto length = static_cast<int32_t>(name.size());
  while (index < length) {
    UChar32 c;
    U8_NEXT(name.data(), index, length, c);
    // U8_NEXT advances index and gives a negative value for ill-formed UTF-8.
    if (c < 0) return false;
    if (c == '-' || c == '/' || c == ':' || c == '_') continue;
    if (!is_alphanumeric(c)) return false;
  }
  // An empty name never enters the loop and so counts as valid.
  return true;
}

ShellExpected<std::string> encode_event_payload(std::string_view event, const nlohmann::ordered_json& payload) {
  if (!is_valid_event_name(event))
    return tl::unexpected(
        fmt::format("invalid event name `{}`: only alphanumeric, '-', '/', ':' and '_' are allowed", event));
  try {
    // dump() throws on a string that is not UTF-8.
    return payload.dump();
  } catch (const nlohmann::ordered_json::exception& error) {
    return tl::unexpected(fmt::format("could not encode the event payload: {}", error.what()));
  }
}

std::string command_not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

ShellExpected<bool> Shell::set_window_material(std::string_view label, WindowMaterial) {
  if (!has_window(label)) return tl::unexpected(missing_window_text(label));
  // The window exists but shows no translucency; a shell that can draw the material overrides
  // this.
  return false;
}

}  // namespace tarvo::platform
