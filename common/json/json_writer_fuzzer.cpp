// Feeds arbitrary bytes to the JSON writer as a string value and as a
// member's name, and checks each text against the library's own writing of
// the same value (bad UTF-8 replaced): the writer escapes strings itself,
// and must write them exactly as the library does. The counted size of a
// compact text is checked against the library's dump() as well.

#include "common/json/json_size.hpp"
#include "common/json/json_writer.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

constexpr auto kReplace = nlohmann::json::error_handler_t::replace;

template <class Json>
void check(const Json& value) {
  if (tarvo::common::write_json(value) != value.dump(-1, ' ', false, kReplace)) std::abort();
}

void check_size(const nlohmann::json& value) {
  std::optional<std::size_t> dumped;
  try {
    dumped = value.dump().size();
  } catch (const nlohmann::json::type_error&) {
  }
  if (tarvo::common::compact_json_size(value) != dumped) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  check(nlohmann::json(text));
  check(nlohmann::json{{text, text}});
  check_size(nlohmann::json{{text, {text, 1.25, nullptr}}});
  check(nlohmann::ordered_json{{"a", text}, {text, 1}});
  if (tarvo::common::write_json_string(text) != nlohmann::json(text).dump(-1, ' ', false, kReplace)) std::abort();
  return 0;
}
