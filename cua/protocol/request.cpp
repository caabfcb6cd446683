/*
 * Converts requests between JSON and the Request struct and checks their envelope. Reading takes
 * an object or an array, and both paths hand each member to one field reader by number, so the two
 * forms share their type rules. Reading accepts any JSON value for params and turnMetadata; the
 * envelope check, meant for the finished struct, narrows params to an object and the metadata to
 * an object or null. Failures travel as text, and the first one ends the work.
 */
#include "cua/protocol/request.hpp"

#include "common/json/json_errors.hpp"
#include "common/json/json_record.hpp"

#include <array>
#include <bitset>
#include <chrono>

namespace tarvo::cua {
namespace {

// The position here is both the field number in read_field and the element position of the array
// form, so a reordering changes both; a new name needs a case there too.
constexpr std::array<std::string_view, 7> kFieldNames = {
    "jsonrpc", "id", "method", "params", "clientApiVersion", "turnMetadata", "deadlineUnixMilliseconds"};

constexpr std::string_view kExpectRecord = "struct Request";
constexpr std::string_view kExpectSevenElements = "struct Request with 7 elements";
constexpr std::string_view kExpectFewerElements = "fewer elements in array";

template <class T>
tl::expected<void, std::string> assign(T& target, tl::expected<T, common::JsonError> read) {
  if (!read) return tl::unexpected(read.error().message());
  target = std::move(*read);
  return {};
}

// Converts `value` into field number `field` (the order of kFieldNames).
tl::expected<void, std::string> read_field(Request& request, std::size_t field, const nlohmann::json& value) {
  switch (field) {
    case 0: return assign(request.jsonrpc, common::read_string(value));
    case 1: return assign(request.id, common::read_u64(value));
    case 2: return assign(request.method, common::read_string(value));
    case 3: request.params = value; return {};
    case 4: return assign(request.client_api_version, common::read_string(value));
    case 5: request.turn_metadata = value; return {};
    default: return assign(request.deadline_unix_milliseconds, common::read_u64(value));
  }
}

tl::expected<Request, std::string> read_object_form(const nlohmann::json& value) {
  Request request;
  std::bitset<kFieldNames.size()> seen;
  // nlohmann keeps object members sorted by name: the byte order asked for.
  for (const auto& [key, member] : value.items()) {
    std::size_t field = 0;
    while (field < kFieldNames.size() && kFieldNames[field] != key) ++field;
    if (field == kFieldNames.size()) return tl::unexpected(common::unknown_field(key, kFieldNames).message());
    if (seen[field]) return tl::unexpected(common::duplicate_field(key).message());
    seen[field] = true;
    if (auto read = read_field(request, field, member); !read) return tl::unexpected(read.error());
  }
  // Runs after the members present were read, so a wrong type or an unknown name is reported ahead
  // of an absent field; of several absent ones, the first in kFieldNames order is named.
  for (std::size_t field = 0; field < kFieldNames.size(); ++field) {
    if (!seen[field]) return tl::unexpected(common::missing_field(kFieldNames[field]).message());
  }
  return request;
}

tl::expected<Request, std::string> read_array_form(const nlohmann::json& value) {
  Request request;
  for (std::size_t field = 0; field < kFieldNames.size(); ++field) {
    // Reached with field equal to the array's size: three well-typed elements give a length error
    // for 3, but a wrong type among them is reported first.
    if (field >= value.size()) return tl::unexpected(common::invalid_length(field, kExpectSevenElements).message());
    if (auto read = read_field(request, field, value[field]); !read) return tl::unexpected(read.error());
  }
  // Nine elements are refused only after the first seven were read with success; the message is
  // then given the length 9.
  if (value.size() > kFieldNames.size()) {
    return tl::unexpected(common::invalid_length(value.size(), kExpectFewerElements).message());
  }
  return request;
}

}  // namespace

nlohmann::json write_request(const Request& request) {
  return {{"jsonrpc", request.jsonrpc},
          {"id", request.id},
          {"method", request.method},
          {"params", request.params},
          {"clientApiVersion", request.client_api_version},
          {"turnMetadata", request.turn_metadata},
          {"deadlineUnixMilliseconds", request.deadline_unix_milliseconds}};
}

tl::expected<Request, std::string> read_request(const nlohmann::json& value) {
  if (value.is_object()) return read_object_form(value);
  if (value.is_array()) return read_array_form(value);
  return tl::unexpected(common::invalid_type(common::describe_unexpected(value), kExpectRecord).message());
}

std::optional<std::uint64_t> non_negative_integer(const nlohmann::json& value) {
  // Unsigned values are taken first because is_number_integer is true for them as well, and one
  // above the signed maximum, such as 2^63, must not pass through int64. Both -1 and 1.0 end in no
  // value.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

tl::expected<std::uint64_t, std::string> unix_time_millis() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // Tested before the cast below, which would turn a negative count into a huge unsigned number.
  if (since_epoch.count() < 0) return tl::unexpected(std::string("second time provided was later than self"));
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

tl::expected<void, std::string> check_request_envelope(const Request& request, std::uint64_t expected_id) {
  // Version and id share one text, so the answer does not tell which of them was wrong.
  if (request.jsonrpc != kJsonRpcVersion || request.id != expected_id) {
    return tl::unexpected(std::string(kEnvelopeVersionOrIdError));
  }
  if (request.client_api_version != kClientApiVersion) {
    return tl::unexpected("native CUA API version mismatch: " + request.client_api_version);
  }
  if (!request.params.is_object()) return tl::unexpected(std::string("RPC params must be an object"));
  if (!request.turn_metadata.is_null() && !request.turn_metadata.is_object()) {
    return tl::unexpected(std::string("turnMetadata must be an object or null"));
  }
  return {};
}

}  // namespace tarvo::cua
