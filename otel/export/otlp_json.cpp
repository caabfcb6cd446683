/*
 * Turns an export request into OTLP/JSON by letting protobuf print its own JSON, parsing that text
 * and rewriting the id fields at any depth before dumping it again. A failure to print or parse
 * yields an empty object, not an error.
 */
#include "otel/export/otlp_json.hpp"

#include "common/text/base64.hpp"
#include "common/text/hex.hpp"

#include <google/protobuf/util/json_util.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <string_view>

namespace tarvo::otel {
namespace {

constexpr std::array<std::string_view, 3> kIdFields = {"traceId", "spanId", "parentSpanId"};

void ids_as_hex(nlohmann::json& value) {
  if (value.is_array()) {
    for (auto& item : value) ids_as_hex(item);
    return;
  }
  if (!value.is_object()) return;
  for (auto& [key, item] : value.items()) {
    const bool id = std::find(kIdFields.begin(), kIdFields.end(), key) != kIdFields.end();
    if (id && item.is_string()) {
      // Protobuf prints bytes fields as base64, so the bytes 0x01 0xAB arrive as "Aas=" and leave
      // as "01ab". Text that does not decode becomes an empty id.
      auto bytes = common::base64_decode(item.get<std::string>());
      item = bytes ? common::hex_encode(*bytes) : std::string();
    } else {
      ids_as_hex(item);
    }
  }
}

}  // namespace

std::string to_otlp_json(const google::protobuf::Message& request) {
  google::protobuf::util::JsonPrintOptions options;
  options.always_print_enums_as_ints = true;
  options.preserve_proto_field_names = false;
  std::string text;
  if (!google::protobuf::util::MessageToJsonString(request, &text, options).ok()) return "{}";
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return "{}";
  ids_as_hex(parsed);
  return parsed.dump();
}

}  // namespace tarvo::otel
