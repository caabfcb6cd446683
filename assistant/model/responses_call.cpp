#include "assistant/model/responses_call.hpp"

#include "account/http_transport.hpp"
#include "account/request_id.hpp"
#include "assistant/model/failure_codes.hpp"
#include "assistant/model/model_exchange.hpp"
#include "assistant/model/model_request_runner.hpp"
#include "assistant/model/request_recovery.hpp"
#include "assistant/model/response_failure.hpp"
#include "assistant/stream/response_body_reader.hpp"
#include "assistant/stream/stream_resume.hpp"
#include "assistant/turn/chat_cancellation.hpp"
#include "common/json/json_reader.hpp"
#include "common/text/ascii.hpp"
#include "common/try.hpp"
#include "documents/timing/task_timing.hpp"

#include <algorithm>
#include <string>

namespace tarvo::assistant {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

void emit(const TurnEventSink& events, bool reconnecting, std::uint32_t attempt) {
  if (events) events(connection_event(reconnecting, attempt));
}

// Reads an error body whole; the reader ends the response's body stage.
tl::expected<std::string, ChatError> read_error_body(ModelResponse response) {
  return read_response_body_text(ResponseBodyReader(std::move(response)));
}

nlohmann::json parse_or_null(const std::string& text) {
  nlohmann::json parsed = common::parse_json_or_discarded(text);
  return parsed.is_discarded() ? nlohmann::json(nullptr) : parsed;
}

// The error object and the lower-cased message of a 400 body.
struct BadRequest {
  nlohmann::json parsed;
  const nlohmann::json* error = nullptr;
  std::string message;
};

BadRequest read_bad_request(nlohmann::json parsed) {
  BadRequest out;
  out.parsed = std::move(parsed);
  if (out.parsed.is_object()) {
    const auto error = out.parsed.find("error");
    if (error != out.parsed.end() && error->is_object()) out.error = &*error;
  }
  if (out.error != nullptr) {
    const auto message = out.error->find("message");
    if (message != out.error->end() && message->is_string()) {
      out.message = common::ascii_lower(message->get_ref<const std::string&>());
    }
  }
  return out;
}

bool rejects_background(const nlohmann::json& body, const BadRequest& bad) {
  const auto background = body.find("background");
  if (background == body.end() || *background != true) return false;
  if (bad.error != nullptr) {
    const auto param = bad.error->find("param");
    if (param != bad.error->end() && *param == "background") return true;
  }
  return bad.message.find("background") != std::string::npos &&
         (bad.message.find("not support") != std::string::npos ||
          bad.message.find("unsupported") != std::string::npos);
}

// The backend has not yet caught up with the previous response whose tool
// calls this request answers.
bool misses_stored_call(const nlohmann::json& body, const BadRequest& bad) {
  const auto previous = body.find("previous_response_id");
  if (previous == body.end() || !previous->is_string()) return false;
  if (!bad.message.starts_with("no tool call found for function call output")) return false;
  const auto input = body.find("input");
  if (input == body.end() || !input->is_array()) return false;
  for (const nlohmann::json& item : *input) {
    if (!item.is_object() || item.value("type", nlohmann::json()) != "function_call_output") continue;
    const auto call_id = item.find("call_id");
    if (call_id == item.end() || !call_id->is_string()) continue;
    if (bad.message.find(common::ascii_lower(call_id->get<std::string>())) != std::string::npos) return true;
  }
  return false;
}

// An idempotency conflict: the backend already has a request with this key.
// Resume its stream when the backend says which response it became.
tl::expected<ModelResponse, ChatError> settle_conflict(const ModelClient& client, std::string_view url,
                                                       std::string_view token, std::string_view key,
                                                       ModelResponse response, std::uint32_t counter,
                                                       const TurnEventSink& events) {
  const std::string text = TRY(read_error_body(std::move(response)));
  const ChatError conflict = ChatError::Http{409, text};
  const nlohmann::json parsed = parse_or_null(text);
  if (parsed.is_object() && parsed.value("error", nlohmann::json()) == "previous_response_not_settled") {
    return tl::unexpected(conflict);
  }
  const auto response_id = recover_model_request_blocking(client, url, token, key);
  if (!response_id || !*response_id) return tl::unexpected(conflict);
  auto resumed = TRY(resume_model_stream_blocking(client, url, token, **response_id, 0));
  if (resumed.response.status < 200 || resumed.response.status > 299) return tl::unexpected(conflict);
  emit(events, false, counter);
  return resumed;
}

}  // namespace

std::string printable_request_id(const account::HttpHeaders& headers) {
  const auto value = account::find_header(headers, "x-request-id");
  if (!value || !common::is_plain_header_text(*value)) return {};
  return std::string(*value);
}

nlohmann::json connection_event(bool reconnecting, std::uint32_t attempt) {
  return {{"kind", "connection"},
          {"reconnecting", reconnecting},
          {"attempt", attempt},
          {"max_attempts", kMaxModelRetries}};
}

tl::expected<void, ChatError> wait_before_reconnect(const ModelClient& client, std::uint32_t attempt,
                                                    std::string_view reason, std::optional<nanoseconds> retry_delay,
                                                    const TurnEventSink& events) {
  if (client.cancellation.stop_requested()) return tl::unexpected(ChatError::Cancelled{});
  if (retry_delay && *retry_delay > kLongestServiceWait) {
    documents::task_timing_mark("http.wait_refused",
                     {{"attempt", attempt},
                      {"reason", reason},
                      {"asked_ms", static_cast<std::uint64_t>(
                                       std::chrono::duration_cast<milliseconds>(*retry_delay).count())}});
    return tl::unexpected(ChatError::ServiceWait{*retry_delay});
  }
  emit(events, true, attempt);
  const std::uint32_t doublings = std::min(attempt == 0 ? 0 : attempt - 1, kLongestBackoffDoubling);
  const nanoseconds backoff = kFirstReconnectBackoff * (1u << doublings);
  const nanoseconds delay = std::max(backoff, retry_delay.value_or(nanoseconds::zero()));
  documents::task_timing_mark("http.reconnecting",
                   {{"attempt", attempt},
                    {"max_attempts", kMaxModelRetries},
                    {"reason", reason},
                    {"delay_ms", static_cast<std::uint64_t>(std::chrono::duration_cast<milliseconds>(delay).count())}});
  if (cancellable_delay(delay, client.cancellation) == DelayOutcome::kCancelled) {
    return tl::unexpected(ChatError::Cancelled{});
  }
  return {};
}

tl::expected<ModelResponse, ChatError> call_model_responses(const ModelClient& client, std::string_view url,
                                                            std::string_view token, const nlohmann::json& body,
                                                            const TurnEventSink& events) {
  std::string key = account::new_request_id();
  // The body as given until the backend refuses background mode; only then
  // is it copied, without that member.
  const nlohmann::json* request = &body;
  std::optional<nlohmann::json> without_background;
  std::uint32_t counter = 0;
  for (;;) {
    auto sent = send_model_request_blocking(client, url, token, *request, /*streaming=*/true, key);
    if (!sent) {
      const auto* network = sent.error().get_if<ChatError::Network>();
      if (network != nullptr && network->error.kind != HttpErrorKind::kBuild && counter < kMaxModelRetries) {
        counter += 1;
        TRY(wait_before_reconnect(client, counter, "request", std::nullopt, events));
        continue;
      }
      if (counter > 0) emit(events, false, counter);
      return tl::unexpected(std::move(sent).error());
    }
    ModelResponse response = std::move(*sent);
    const std::uint16_t status = response.response.status;

    if (account::is_retryable_http_status(status)) {
      if (counter >= kMaxModelRetries) {
        emit(events, false, kMaxModelRetries);
        return response;
      }
      const auto retry_delay = stream_retry_after_delay(response.response.headers);
      const std::string request_id = printable_request_id(response.response.headers);
      const std::string text = TRY(read_error_body(std::move(response)));
      if (is_usage_limit_error_body(text)) {
        return tl::unexpected(classify_response_failure(parse_or_null(text), request_id));
      }
      TRY(wait_before_reconnect(client, counter + 1, "http_status", retry_delay, events));
      documents::task_timing_mark("http.retry_status", {{"status", status}});
      counter += 1;
      continue;
    }

    if (status == 400) {
      const std::string request_id = printable_request_id(response.response.headers);
      const std::string text = TRY(read_error_body(std::move(response)));
      const BadRequest bad = read_bad_request(parse_or_null(text));
      if (rejects_background(*request, bad)) {
        without_background = *request;
        without_background->erase("background");
        request = &*without_background;
        key = account::new_request_id();
        documents::task_timing_mark("http.background_unsupported", nlohmann::json::object());
        continue;
      }
      if (counter == 0 && misses_stored_call(*request, bad)) {
        TRY(wait_before_reconnect(client, 1, "stored_call_visibility", std::nullopt, events));
        counter = 1;
        continue;
      }
      return tl::unexpected(classify_response_failure(bad.parsed, request_id));
    }

    if (status == 409) return settle_conflict(client, url, token, key, std::move(response), counter, events);

    if (counter > 0) emit(events, false, counter);
    return response;
  }
}

}  // namespace tarvo::assistant
