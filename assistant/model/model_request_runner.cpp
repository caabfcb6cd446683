#include "assistant/model/model_request_runner.hpp"

#include "account/signing.hpp"
#include "assistant/model/model_exchange.hpp"
#include "common/json/json_writer.hpp"
#include "common/url/url.hpp"
#include "documents/timing/task_timing.hpp"

#include <algorithm>
#include <utility>

namespace tarvo::assistant {
namespace {

// What an HTTP header value may hold: no control character but tab, no DEL.
bool is_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

nlohmann::json string_or_null(const nlohmann::json& object, std::string_view name) {
  const auto found = object.find(name);
  return found != object.end() && found->is_string() ? *found : nlohmann::json(nullptr);
}

ChatError unbuildable(std::string detail) {
  return ChatError::Network{{HttpErrorKind::kBuild, false, false, std::move(detail)}};
}

tl::expected<account::HttpRequest, ChatError> build_post(std::string_view url, std::string_view token,
                                                         const nlohmann::json& body, bool streaming,
                                                         std::string_view idempotency_key) {
  const auto parsed = common::Url::parse(url);
  if (!parsed || !parsed->host() || parsed->host()->empty()) {
    return tl::unexpected(unbuildable("the request URL is not an absolute URL with a host"));
  }
  const std::string authorization = "Bearer " + std::string(token);
  if (!is_header_value(authorization)) return tl::unexpected(unbuildable("invalid value for header Authorization"));
  if (!is_header_value(idempotency_key)) {
    return tl::unexpected(unbuildable("invalid value for header Idempotency-Key"));
  }
  account::HttpRequest request;
  request.method = "POST";
  request.url = std::string(url);
  request.headers.emplace_back("Authorization", authorization);
  request.headers.emplace_back("Idempotency-Key", std::string(idempotency_key));
  request.body = common::write_json(body);
  request.headers.emplace_back("Content-Type", "application/json");
  request.headers.emplace_back("Accept", streaming ? "text/event-stream" : "application/json");
  return request;
}

}  // namespace

nlohmann::json continuation_contract(const nlohmann::json& body) {
  nlohmann::json contract = nlohmann::json::object();
  contract["previous_response_id"] = body.is_object() ? string_or_null(body, "previous_response_id") : nullptr;
  const nlohmann::json* input = nullptr;
  if (body.is_object()) {
    const auto found = body.find("input");
    if (found != body.end() && found->is_array()) input = &*found;
  }
  if (input == nullptr) {
    contract["input_items"] = nullptr;
    return contract;
  }
  nlohmann::json items = nlohmann::json::array();
  for (const nlohmann::json& element : *input) {
    nlohmann::json item = {{"type", nullptr}, {"call_id", nullptr}};
    if (element.is_object()) {
      item["type"] = string_or_null(element, "type");
      if (item["type"].is_null()) item["type"] = string_or_null(element, "role");
      item["call_id"] = string_or_null(element, "call_id");
    }
    items.push_back(std::move(item));
  }
  contract["input_items"] = std::move(items);
  return contract;
}

std::optional<std::string> timing_request_id(const account::HttpHeaders& headers) {
  const auto value = account::find_header(headers, "x-request-id");
  if (!value) return std::nullopt;
  const bool visible = std::all_of(value->begin(), value->end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
  });
  if (!visible) return std::nullopt;
  return std::string(value->substr(0, kTimingRequestIdLimit));
}

tl::expected<ModelResponse, ChatError> send_model_request_blocking(const ModelClient& client, std::string_view url,
                                                                   std::string_view token, const nlohmann::json& body,
                                                                   bool streaming, std::string_view idempotency_key) {
  documents::task_timing_mark("http.continuation_contract", continuation_contract(body));

  // Every way out before the request is sent leaves this stage
  // "interrupted" through its guard.
  documents::StageGuard encode = documents::task_timing_stage("http.encode_request", nlohmann::json::object());
  auto request = build_post(url, token, body, streaming, idempotency_key);
  if (!request) return tl::unexpected(std::move(request.error()));
  if (auto signed_request = account::build_model_request(*request); !signed_request) {
    return tl::unexpected(ChatError::BadJson{std::move(signed_request.error())});
  }
  const std::size_t request_bytes = request->body->size();
  encode.finish("ok", {{"request_bytes", request_bytes}});

  documents::StageGuard wait = documents::task_timing_stage("http.wait_headers", {{"streaming", streaming}});
  auto head = await_model_headers(client, std::move(*request));
  if (!head) {
    wait.finish(chat_failure_code(head.error()), nlohmann::json::object());
    return tl::unexpected(std::move(head.error()));
  }
  const std::optional<std::string> request_id = timing_request_id(head->headers);
  wait.finish("ok", {{"status", head->status},
                     {"request_id", request_id ? nlohmann::json(*request_id) : nlohmann::json(nullptr)}});

  ModelResponse response;
  response.response = std::move(*head);
  response.idempotency_key = std::string(idempotency_key);
  response.body_stage = documents::task_timing_stage("http.response_body", nlohmann::json::object());
  response.client = client;
  return response;
}

}  // namespace tarvo::assistant
