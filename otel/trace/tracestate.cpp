/*
 * Builds a tracestate header value from configured members, each a key with its own set of fields.
 * Fields are checked one by one, joined into a member value, checked again as a whole, and the
 * members are then joined with commas. Both levels are std::map, so the output is in sorted key
 * order, and the first invalid entry ends the build with an error.
 */
#include "otel/trace/tracestate.hpp"

#include <fmt/format.h>

#include <string_view>

namespace tarvo::otel {
namespace {

using http_client::IoError;
using http_client::IoErrorKind;

bool valid_field_key(std::string_view key) {
  if (key.empty()) return false;
  for (unsigned char c : key) {
    if (c < 0x21 || c > 0x7e || c == ',' || c == ':' || c == ';' || c == '=') return false;
  }
  return true;
}

bool valid_field_value(std::string_view value) {
  // A colon is allowed here but not in a field key, so the first colon of a field still ends its
  // key. An empty value passes.
  for (unsigned char c : value) {
    if (c < 0x20 || c > 0x7e || c == ',' || c == ';' || c == '=') return false;
  }
  return true;
}

bool valid_member_value(std::string_view value) {
  for (unsigned char c : value) {
    if (c < 0x20 || c > 0x7e || c == ',' || c == '=') return false;
  }
  return value.empty() || value.back() != ' ';
}

IoError invalid(std::string text) { return IoError::custom(IoErrorKind::InvalidInput, std::move(text)); }

}  // namespace

tl::expected<std::pair<std::string, std::string>, IoError> build_tracestate_member(
    const std::string& member_key, const std::map<std::string, std::string>& fields) {
  std::string value;
  for (const auto& [key, field] : fields) {
    if (!valid_field_key(key)) {
      return tl::unexpected(invalid(fmt::format("invalid configured tracestate field key {}.{}", member_key, key)));
    }
    if (!valid_field_value(field)) {
      return tl::unexpected(invalid(fmt::format("invalid configured tracestate value for {}.{}", member_key, key)));
    }
    if (!value.empty()) value += ';';
    // Under the member key k, the fields a=1 and b=2 give "a:1;b:2", and the header entry becomes
    // "k=a:1;b:2".
    value += key + ":" + field;
  }
  // After the field checks only a trailing space can fail here, so a value ending in a space is
  // accepted in any field but the last.
  if (!valid_member_value(value)) {
    return tl::unexpected(invalid(fmt::format("invalid configured tracestate value for {}", member_key)));
  }
  return std::pair{member_key, value};
}

}  // namespace tarvo::otel

namespace tarvo::otel {

tl::expected<std::string, http_client::IoError> build_tracestate(
    const std::map<std::string, std::map<std::string, std::string>>& members) {
  std::string header;
  for (const auto& [key, fields] : members) {
    auto member = build_tracestate_member(key, fields);
    if (!member) return tl::unexpected(std::move(member).error());
    if (!header.empty()) header += ',';
    header += member->first + "=" + member->second;
  }
  return header;
}

}  // namespace tarvo::otel
