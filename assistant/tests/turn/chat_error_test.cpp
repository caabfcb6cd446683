/*
 * Checks the two strings a turn's error yields, the short failure code and the text for the user,
 * against tables of errors and expected values. The network rows share one helper, so that only
 * the error kind and its two flags differ between them. The checks don't abort, so one wrong row
 * doesn't hide the rows after it.
 */
#include "assistant/turn/chat_error.hpp"

#include <gtest/gtest.h>

namespace tarvo::assistant {
namespace {

// The braces fill the client error by position: kind, timeout, connect, text. Both flags are
// bools, so swapping them would still compile and give the wrong code.
ChatError network(HttpErrorKind kind, bool timeout, bool connect) {
  return ChatError::Network{{kind, timeout, connect, "detail"}};
}

TEST(ChatFailureCode, EachErrorHasItsCode) {
  struct Case {
    const char* name;
    ChatError error;
    std::string_view code;
  };
  // Several rows pin the order of the checks. With timeout and connect both set the code is
  // network_timeout; the same kRequest with neither set falls through to network_request. Bad JSON
  // is told apart by its text, case included, so "Stream read:" with a capital gives
  // request_failed.
  const Case cases[] = {
      {"context limit", ChatError::ContextLimit{}, "context_limit_exceeded"},
      {"a time-out wins over a connect failure", network(HttpErrorKind::kRequest, true, true), "network_timeout"},
      {"a body time-out", network(HttpErrorKind::kBody, true, false), "network_timeout"},
      {"a connect failure", network(HttpErrorKind::kRequest, false, true), "network_connect"},
      {"a body failure", network(HttpErrorKind::kBody, false, false), "network_body"},
      {"a decoding failure", network(HttpErrorKind::kDecode, false, false), "network_body"},
      {"a request failure", network(HttpErrorKind::kRequest, false, false), "network_request"},
      {"a request that could not be built", network(HttpErrorKind::kBuild, false, false), "network_request"},
      {"a stream that ended early",
       ChatError::BadJson{"response stream ended before response.completed; outcome incomplete"}, "stream_incomplete"},
      {"a stream read failure", ChatError::BadJson{"stream read: broken pipe"}, "stream_read"},
      {"\"Stream read:\" in another case", ChatError::BadJson{"Stream read: broken pipe"}, "request_failed"},
      {"other bad JSON", ChatError::BadJson{"Invalid request recovery metadata"}, "request_failed"},
      {"cancelled", ChatError::Cancelled{}, "cancelled"},
      {"computer use unverified", ChatError::ComputerUseIncomplete{"not verified"}, "computer_use_unverified"},
      {"computer use disabled", ChatError::ComputerUseDisabled{}, "request_failed"},
      {"an HTTP status", ChatError::Http{409, "{}"}, "request_failed"},
      {"an API error", ChatError::Api{"server_error", "boom", ""}, "request_failed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chat_failure_code(c.error), c.code) << c.name;
  }
}

TEST(ChatErrorMessage, TheUserSeesTheTextOfTheKind) {
  struct Case {
    ChatError error;
    std::string text;
  };
  // HTTP, API, network and bad JSON errors share one general text, so a body such as "<html>"
  // doesn't reach the user. An empty workspace message keeps the prefix with its trailing space,
  // and an incomplete computer use shows its own message with no prefix.
  const Case cases[] = {
      {ChatError::MissingApiKey{}, "Sign in to your Tarvo account in Settings"},
      {ChatError::ContextLimit{}, "context_limit_exceeded"},
      {ChatError::BrowserUnavailable{}, "browser_connection_required"},
      {ChatError::ComputerUseDisabled{}, "computer_use_disabled"},
      {ChatError::Http{500, "<html>"}, "request failed, try again..."},
      {ChatError::Api{"c", "m", ""}, "request failed, try again..."},
      {network(HttpErrorKind::kRequest, false, false), "request failed, try again..."},
      {ChatError::BadJson{"Invalid response resume URL"}, "request failed, try again..."},
      {ChatError::Memory{"disk full"}, "memory: disk full"},
      {ChatError::Policy{"locked"}, "policy: locked"},
      {ChatError::Attachment{"too large"}, "attachment: too large"},
      {ChatError::ToolFailed{"shell", "exit 1"}, "tool `shell` failed: exit 1"},
      {workspace_context_error("roots unreadable"), "tool `workspace_context` failed: roots unreadable"},
      {workspace_context_error(""), "tool `workspace_context` failed: "},
      {ChatError::Cancelled{}, "stopped by user"},
      {ChatError::ComputerUseIncomplete{"the click was not verified"}, "the click was not verified"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.message(), c.text);
  }
}

}  // namespace
}  // namespace tarvo::assistant
