#pragma once

// The desktop program's end of the link to a running tarvo-cua-service: the
// client that owns the service process, the two threads that move frames
// through its pipes, and send_cua_request, one bounded JSON-RPC call.
//
//   auto client = spawn_cua_service(cancel, 1280);        // service_launch.hpp
//   auto apps = send_cua_request(**client, "listApps", nlohmann::json::object());
//
// Any failure but a well-formed error answer closes the client for good and
// stops the service; the owner then starts a new one.

#include "common/concurrency/channel.hpp"
#include "common/crypto/blake3.hpp"
#include "cua/client/service/launch_support.hpp"
#include "platform/process/child_process.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::cua_client {

// How long one call may take, and how far its wall-clock deadline lies.
inline constexpr std::chrono::milliseconds kCuaCallBudget{120'000};
// How often a waiting call looks at its cancel flag and its deadline.
inline constexpr std::chrono::milliseconds kCuaCallPoll{50};

inline constexpr std::string_view kRequestExceedsBounds = "Native Linux request exceeds bounds";
inline constexpr std::string_view kTransportClosed = "Native Linux transport is closed";
inline constexpr std::string_view kServiceInputClosed = "Native Linux service input is closed";
inline constexpr std::string_view kServiceOutputClosed = "Native Linux service output is closed";
inline constexpr std::string_view kRequestIdsExhausted = "Native Linux request IDs exhausted";
inline constexpr std::string_view kResponseMismatch = "native CUA response version or ID mismatch";
inline constexpr std::string_view kResultOrError = "RPC response requires exactly one of result/error";
inline constexpr std::string_view kInvalidErrorMessage = "invalid RPC error message";
inline constexpr std::string_view kInvalidErrorCode = "invalid RPC error code";

// One message of the reader thread: a JSON value or the failure that ended it.
using CuaServiceMessage = tl::expected<nlohmann::json, std::string>;

class CuaServiceClient {
 public:
  // Takes the started service and serves its pipes from two threads of its
  // own (the reader first), which end by themselves once the client is gone.
  CuaServiceClient(platform::PipedChild process, const common::Blake3Key& ipc_key, CancelFlag cancel);
  ~CuaServiceClient();
  CuaServiceClient(const CuaServiceClient&) = delete;
  CuaServiceClient& operator=(const CuaServiceClient&) = delete;

  bool transport_closed() const { return !transport_; }
  // Set as soon as a pipe thread has ended, maybe before a call notices.
  bool closed() const { return closed_->load(); }
  bool cancelled() const { return cancel_->load(); }
  // The service's process id; 0 once the transport is closed.
  std::uint32_t service_pid() const;
  std::uint64_t next_id() const { return next_id_; }

  // Raises the cancel flag, then stops the service as a failed call does;
  // for the owner of a connection whose flag nobody else holds.
  void terminate();

  // Sent as `turnMetadata` with every call: null or an object.
  nlohmann::json turn_metadata = nullptr;
  // The local budget of one call; tests shorten it. The wall-clock deadline
  // sent to the service stays kCuaCallBudget ahead.
  std::chrono::milliseconds call_budget = kCuaCallBudget;

 private:
  friend tl::expected<nlohmann::json, std::string> send_cua_request(CuaServiceClient& client, std::string_view method,
                                                                    const nlohmann::json& params);

  struct Transport {
    platform::PipedChild process;
    common::Sender<std::string> requests;
    common::Receiver<CuaServiceMessage> responses;
  };

  // Stops the service and lets go of both channels; the user's clipboard,
  // which a paste left owned by the service, is taken over first.
  void shut_down();
  // Shuts down and hands `text` back as the call's failure.
  tl::unexpected<std::string> fail_closing(std::string text);

  std::optional<Transport> transport_;
  std::shared_ptr<std::atomic<bool>> closed_ = std::make_shared<std::atomic<bool>>(false);
  common::Blake3Key ipc_key_;
  CancelFlag cancel_;
  std::uint64_t next_id_ = 0;
  // A paste was asked for: the service may own the user's clipboard.
  bool pasted_ = false;
};

// Sends one request and waits for its answer: the `result` value, or a
// failure text (the service's error message among them).
tl::expected<nlohmann::json, std::string> send_cua_request(CuaServiceClient& client, std::string_view method,
                                                           const nlohmann::json& params);

}  // namespace tarvo::cua_client
