#pragma once

// What crosses between the desktop program and the browser host: instance
// identifiers, the socket address of a host, the discovery record and the
// one-line request and response of a connection, and the records the host
// writes to the extension. Both programs are built from these definitions,
// so a record written by one is read by the other.

#include "browser/bridge/browser_error.hpp"
#include "browser/bridge/browser_executable.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::browser {

inline constexpr std::string_view kBrowserProtocolVersion = "2.0";
// A request line with its line feed; the host reads one byte more to see a
// longer one.
inline constexpr std::size_t kRequestLineLimit = 1'048'576;
// A response line with its line feed, as the desktop program accepts it.
inline constexpr std::size_t kResponseLineLimit = 67'108'864;
inline constexpr std::size_t kEndpointFileLimit = 8192;
inline constexpr std::size_t kProtocolVersionLimit = 64;

// Whole milliseconds since 1970, the scale of every deadline; a clock set
// before then reads 0.
std::uint64_t now_unix_ms();

// "connections" in the runtime folder.
std::filesystem::path connections_dir(const std::filesystem::path& runtime_dir);

// "native-" and the process id.
std::string instance_id_for(std::uint32_t pid);
// The process id of a well-formed identifier: "native-" and a decimal that
// fits 32 bits, with an optional "+".
std::optional<std::uint32_t> instance_pid(std::string_view instance_id);

// The Unix socket a host serves:
// <XDG_RUNTIME_DIR>/tarvo-browser/<first 20 hex of BLAKE3(runtime folder)>-<instance id>.sock,
// or that file name in the connections folder when XDG_RUNTIME_DIR is not
// set. A pure function of the environment and the identifier, so both
// programs derive the same address.
std::string browser_pipe_name(const std::filesystem::path& runtime_dir, std::string_view instance_id);

// The discovery record every running host leaves in the connections folder.
struct Endpoint {
  std::string instance_id;
  std::string address;
  std::string secret_file;
  std::string protocol_version;
  std::optional<BrowserKind> browser;

  bool operator==(const Endpoint&) const = default;
};

std::string encode_endpoint(const Endpoint& endpoint);
// The record in `bytes` by the reader's rules, the address checked against
// the one derived for `runtime_dir`; a json error for anything refused.
tl::expected<Endpoint, BrowserError> decode_endpoint(std::string_view bytes, const std::filesystem::path& runtime_dir);

// The request of a connection without its secret, as the host passes it on.
struct NativeRequest {
  std::string id;
  std::string method;
  nlohmann::json params;  // null when absent
  std::uint64_t deadline_ms = 0;
  std::string protocol_version;
};

struct HostRequest {
  std::string secret;
  NativeRequest request;
};

struct BrowserResponse {
  std::string id;
  bool ok = false;
  nlohmann::json result;  // null when absent
  std::optional<std::string> error;
  // The result as the extension wrote it, when the host passes it on
  // unread; it then stands in for `result`.
  std::string relayed_result;

  bool operator==(const BrowserResponse&) const = default;
};

// The line the desktop program writes: compact JSON, its line feed added.
std::string encode_host_request(const HostRequest& request);

// One request line read on the host: the request, or the response the host
// answers in its place ("request too large", "invalid request: ...").
tl::expected<HostRequest, BrowserResponse> read_host_request(std::string_view line);

// Compact JSON of the four members, `error` null when there is none, no
// line feed.
std::string encode_browser_response(const BrowserResponse& response);
// An answer of the extension or a response line; members other than the
// four are dropped.
tl::expected<BrowserResponse, BrowserError> decode_browser_response(std::string_view text);
// The same check of an answer of the extension, its result kept as text
// (`relayed_result`) for the host to pass on without building it; a result
// that spans lines is read like decode_browser_response does, as a
// response line may not.
tl::expected<BrowserResponse, BrowserError> decode_relayed_response(std::string_view text);

// The body of a native frame to the extension, members in their fixed
// order, objects inside `params` by name.
std::string encode_native_request(const NativeRequest& request);

// The responses the host makes up itself.
BrowserResponse unauthorized_response();
BrowserResponse failed_response(std::string id, std::string error);
BrowserResponse deadline_response(std::string id);

}  // namespace tarvo::browser
