// The caller's thread never blocks on a pipe: it hands frames to the writer
// and takes messages from the reader through small channels, polling its
// cancel flag and budget between tries, so a stalled service cannot hold a
// call past its budget.

#include "cua/client/service/service_client.hpp"

#include "common/json/json_writer.hpp"
#include "cua/protocol/frame.hpp"
#include "cua/protocol/request.hpp"
#include "platform/desktop/clipboard.hpp"
#include "platform/pipe_threads.hpp"
#include "common/logging/logging.hpp"

#include <limits>
#include <thread>

namespace tarvo::cua_client {
namespace {

constexpr std::string_view kLogTarget = "tarvo_cua::ipc";
constexpr std::size_t kRequestCapacity = 1;
constexpr std::size_t kResponseCapacity = 2;

// Ends at the first failure, which it delivers, or when nobody takes
// messages any more.
void cua_service_reader(platform::PipeEnd pipe, common::Sender<CuaServiceMessage> responses,
                        std::shared_ptr<std::atomic<bool>> closed) {
  for (;;) {
    CuaServiceMessage message = cua::read_frame(pipe.fd());
    const bool failed = !message;
    if (!responses.send(std::move(message)) || failed) break;
  }
  closed->store(true);
}

// Ends when the client lets go of the requests, or at the first failed
// write; leaving closes the service's input.
void cua_service_writer(platform::PipeEnd pipe, common::Receiver<std::string> requests,
                        std::shared_ptr<std::atomic<bool>> closed) {
  platform::block_broken_pipe_signal();
  while (auto frame = requests.recv()) {
    if (!platform::write_to_pipe(pipe, *frame)) {
      closed->store(true);
      break;
    }
  }
}

tl::expected<void, std::string> check_request(const nlohmann::json& params, const nlohmann::json& turn_metadata) {
  if (!params.is_object()) return tl::unexpected(std::string("RPC params must be an object"));
  if (!turn_metadata.is_null() && !turn_metadata.is_object()) {
    return tl::unexpected(std::string("turnMetadata must be an object or null"));
  }
  return {};
}

bool is_protocol_string(const nlohmann::json& message, const char* name, std::string_view expected) {
  const auto member = message.find(name);
  return member != message.end() && member->is_string() && member->get_ref<const std::string&>() == expected;
}

bool envelope_matches(const nlohmann::json& message, std::uint64_t id) {
  if (!message.is_object() || !is_protocol_string(message, "jsonrpc", cua::kJsonRpcVersion)) return false;
  const auto answered = message.find("id");
  if (answered == message.end()) return false;
  const auto number = cua::non_negative_integer(*answered);
  return number && *number == id && is_protocol_string(message, "clientApiVersion", cua::kClientApiVersion);
}

bool is_i64(const nlohmann::json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return true;
  return value.is_number_unsigned() && value.get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max();
}

}  // namespace

CuaServiceClient::CuaServiceClient(platform::PipedChild process, const common::Blake3Key& ipc_key, CancelFlag cancel)
    : ipc_key_(ipc_key), cancel_(std::move(cancel)) {
  auto [request_sender, request_receiver] = common::bounded_channel<std::string>(kRequestCapacity);
  auto [response_sender, response_receiver] = common::bounded_channel<CuaServiceMessage>(kResponseCapacity);
  std::thread(cua_service_reader, process.take_output(), std::move(response_sender), closed_).detach();
  std::thread(cua_service_writer, process.take_input(), std::move(request_receiver), closed_).detach();
  transport_.emplace(Transport{std::move(process), std::move(request_sender), std::move(response_receiver)});
}

CuaServiceClient::~CuaServiceClient() { shut_down(); }

std::uint32_t CuaServiceClient::service_pid() const {
  return transport_ ? static_cast<std::uint32_t>(transport_->process.pid()) : 0;
}

void CuaServiceClient::shut_down() {
  if (!transport_) return;
  closed_->store(true);
  // On X11 the clipboard lives as long as its owner: what a paste gave back
  // to the user would end with the service, so this program keeps it.
  if (pasted_) {
    if (auto clipboard = platform::Clipboard::shared()) {
      if (auto kept = (*clipboard)->keep_from(service_pid()); !kept) {
        common::logger(kLogTarget)->warn("the clipboard could not be kept after the service error={}", kept.error());
      }
    }
  }
  transport_->process.stop();
  transport_.reset();
}

void CuaServiceClient::terminate() {
  cancel_->store(true);
  shut_down();
}

tl::unexpected<std::string> CuaServiceClient::fail_closing(std::string text) {
  shut_down();
  return tl::unexpected(std::move(text));
}

tl::expected<nlohmann::json, std::string> send_cua_request(CuaServiceClient& client, std::string_view method,
                                                           const nlohmann::json& params) {
  const std::uint64_t id = client.next_id_;
  if (method == "paste") client.pasted_ = true;
  auto now = cua::unix_time_millis();
  if (!now) return tl::unexpected(now.error());
  const auto budget_ms = static_cast<std::uint64_t>(kCuaCallBudget.count());
  if (*now > std::numeric_limits<std::uint64_t>::max() - budget_ms) {
    return tl::unexpected(std::string("CUA deadline overflow"));
  }
  if (auto checked = check_request(params, client.turn_metadata); !checked) return tl::unexpected(checked.error());
  if (!client.transport_) return tl::unexpected(std::string(kTransportClosed));

  const auto deadline = std::chrono::steady_clock::now() + client.call_budget;
  const std::atomic<bool>& cancel = *client.cancel_;
  if (auto budget = check_cua_call_deadline(cancel, deadline); !budget) return client.fail_closing(budget.error());
  const nlohmann::json request = cua::write_request({.jsonrpc = std::string(cua::kJsonRpcVersion),
                                                     .id = id,
                                                     .method = std::string(method),
                                                     .params = params,
                                                     .client_api_version = std::string(cua::kClientApiVersion),
                                                     .turn_metadata = client.turn_metadata,
                                                     .deadline_unix_milliseconds = *now + budget_ms});
  auto frame = cua::encode_frame(request);
  if (!frame) return client.fail_closing(std::string(kRequestExceedsBounds));

  // The service activates windows itself on X11, so a foreground grant
  // before an input method has no counterpart here.
  for (;;) {
    if (auto budget = check_cua_call_deadline(cancel, deadline); !budget) return client.fail_closing(budget.error());
    const auto sent = client.transport_->requests.try_send(std::move(*frame));
    if (sent == common::TrySendStatus::Sent) break;
    if (sent == common::TrySendStatus::Closed) return client.fail_closing(std::string(kServiceInputClosed));
    std::this_thread::sleep_for(kCuaCallPoll);
  }

  nlohmann::json message;
  for (;;) {
    if (auto budget = check_cua_call_deadline(cancel, deadline); !budget) return client.fail_closing(budget.error());
    auto received = client.transport_->responses.recv_until(std::chrono::steady_clock::now() + kCuaCallPoll);
    if (received.status == common::RecvStatus::Timeout) continue;
    if (received.status == common::RecvStatus::Closed) return client.fail_closing(std::string(kServiceOutputClosed));
    if (!*received.value) return client.fail_closing(std::move(received.value->error()));
    message = std::move(**received.value);
    break;
  }

  if (client.next_id_ == std::numeric_limits<std::uint64_t>::max()) {
    return client.fail_closing(std::string(kRequestIdsExhausted));
  }
  ++client.next_id_;
  if (!envelope_matches(message, id)) return client.fail_closing(std::string(kResponseMismatch));
  const auto result = message.find("result");
  const auto error = message.find("error");
  if ((result == message.end()) == (error == message.end())) return client.fail_closing(std::string(kResultOrError));
  if (result != message.end()) return std::move(*result);
  if (!error->is_object()) return client.fail_closing(std::string(kInvalidErrorMessage));
  const auto text = error->find("message");
  if (text == error->end() || !text->is_string()) return client.fail_closing(std::string(kInvalidErrorMessage));
  const auto code = error->find("code");
  if (code == error->end() || !is_i64(*code)) return client.fail_closing(std::string(kInvalidErrorCode));
  return tl::unexpected(text->get<std::string>());
}

}  // namespace tarvo::cua_client
