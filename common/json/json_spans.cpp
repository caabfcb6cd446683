#include "common/json/json_spans.hpp"

#include "common/json/json_reader.hpp"

#include <utility>

namespace tarvo::common {

std::optional<JsonMemberSpans> json_member_spans(std::string_view text) {
  JsonMemberSpans members;
  // The earlier value of a repeated name would go unparsed, and with it
  // any damage the whole text's parse would meet there.
  const bool read = walk_json_members(
      text, [&](std::string&& name, std::string_view value) { return members.try_emplace(std::move(name), value).second; });
  if (!read) return std::nullopt;
  return members;
}

std::optional<std::string> json_string_value(std::string_view text) {
  JsonReader reader(text);
  if (reader.peek() != JsonToken::kString) return std::nullopt;
  auto string = reader.read_string();
  if (!string || !reader.finish()) return std::nullopt;
  return std::move(*string);
}

std::optional<nlohmann::json> json_value_of(std::string_view text) {
  auto read = parse_json(text, {.refuse_byte_order_mark = false, .duplicate_keys = DuplicateKeys::kKeepLast});
  if (read) return std::move(*read);
  // The reader refuses the few texts its own rules forbid and nlohmann
  // reads (a nesting past its depth, a NUL byte after the value); those
  // rare texts are nlohmann's to read.
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace tarvo::common
