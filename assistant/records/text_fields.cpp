#include "assistant/records/text_fields.hpp"

#include "common/json/json_reader.hpp"
#include "common/try.hpp"

#include <string_view>

namespace tarvo::assistant {

namespace {
constexpr std::string_view kExpectF32 = "f32";
}

tl::expected<std::vector<std::string>, common::JsonError> read_text_strings(common::JsonReader& reader) {
  TRY(reader.begin_array());
  std::vector<std::string> texts;
  while (TRY(reader.next_element())) texts.push_back(TRY(reader.read_string()));
  return texts;
}

tl::expected<float, common::JsonError> read_text_f32(common::JsonReader& reader) {
  if (reader.peek() != common::JsonToken::kNumber) return tl::unexpected(reader.invalid_type(kExpectF32));
  return TRY(reader.read_number()).get<float>();
}

tl::expected<bool, common::JsonError> skip_text_null(common::JsonReader& reader) {
  if (reader.peek() != common::JsonToken::kNull) return false;
  TRY(reader.skip_value());
  return true;
}

}  // namespace tarvo::assistant
