/*
 * Turns a ChatError into what the user is told and what the conversation keeps. Each error gets a
 * label for the text and, where one is known, a cause, which is tried from the most specific
 * evidence down to the general failure code. persist_failed_turn_message brings these together: it
 * works on a copy of the turn's items, closes unanswered tool calls, adds the format marker and
 * the failure item, and stores them with the text as an assistant message.
 */
#include "assistant/routing/turn_outcome.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "account/client_config.hpp"
#include "assistant/answer/answer_renderer.hpp"
#include "assistant/answer/response_format_marker.hpp"
#include "assistant/model/failure_codes.hpp"
#include "common/json/json_member.hpp"
#include "common/json/json_writer.hpp"
#include "common/text/unicode.hpp"
#include "memory/conversations/messages.hpp"
#include "store/storage_fault.hpp"

namespace tarvo::assistant {

using nlohmann::json;

// Removing before appending leaves exactly one timing item, at the end, however often this is
// called. Items whose type is missing or not a string are kept.
void upsert_turn_timing_item(std::vector<json>& items, std::uint64_t elapsed_ms, std::string_view status) {
  std::erase_if(items, [](const json& item) {
    const std::string* type = common::json_string_member(item, "type");
    return type != nullptr && *type == kTurnTimingItemType;
  });
  items.push_back(
      {{"type", kTurnTimingItemType}, {"version", 1}, {"elapsed_ms", elapsed_ms}, {"status", std::string(status)}});
}

// The label is a view; the callers below copy it into the text or the JSON while the error is
// still alive.
std::string_view failure_label(const ChatError& error) {
  if (error.is<ChatError::ContextLimit>()) return "context_limit_exceeded";
  if (error.is<ChatError::BrowserUnavailable>()) return "browser_connection_required";
  if (error.is<ChatError::ComputerUseDisabled>()) return "computer_use_disabled";
  if (const auto* readiness = error.get_if<ChatError::BrowserReadiness>()) {
    return browser_readiness_label(readiness->kind);
  }
  if (error.is<ChatError::ComputerUseIncomplete>()) return "computer_use_unverified";
  if (const auto* limit = error.get_if<ChatError::RoundLimit>()) return limit->message;
  if (error.is<ChatError::ServiceWait>()) return kServiceWaitTooLong;
  return kRequestFailedLabel;
}

namespace {

// What an error status of the service says the user can do something about.
std::string_view status_cause(std::uint16_t status) {
  // Any status without a line of its own, such as 400 or 404, ends as "service_refused"; 503 falls
  // in the range from 500 up.
  if (status == 401) return "signed_out";
  if (status == 402) return "billing";
  if (status == 429) return "rate_limited";
  if (status >= 500) return "server_error";
  return "service_refused";
}

// Codes are compared whole. "insufficient_quota" counts as a usage limit and gives "billing"; an
// unknown or empty code gives "service_refused".
std::string_view api_code_cause(std::string_view code) {
  if (is_usage_limit_code(code)) return "billing";
  if (code == "rate_limit_exceeded") return "rate_limited";
  if (code == "server_error") return "server_error";
  return "service_refused";
}

}  // namespace

namespace {

// How the TLS library says a certificate's dates do not hold the computer's
// present: the service's certificate is sound, so the computer's clock is
// what is wrong (a day behind, or far ahead).
constexpr std::string_view kCertificateDateTexts[] = {"certificate is not yet valid", "certificate has expired"};

// Searches within the detail, because the library puts its own words before the phrase, as in "SSL
// certificate problem: certificate has expired".
bool certificate_dates_refused(std::string_view detail) {
  return std::any_of(std::begin(kCertificateDateTexts), std::end(kCertificateDateTexts),
                     [&](std::string_view text) { return detail.find(text) != std::string_view::npos; });
}

}  // namespace

// "service_refused" is the fallback of both mappings, so any other answer means that the code or
// status was recognised. Renaming the fallback means changing it here and in the next function
// too.
bool failure_code_names_cause(std::string_view code) { return api_code_cause(code) != "service_refused"; }

bool failure_status_names_cause(std::uint16_t status) { return status_cause(status) != "service_refused"; }

// The order matters where an error fits two answers. Errors that match no specific test fall
// through to the failure code at the end, and a code not listed there gives no cause.
std::optional<std::string_view> failure_cause(const ChatError& error) {
  if (error.is<ChatError::ServiceWait>()) return kServiceWaitTooLong;
  if (const auto* stored = error.get_if<ChatError::Memory>()) {
    if (const auto fault = store::storage_fault_in(stored->error)) return store::storage_fault_code(*fault);
  }
  // Must come before the failure code: a refused certificate can also be flagged as a connect
  // failure and would otherwise be reported as "network_connect".
  if (const auto* network = error.get_if<ChatError::Network>();
      network != nullptr && certificate_dates_refused(network->error.detail)) {
    return "clock_wrong";
  }
  if (const auto* failed = error.get_if<ChatError::ToolFailed>(); failed && failed->reason == kNoProgressHaltReason) {
    return kNoProgressCause;
  }
  // A refusal over the clock wins over the status, which would otherwise decide.
  if (const auto* http = error.get_if<ChatError::Http>()) {
    return http->clock_refused ? std::string_view("clock_wrong") : status_cause(http->status);
  }
  if (const auto* api = error.get_if<ChatError::Api>()) return api_code_cause(api->code);
  // Only a refused answer returns here; a broken stream is also BadJson and is named by its code
  // below.
  if (const auto* refused = error.get_if<ChatError::BadJson>()) {
    if (const auto cause = answer_refusal_cause(refused->message)) return cause;
  }
  const std::string_view code = chat_failure_code(error);
  if (code == "cancelled") return code;
  if (code == "network_timeout" || code == "network_connect") return code;
  if (code == "network_body" || code == "network_request") return "network_request";
  if (code == "stream_incomplete" || code == "stream_read") return "stream_interrupted";
  return std::nullopt;
}

json turn_failure_item(const ChatError& error) {
  json item = {{"type", kTurnFailureItemType},
               {"version", 1},
               {"message", failure_label(error)},
               {"kind", chat_failure_code(error)},
               {"automatic_retry", false}};
  // The key is left out when there is no cause, so a reader can test for its presence.
  if (const auto cause = failure_cause(error)) item["cause"] = *cause;
  return item;
}

std::string failed_turn_text(std::string_view answer_text, const ChatError& error) {
  std::string text(answer_text);
  text += kFailedTurnHeading;
  text += failure_label(error);
  text += kFailedTurnNotice;
  // Trims the joined text, not the answer alone: with an answer of " \n" the message starts
  // directly at "Request failed".
  return common::trim_white_space(text);
}

void mark_tool_call_unconfirmed(std::vector<json>& entries, std::size_t count) {
  // Lets a caller pass a count larger than the list without reading past its end.
  if (count > entries.size()) count = entries.size();
  for (std::size_t i = 0; i < count; ++i) {
    json& entry = entries[i];
    // The object check also protects the writes below: indexing a JSON string by key throws, and a
    // null would turn into an object.
    if (!entry.is_object() || !entry.contains("name")) continue;
    // Cleared even when an outcome exists, but not added to an entry that never had the key.
    if (entry.contains("pending")) entry["pending"] = false;
    // The key alone counts as an outcome, even with a null value, so nothing recorded is
    // overwritten.
    if (entry.contains("result_summary") || entry.contains("summary") || entry.contains("result")) continue;
    entry["result_summary"] = {{"error", kUnconfirmedToolCallError}, {"outcome", "unconfirmed"}};
  }
}

tl::expected<FailedTurnMessage, ChatError> persist_failed_turn_message(store::Connection& connection,
                                                                       std::int64_t conversation_id,
                                                                       std::string_view answer_text,
                                                                       const std::vector<json>& items,
                                                                       const ChatError& error) {
  std::vector<json> stored = items;
  mark_tool_call_unconfirmed(stored, stored.size());
  ensure_response_format_marker(stored);
  // Added after the marker, so the failure item is the last one stored.
  stored.push_back(turn_failure_item(error));
  std::string text = failed_turn_text(answer_text, error);
  const std::string items_json = common::write_json(json(std::move(stored)));
  auto id = memory::insert_chat_message(connection, conversation_id, memory::MessageRole::kAssistant, text, items_json,
                                        std::nullopt, std::nullopt);
  // Keeps the store's message, in which failure_cause can later look for a storage fault such as a
  // full disk.
  if (!id) return tl::unexpected(ChatError(ChatError::Memory{id.error().message()}));
  return FailedTurnMessage{*id, std::move(text)};
}

tl::expected<std::string, ChatError> chat_model_available() {
  auto model = account::configured_chat_model();
  if (!model) return tl::unexpected(ChatError(ChatError::ToolFailed{std::string(kChatModelTool), model.error()}));
  return std::move(*model);
}

}  // namespace tarvo::assistant
