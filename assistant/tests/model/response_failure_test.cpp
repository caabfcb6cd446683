/*
 * Failure payloads of several shapes are classified, and each must become either a context limit
 * or an Api error with a code, message and diagnostic. The rows also fix the fallbacks:
 * unknown_error and Request failed stand in for what the payload lacks.
 */
#include "assistant/model/response_failure.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

TEST(ClassifyResponseFailure, ReadsCodeMessageAndIdentifiers) {
  struct Case {
    const char* name;
    json payload;
    std::string request_id;
    std::optional<ChatError::Api> api;  // none: ContextLimit
  };
  // A plain string under error becomes the code, not the message. The diagnostic lists the request
  // ID before the response ID, each in parentheses after a space, and is empty without them.
  const Case cases[] = {
      {"an error event whose own code is a context code", {{"type", "error"}, {"code", "context_length_exceeded"}}, "",
       std::nullopt},
      {"a failed response cut by its context window",
       {{"type", "response.failed"}, {"response", {{"incomplete_details", {{"reason", "context_window_exceeded"}}}}}}, "",
       std::nullopt},
      {"a failed response with an error and an id",
       {{"type", "response.failed"},
        {"response", {{"id", "resp_1"}, {"error", {{"code", "server_error"}, {"message", "boom"}}}}}},
       "req_9", ChatError::Api{"server_error", "boom", " (request ID: req_9) (response ID: resp_1)"}},
      {"an error that is a plain string", {{"error", "bad gateway"}}, "",
       ChatError::Api{"bad gateway", "Request failed", ""}},
      {"nothing to go on", {{"status", 500}}, "", ChatError::Api{"unknown_error", "Request failed", ""}},
      {"not an object", "oops", "", ChatError::Api{"unknown_error", "Request failed", ""}},
  };
  for (const Case& c : cases) {
    const ChatError error = classify_response_failure(c.payload, c.request_id);
    if (!c.api) {
      EXPECT_TRUE(error.is<ChatError::ContextLimit>()) << c.name;
      // Without this the empty c.api would be dereferenced below.
      continue;
    }
    const auto* api = error.get_if<ChatError::Api>();
    // ASSERT leaves the test on failure, so a null pointer is not read.
    ASSERT_NE(api, nullptr) << c.name;
    EXPECT_EQ(api->code, c.api->code) << c.name;
    EXPECT_EQ(api->message, c.api->message) << c.name;
    EXPECT_EQ(api->diagnostic, c.api->diagnostic) << c.name;
  }
}

}  // namespace
}  // namespace tarvo::assistant
