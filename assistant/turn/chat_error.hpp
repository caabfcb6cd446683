#pragma once

// The error of a chat turn and of its model requests: one alternative per
// kind of failure, each with the text the user sees (message()) and the
// short failure code that the timing log and the turn record carry
// (chat_failure_code()).
//
//   return tl::unexpected(ChatError(ChatError::BadJson{"Invalid response resume URL"}));
//   if (error.is<ChatError::Cancelled>()) ...

#include "assistant/http/http_client_error.hpp"
#include "browser/bridge/browser_readiness.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tarvo::assistant {

class ChatError {
 public:
  struct MissingApiKey {};
  struct ContextLimit {};
  struct BrowserUnavailable {};
  struct ComputerUseDisabled {};
  struct BrowserReadiness {
    browser::BrowserReadinessKind kind;
  };
  struct Http {
    std::uint16_t status = 0;
    std::string body;
    // The service refused the request while its clock, by its answer's
    // Date, stood further from this computer's than a signature lives.
    bool clock_refused = false;
  };
  struct Api {
    std::string code;
    std::string message;
    std::string diagnostic;  // "" or " (request ID: ...)" and/or " (response ID: ...)"
  };
  struct Network {
    HttpClientError error;
  };
  struct BadJson {
    std::string message;
  };
  struct Memory {
    std::string error;
  };
  struct Policy {
    std::string error;
  };
  struct ToolFailed {
    std::string tool;
    std::string reason;
  };
  struct Attachment {
    std::string text;
  };
  struct Cancelled {};
  struct ComputerUseIncomplete {
    std::string message;
  };
  // The turn used up its model rounds without a final answer; the message
  // names the count in use (round_limit_error()).
  struct RoundLimit {
    std::string message;
  };
  // The service asked for a wait before the next attempt that is longer
  // than a turn waits (kLongestServiceWait); the turn ends instead.
  struct ServiceWait {
    std::chrono::nanoseconds asked{};
  };

  // In the order of the kinds' numeric tags, 0 to 16.
  using Value = std::variant<MissingApiKey, ContextLimit, BrowserUnavailable, ComputerUseDisabled, BrowserReadiness,
                             Http, Api, Network, BadJson, Memory, Policy, ToolFailed, Attachment, Cancelled,
                             ComputerUseIncomplete, RoundLimit, ServiceWait>;

  template <class Kind>
    requires std::is_constructible_v<Value, Kind&&>
  ChatError(Kind&& kind) : value_(std::forward<Kind>(kind)) {}  // NOLINT: implicit by design

  const Value& value() const { return value_; }

  template <class Kind>
  bool is() const {
    return std::holds_alternative<Kind>(value_);
  }
  template <class Kind>
  const Kind* get_if() const {
    return std::get_if<Kind>(&value_);
  }

  // The text shown to the user: "stopped by user", "request failed, try
  // again...", ...
  std::string message() const;
  // What the error carries, for logs and test output (the HTTP client's
  // error, the BadJson text, the API code and message).
  std::string detail() const;

 private:
  Value value_;
};

inline constexpr std::string_view kWorkspaceContextTool = "workspace_context";

// Why a turn stops when the model keeps sending a call that already failed
// after it was told how to recover (a ToolFailed reason); the window words
// it as the cause "no_progress".
inline constexpr std::string_view kNoProgressHaltReason =
    "Repeated identical invalid tool request after recovery feedback; no duplicate action executed";
inline constexpr std::string_view kNoProgressCause = "no_progress";

// The longest wait before another attempt that a turn takes when the service
// asks for one (Retry-After and its kin). A user watching a turn stands two
// minutes of "reconnecting"; an hour-long hint means "not now", and the turn
// says so instead of holding the window.
inline constexpr std::chrono::minutes kLongestServiceWait{2};
// The failure code and label of ServiceWait, which the window words.
inline constexpr std::string_view kServiceWaitTooLong = "service_wait_too_long";

// A wait in words: "45 s", "2 min 5 s", "27 h 46 min".
std::string wait_in_words(std::chrono::nanoseconds wait);

// The turn's error when the workspace sources block cannot be built:
// "tool `workspace_context` failed: " + message.
ChatError workspace_context_error(std::string message);

// The turn's error when `rounds` model rounds gave no final answer:
// "Stopped after {rounds} model rounds without a final answer."
ChatError round_limit_error(std::uint64_t rounds);

// The label of a browser readiness failure: "browser_not_installed",
// "browser_extension_missing", ..., "cancelled". Two kinds share
// "browser_selection_required".
std::string_view browser_readiness_label(browser::BrowserReadinessKind kind);

// The failure code of an error: "context_limit_exceeded"; for Network
// "network_timeout", "network_connect", "network_body" or "network_request";
// for BadJson "stream_incomplete" or "stream_read" by its text;
// "cancelled"; "computer_use_unverified"; "request_failed" for the rest.
std::string_view chat_failure_code(const ChatError& error);

}  // namespace tarvo::assistant
