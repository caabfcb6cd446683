#pragma once

// The JSON-RPC request of the computer-use protocol, its strict reader and
// the envelope checks the service applies to every request it reads.

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::cua {

inline constexpr std::string_view kJsonRpcVersion = "2.0";
inline constexpr std::string_view kClientApiVersion = "TarvoComputerUseRPC-1";

struct Request {
  std::string jsonrpc;
  std::uint64_t id = 0;
  std::string method;
  nlohmann::json params;
  std::string client_api_version;
  nlohmann::json turn_metadata;
  std::uint64_t deadline_unix_milliseconds = 0;
};

// The object form with all seven keys, as the client writes it.
nlohmann::json write_request(const Request& request);

// An object (read by key, in ascending key order) or a seven-element array
// (read by position). Only the types are checked here; the first problem is
// the answer, in the JSON kit's wording.
tl::expected<Request, std::string> read_request(const nlohmann::json& value);

// The value of a non-negative integer written without fraction or exponent
// (parsed text holds it unsigned, a value built in code may hold it signed).
std::optional<std::uint64_t> non_negative_integer(const nlohmann::json& value);

// Whole milliseconds since 1970 on the wall clock, the unit of
// `deadlineUnixMilliseconds`; a clock before 1970 is the failure.
tl::expected<std::uint64_t, std::string> unix_time_millis();

inline constexpr std::string_view kEnvelopeVersionOrIdError = "invalid JSON-RPC version or request ID";

// Version and sequence, client API version, the params object and the turn
// metadata, in that order.
tl::expected<void, std::string> check_request_envelope(const Request& request, std::uint64_t expected_id);

}  // namespace tarvo::cua
