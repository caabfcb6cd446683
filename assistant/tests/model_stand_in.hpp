#pragma once

// Model-client tests against the stand-in backend: a verified session signed
// in through the production base URL (the transport maps its host to the
// stand-in's loopback port), the turn's client with its own stop source, and
// a task-timing log in the test's folder whose events the test can read.

#include "account/session.hpp"
#include "account/sign_in.hpp"
#include "account/tests/stand_in_fixture.hpp"
#include "assistant/model/model_client.hpp"
#include "assistant/model/model_exchange.hpp"
#include "documents/timing/task_timing.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tarvo::assistant::testing {

// A turn's timing log with a folder, current on the opening thread until the
// capture ends.
class TimingCapture {
 public:
  explicit TimingCapture(const std::filesystem::path& logs)
      : handle_(documents::task_timing_open(logs, "test", std::nullopt, std::nullopt,
                                 documents::TaskTimingOptions{.clock = nullptr,
                                                   .heartbeat_period = documents::kHeartbeatPeriod,
                                                   .submit_diagnostics = [](nlohmann::json) {}})),
        scope_(documents::task_timing_set_current(handle_.log())) {}

  // Every line of events.jsonl so far.
  std::vector<nlohmann::json> events() const {
    std::vector<nlohmann::json> out;
    const auto folder = documents::task_timing_folder(*handle_.log());
    if (!folder) return out;
    std::ifstream file(*folder / documents::kEventsFileName);
    for (std::string line; std::getline(file, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }

  // The stage events ("stage.start", "stage.end") of `stage`, in order.
  std::vector<nlohmann::json> stage_events(std::string_view stage) const {
    std::vector<nlohmann::json> out;
    for (auto& event : events()) {
      const std::string name = event["event"];
      if ((name == "stage.start" || name == "stage.end") && event["data"]["stage"] == stage) out.push_back(event);
    }
    return out;
  }

  // The data of the first mark `name`, or null.
  nlohmann::json mark(std::string_view name) const {
    for (auto& event : events()) {
      if (event["event"] == name) return event["data"];
    }
    return nullptr;
  }

 private:
  documents::TaskTimingHandle handle_;
  documents::TaskTimingScope scope_;
};

class ModelStandInTest : public account::StandInTest {
 protected:
  void SetUp() override {
    account::StandInTest::SetUp();
    backend().clear_stored_responses();
    const auto account = backend().account();
    ASSERT_TRUE(account::sign_in(account.email, account.password, std::nullopt));
    auto session = account::verified_session_client();
    ASSERT_TRUE(session) << session.error();
    token_ = session->token;
    responses_url_ = session->base_url + "/responses";
    client_ = open_client(kTurnReadTimeout);
    // Tests count only what the model client sends.
    backend().clear_requests();
  }

  ModelClient open_client(std::chrono::nanoseconds read_timeout) {
    auto client = open_model_http_client(stop_.get_token(), read_timeout);
    EXPECT_TRUE(client) << client.error().detail();
    return client ? *client : ModelClient{};
  }

  // The rest of an open body, read through the cancellable wait.
  static tl::expected<std::string, ChatError> read_body(const ModelClient& client, Transfer& body) {
    std::string text;
    for (;;) {
      auto chunk = wait_for_cancel_flag(client, body);
      if (!chunk) return tl::unexpected(chunk.error());
      if (chunk->kind == BodyRead::Kind::kEnd) return text;
      text += chunk->bytes;
    }
  }

  std::stop_source stop_;
  ModelClient client_;
  std::string token_;
  std::string responses_url_;
};

}  // namespace tarvo::assistant::testing
