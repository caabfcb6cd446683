/*
 * Turns a chat error into its three texts: the message for the user, the detail for logs and the
 * failure code. The first two visit the variant with one handler per kind, and the detail falls
 * back on the message for kinds that carry nothing more. The failure code instead tests kinds one
 * after another, so there the order decides.
 */
#include "assistant/turn/chat_error.hpp"

#include <fmt/format.h>

namespace tarvo::assistant {
namespace {

constexpr std::string_view kRequestFailedText = "request failed, try again...";

// Joins several lambdas into one visitor, with overload resolution picking the handler for the
// kind held.
template <class... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};
template <class... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

}  // namespace

// There is no catch-all handler here, so a kind added to the variant fails to compile until it
// gets a text.
std::string ChatError::message() const {
  return std::visit(
      Overloaded{
          [](const MissingApiKey&) { return std::string("Sign in to your Tarvo account in Settings"); },
          [](const ContextLimit&) { return std::string("context_limit_exceeded"); },
          [](const BrowserUnavailable&) { return std::string("browser_connection_required"); },
          [](const ComputerUseDisabled&) { return std::string("computer_use_disabled"); },
          [](const BrowserReadiness& e) { return std::string(browser_readiness_label(e.kind)); },
          [](const Http&) { return std::string(kRequestFailedText); },
          [](const Api&) { return std::string(kRequestFailedText); },
          [](const Network&) { return std::string(kRequestFailedText); },
          [](const BadJson&) { return std::string(kRequestFailedText); },
          [](const Memory& e) { return "memory: " + e.error; },
          [](const Policy& e) { return "policy: " + e.error; },
          [](const ToolFailed& e) { return fmt::format("tool `{}` failed: {}", e.tool, e.reason); },
          [](const Attachment& e) { return "attachment: " + e.text; },
          [](const Cancelled&) { return std::string("stopped by user"); },
          [](const ComputerUseIncomplete& e) { return e.message; },
          [](const RoundLimit& e) { return e.message; },
          [](const ServiceWait& e) {
            // For an asked wait of three minutes this reads "wait 3 min ... longer than Tarvo
            // waits (2 min)".
            return fmt::format(
                "The service asked to wait {} before trying again, longer than Tarvo waits ({}). Try again later.",
                wait_in_words(e.asked), wait_in_words(kLongestServiceWait));
          },
      },
      value_);
}

// Shows at most two units and drops the rest without rounding. For 99999 s, hours are 27, minutes
// 1666 % 60 = 46, and the 39 s left over are not shown: "27 h 46 min". A wait of 3605 s gives "1
// h", and anything under a second "0 s".
std::string wait_in_words(std::chrono::nanoseconds wait) {
  using namespace std::chrono;
  const auto total = duration_cast<seconds>(wait).count();
  const auto hours = total / 3600;
  const auto minutes = total / 60 % 60;
  const auto rest = total % 60;
  if (hours > 0) return minutes > 0 ? fmt::format("{} h {} min", hours, minutes) : fmt::format("{} h", hours);
  if (minutes > 0) return rest > 0 ? fmt::format("{} min {} s", minutes, rest) : fmt::format("{} min", minutes);
  return fmt::format("{} s", rest);
}

// The generic handler is chosen only where no exact one exists, so a new kind compiles without a
// change here and shows its user message.
std::string ChatError::detail() const {
  return std::visit(Overloaded{
                        [](const Http& e) { return fmt::format("HTTP {}: {}", e.status, e.body); },
                        [](const Api& e) { return fmt::format("{}: {}{}", e.code, e.message, e.diagnostic); },
                        [](const Network& e) { return e.error.to_string(); },
                        [](const BadJson& e) { return e.message; },
                        [this](const auto&) { return message(); },
                    },
                    value_);
}

std::string_view browser_readiness_label(browser::BrowserReadinessKind kind) {
  using Kind = browser::BrowserReadinessKind;
  // With no default label, a compiler can warn when an enumerator is missing.
  switch (kind) {
    case Kind::BrowserMissing:
      return "browser_not_installed";
    case Kind::ExtensionMissing:
      return "browser_extension_missing";
    case Kind::ExtensionDisabled:
      return "browser_extension_disabled";
    case Kind::ExtensionUnknown:
      return "browser_extension_unconfirmed";
    case Kind::SelectionRequired:
    case Kind::InvalidSelection:
      return "browser_selection_required";
    case Kind::LaunchNotAuthorized:
      return "browser_connection_required";
    case Kind::LaunchFailed:
      return "browser_launch_unconfirmed";
    case Kind::IdentityUnverified:
      return "browser_identity_unverified";
    case Kind::BridgeNotConnected:
      return "browser_bridge_not_connected";
    case Kind::ProtocolMismatch:
      return "browser_protocol_mismatch";
    case Kind::Cancelled:
      return "cancelled";
  }
  // Reached only by a value outside the listed kinds; it gets the same label as an unauthorized
  // launch.
  return "browser_connection_required";
}

ChatError workspace_context_error(std::string message) {
  return ChatError::ToolFailed{std::string(kWorkspaceContextTool), std::move(message)};
}

ChatError round_limit_error(std::uint64_t rounds) {
  return ChatError::RoundLimit{fmt::format("Stopped after {} model rounds without a final answer.", rounds)};
}

// Each result views a string literal, so it stays valid after the error is gone.
std::string_view chat_failure_code(const ChatError& error) {
  if (error.is<ChatError::ContextLimit>()) return "context_limit_exceeded";
  if (const auto* network = error.get_if<ChatError::Network>()) {
    const HttpClientError& e = network->error;
    // The flags come before the kind: a body read that timed out is network_timeout, not
    // network_body.
    if (e.timeout) return "network_timeout";
    if (e.connect) return "network_connect";
    if (e.kind == HttpErrorKind::kBody || e.kind == HttpErrorKind::kDecode) return "network_body";
    return "network_request";
  }
  if (const auto* bad = error.get_if<ChatError::BadJson>()) {
    // These codes depend on the wording given where the error is made. The first text may stand
    // anywhere in the message, the second must open it; rewording either turns the code into
    // request_failed.
    if (bad->message.find("response stream ended") != std::string::npos) return "stream_incomplete";
    if (bad->message.starts_with("stream read:")) return "stream_read";
    return "request_failed";
  }
  if (error.is<ChatError::Cancelled>()) return "cancelled";
  if (error.is<ChatError::ComputerUseIncomplete>()) return "computer_use_unverified";
  if (error.is<ChatError::ServiceWait>()) return kServiceWaitTooLong;
  return "request_failed";
}

}  // namespace tarvo::assistant
