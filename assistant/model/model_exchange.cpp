/*
 * Sends model requests and hands back either an open response or a fully read answer. Requests go
 * through send_for_head, which checks the stop, starts the transfer and waits for the head; a
 * streamed body then stays with the caller, who reads it through wait_for_cancel_flag, while the
 * two lookups read theirs to the end here. The client's stop token is passed to every wait, and
 * wait_error turns a broken wait into Cancelled or Network.
 */
#include "assistant/model/model_exchange.hpp"

#include "account/account_request.hpp"
#include "account/model_protocol.hpp"
#include "account/signing.hpp"
#include "assistant/model/response_failure.hpp"
#include "common/json/json_reader.hpp"
#include "common/try.hpp"


#include <chrono>
#include <utility>

namespace tarvo::assistant {
namespace {

ChatError wait_error(const WaitStop& stop) {
  if (stop.kind == WaitStop::Kind::kCancelled) return ChatError::Cancelled{};
  // A deadline would end up here as a network error, so waits that pass one handle kDeadline
  // before calling this.
  return ChatError::Network{stop.error};
}

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

TransferRequest model_get(std::string_view url, std::string_view token, std::optional<std::string_view> accept) {
  TransferRequest request;
  request.method = "GET";
  request.url = std::string(url);
  request.headers.emplace_back(std::string(account::kModelProtocolHeader), std::string(account::kModelProtocol));
  request.headers.emplace_back("Authorization", "Bearer " + std::string(token));
  if (accept) request.headers.emplace_back("Accept", std::string(*accept));
  return request;
}

// The head of `transfer`, until the client's read timeout or the stop; the
// watcher hears of a head that is slow to come, and of its end.
tl::expected<HttpHead, ChatError> wait_for_head(const ModelClient& client, Transfer& transfer) {
  // The first wait is cut short after kServiceWaitNotice, which is no failure: the same transfer
  // is waited on again without a deadline. The watcher hears false after that second wait whether
  // it brought a head or an error, so each true is followed by a false.
  auto head = transfer.wait_head(client.cancellation, std::chrono::steady_clock::now() + kServiceWaitNotice);
  if (!head && head.error().kind == WaitStop::Kind::kDeadline) {
    if (client.service_wait) client.service_wait(true);
    head = transfer.wait_head(client.cancellation);
    if (client.service_wait) client.service_wait(false);
  }
  if (head) return std::move(*head);
  return tl::unexpected(wait_error(head.error()));
}

// Starts `request` and waits for its head. A request that cannot be made is
// reported only where it would have been sent: after the stop token.
tl::expected<OpenResponse, ChatError> send_for_head(const ModelClient& client, TransferRequest request) {
  if (client.cancellation.stop_requested()) return tl::unexpected(ChatError::Cancelled{});
  auto transfer = client.http->start(std::move(request));
  if (!transfer) return tl::unexpected(ChatError::Network{transfer.error()});
  auto head = TRY(wait_for_head(client, *transfer));
  // The transfer moves into the response because the body is still to be read from it; the head
  // must have been waited for before that.
  return OpenResponse{head.status, std::move(head.headers), std::move(*transfer)};
}

}  // namespace

tl::expected<OpenResponse, ChatError> await_model_headers(const ModelClient& client, account::HttpRequest request) {
  // total_timeout and body_limit keep their defaults here; only the two lookups below set them.
  TransferRequest transfer;
  transfer.method = std::move(request.method);
  transfer.url = std::move(request.url);
  transfer.headers = std::move(request.headers);
  transfer.body = std::move(request.body);
  return send_for_head(client, std::move(transfer));
}

tl::expected<OpenResponse, ChatError> open_resumed_stream(const ModelClient& client, std::string_view url,
                                                          std::string_view token) {
  return send_for_head(client, model_get(url, token, "text/event-stream"));
}

tl::expected<nlohmann::json, ChatError> fetch_response_object(const ModelClient& client, std::string_view url,
                                                              std::string_view token) {
  TransferRequest request = model_get(url, token, "application/json");
  request.total_timeout = kModelFetchTimeout;
  // The object is held whole in memory; the managed cap keeps a runaway
  // answer from taking all of it.
  request.body_limit = account::kManagedBodyLimit;
  OpenResponse response = TRY(send_for_head(client, std::move(request)));
  // Read whatever the status, because an error status carries the JSON that
  // classify_response_failure needs.
  auto body = response.body.read_to_end(client.cancellation);
  if (!body) return tl::unexpected(wait_error(body.error()));

  nlohmann::json value = common::parse_model_json_or_discarded(*body);
  // Comes before the status check, so an error status with an HTML page is reported as a decode
  // failure and is not classified.
  if (value.is_discarded()) {
    return tl::unexpected(ChatError::Network{
        {HttpErrorKind::kDecode, false, false, "the response object is not JSON"}});
  }
  if (is_success(response.status)) return value;
  return tl::unexpected(classify_response_failure(value, ""));
}

tl::expected<std::optional<std::string>, ChatError> lookup_request_by_key(const ModelClient& client,
                                                                          std::string_view url,
                                                                          std::string_view token) {
  TransferRequest request = model_get(url, token, std::nullopt);
  request.total_timeout = kModelFetchTimeout;
  request.body_limit = kRequestRecordLimit;
  OpenResponse response = TRY(send_for_head(client, std::move(request)));
  // An error status means "no record", an empty value and not an error; callers must tell this
  // apart from a failed lookup.
  if (!is_success(response.status)) return std::optional<std::string>();

  std::string record;
  for (;;) {
    auto chunk = response.body.next_chunk(client.cancellation);
    if (!chunk) return tl::unexpected(wait_error(chunk.error()));
    // An empty chunk value marks the end of the body, whereas a failed read was returned above.
    if (!*chunk) break;
    // Checked before appending, so `record` never grows past the limit; a record of exactly that
    // size is accepted.
    if (record.size() + (*chunk)->size() > kRequestRecordLimit) {
      return tl::unexpected(ChatError::BadJson{std::string(kRecoveryMetadataTooLarge)});
    }
    record += **chunk;
  }

  const nlohmann::json value = common::parse_json_or_discarded(record);
  if (value.is_discarded()) return tl::unexpected(ChatError::BadJson{std::string(kInvalidRecoveryMetadata)});
  if (!value.is_object()) return std::optional<std::string>();
  const auto stored = value.find("stored");
  const auto id = value.find("upstream_response_id");
  // Only a JSON true counts; a missing member, false or the string "true" gives no id. The type
  // test comes first because get<bool> throws on other types.
  if (stored == value.end() || !stored->is_boolean() || !stored->get<bool>()) return std::optional<std::string>();
  if (id == value.end() || !id->is_string()) return std::optional<std::string>();
  const auto& text = id->get_ref<const std::string&>();
  // An id over the limit is dropped, not shortened, since a cut id would name another response.
  if (text.empty() || text.size() > kUpstreamResponseIdLimit) return std::optional<std::string>();
  return std::optional<std::string>(text);
}

tl::expected<BodyRead, ChatError> wait_for_cancel_flag(const ModelClient& client, Transfer& body,
                                                        std::optional<std::chrono::steady_clock::time_point> deadline) {
  auto chunk = body.next_chunk(client.cancellation, deadline);
  if (!chunk) {
    // The deadline is an ordinary outcome here, told apart from a chunk and from the end of the
    // body by its kind; a stop or a failed read is an error.
    if (chunk.error().kind == WaitStop::Kind::kDeadline) return BodyRead{BodyRead::Kind::kDeadline, {}};
    return tl::unexpected(wait_error(chunk.error()));
  }
  if (!*chunk) return BodyRead{BodyRead::Kind::kEnd, {}};
  return BodyRead{BodyRead::Kind::kChunk, std::move(**chunk)};
}

}  // namespace tarvo::assistant
