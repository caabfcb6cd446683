#pragma once

// Streamed-response tests against the stand-in: a POST /responses answered
// with scripted server-sent events, read through the stream reader, with the
// turn's `connection` events recorded.

#include "account/request_id.hpp"
#include "assistant/model/model_request_runner.hpp"
#include "assistant/stream/event_stream_reader.hpp"
#include "assistant/stream/stream_recovery.hpp"
#include "assistant/tests/model_stand_in.hpp"
#include "assistant/tests/scripted_rounds.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tarvo::assistant::testing {

// Everything a read gave until its end or error.
struct StreamRun {
  std::vector<nlohmann::json> events;
  std::optional<ChatError> error;
  bool ended = false;
};

class StreamStandInTest : public ModelStandInTest {
 protected:
  // Sends a streamed request whose answer is `answer` and wraps the 2xx
  // response it gets.
  std::optional<ModelResponseStream> open_stream(tarvo::testing::Answer answer,
                                                 const std::string& idempotency_key = account::new_request_id()) {
    backend().queue_answer("POST", "/responses", std::move(answer));
    const nlohmann::json body = {{"model", "tarvo-response"}, {"input", "hi"}, {"stream", true}};
    auto response =
        send_model_request_blocking(client_, responses_url_, token_, body, true, idempotency_key);
    EXPECT_TRUE(response) << response.error().detail();
    if (!response) return std::nullopt;
    return new_response_stream_state(std::move(*response), responses_url_, token_);
  }

  // Reads until the end of the stream, an error, or `limit` events.
  StreamRun read_all(ModelResponseStream& stream, std::size_t limit = 100) {
    StreamRun run;
    while (run.events.size() < limit) {
      auto event = handle_model_response(stream, sink_);
      if (!event) {
        run.error = event.error();
        break;
      }
      if (!*event) {
        run.ended = true;
        break;
      }
      run.events.push_back(std::move(**event));
    }
    return run;
  }

  std::vector<nlohmann::json> connection_events_;
  TurnEventSink sink_ = [this](nlohmann::json event) { connection_events_.push_back(std::move(event)); };
};

inline std::vector<std::uint64_t> sequence_numbers(const std::vector<nlohmann::json>& events) {
  std::vector<std::uint64_t> out;
  for (const auto& event : events) {
    if (event.contains("sequence_number")) out.push_back(event["sequence_number"]);
  }
  return out;
}

}  // namespace tarvo::assistant::testing
