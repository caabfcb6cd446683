#include "account/client_config.hpp"

#include "account/tests/held_session.hpp"
#include "account/tests/stand_in_fixture.hpp"
#include "common/config_env.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace tarvo::account {
namespace {

using namespace std::chrono_literals;
using tarvo::testing::Answer;

const std::string kUpdateNeeded = "The Tarvo service needs a compatible update. Please try again later.";
const std::string kEmbedding80 = "tarvo-embedding-" + std::string(64, 'a');

std::optional<std::string> config_value(std::string_view name) { return common::ConfigEnv::instance().get(name); }

class ClientConfigTest : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    elapsed_ = 0s;
    set_client_config_clock_for_tests([] { return kStart + elapsed_.load(); });
  }
  void TearDown() override {
    set_client_config_clock_for_tests(nullptr);
    StandInTest::TearDown();
  }

  void answer_config(nlohmann::json config) {
    backend().queue_answer("GET", "/client/config", Answer{.body = config.dump()});
  }
  std::size_t config_requests() { return backend().count("GET", "/client/config"); }

  static nlohmann::json valid_config() {
    return {{"model_protocol", "roles-v1"},      {"chat_model", "tarvo-response"},
            {"document_index_model", ""},        {"image_model", "tarvo-image"},
            {"embedding_model", kEmbedding80},   {"embedding_dimensions", 65536}};
  }

  static inline const std::chrono::steady_clock::time_point kStart{std::chrono::hours(1000)};
  static inline std::atomic<std::chrono::steady_clock::duration> elapsed_{};
};

TEST_F(ClientConfigTest, PublishesTheAccountsRolesAndEndsLocalOverrides) {
  auto& env = common::ConfigEnv::instance();
  env.reset_for_tests({{"TARVO_CHAT_MODEL", "local-chat"},
                       {"TARVO_MEMORY_MODEL", "local-memory"},
                       {"TARVO_REASONING_EFFORT", "high"},
                       {"TARVO_LLM_MODEL", "local-llm"},
                       {"TARVO_EMBEDDING_DIM", "3"}});
  const HeldSession session = hold_session(backend(), Verified::kYes);
  answer_config(valid_config());

  ASSERT_TRUE(fetch_client_config(session.token));

  const std::map<std::string, std::optional<std::string>> expected = {
      {"TARVO_LLM_MODEL", "tarvo-response"},
      {"TARVO_DOC_META_MODEL", std::string(kDisabledModel)},
      {"TARVO_IMAGE_MODEL", "tarvo-image"},
      {"TARVO_EMBEDDING_MODEL", kEmbedding80},
      {"TARVO_EMBEDDING_DIM", "65536"},
      {"TARVO_CHAT_MODEL", std::nullopt},
      {"TARVO_MEMORY_MODEL", std::nullopt},
      {"TARVO_REASONING_EFFORT", std::nullopt},
  };
  for (const auto& [name, value] : expected) EXPECT_EQ(config_value(name), value) << name;
  const auto sent = backend().requests("GET", "/client/config");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer " + session.token);
}

TEST_F(ClientConfigTest, RefusedConfigurationsPublishNothingAndAreNotCached) {
  struct Case {
    const char* name;
    nlohmann::json change;  // merged into a valid configuration
    std::string error;
  };
  const Case cases[] = {
      {"newer protocol", {{"model_protocol", "roles-v2"}}, kUpdateNeeded},
      {"protocol in other case", {{"model_protocol", "Roles-v1"}}, kUpdateNeeded},
      {"unknown chat role", {{"chat_model", "gpt-x"}}, "Invalid managed capability configuration"},
      {"dimensions above the limit", {{"embedding_dimensions", 65537}}, std::string(kInvalidEmbeddingDimensions)},
      {"zero dimensions", {{"embedding_dimensions", 0}}, std::string(kInvalidEmbeddingDimensions)},
      {"negative dimensions", {{"embedding_dimensions", -1}}, std::string(kInvalidEmbeddingDimensions)},
      {"fractional dimensions", {{"embedding_dimensions", 1.5}}, std::string(kInvalidEmbeddingDimensions)},
      {"dimensions as text", {{"embedding_dimensions", "1536"}}, std::string(kInvalidEmbeddingDimensions)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend().clear_requests();
    common::ConfigEnv::instance().reset_for_tests({{"TARVO_REASONING_EFFORT", "high"}});
    const HeldSession session = hold_session(backend(), Verified::kYes);
    nlohmann::json config = valid_config();
    config.update(c.change);
    answer_config(config);
    answer_config(config);

    for (int attempt = 0; attempt < 2; ++attempt) {
      auto fetched = fetch_client_config(session.token);
      ASSERT_FALSE(fetched);
      EXPECT_EQ(fetched.error(), c.error);
    }
    EXPECT_EQ(config_requests(), 2u);
    EXPECT_EQ(config_value("TARVO_REASONING_EFFORT"), "high");
    EXPECT_EQ(config_value("TARVO_LLM_MODEL"), std::nullopt);
  }
}

TEST_F(ClientConfigTest, AFetchStaysCurrentForOneMinutePerToken) {
  const HeldSession first = hold_session(backend(), Verified::kYes);
  const std::string second = unique_token();
  backend().add_session(second, std::string(32, '\x01'));
  struct Step {
    const char* name;
    std::chrono::seconds at;
    const std::string& token;
    std::size_t requests_after;
  };
  const Step steps[] = {
      {"first fetch", 0s, first.token, 1},
      {"same token within the minute", 59s, first.token, 1},
      {"a clock that went back", -5s, first.token, 1},
      {"a full minute later", 60s, first.token, 2},
      {"another token", 61s, second, 3},
      {"the first token again", 62s, first.token, 4},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    elapsed_ = step.at;
    ASSERT_TRUE(fetch_client_config(step.token));
    EXPECT_EQ(config_requests(), step.requests_after);
  }
}

TEST_F(ClientConfigTest, ChatModelNeedsAVerifiedAccountThatOffersOne) {
  const std::string kNoModel(kNoChatModel);
  struct Case {
    const char* name;
    std::string chat_model;                  // as the account configures it
    std::optional<std::string> local_value;  // TARVO_LLM_MODEL changed after the fetch
    bool remove_local;                       // TARVO_LLM_MODEL removed after the fetch
    std::string result;                      // the model, or the error
    bool ok;
  };
  const Case cases[] = {
      {"offered", "tarvo-response", std::nullopt, false, "tarvo-response", true},
      {"not offered", "", std::nullopt, false, kNoModel, false},
      {"blank", "tarvo-response", " \t\u3000", false, kNoModel, false},
      {"the disabled marker", "tarvo-response", std::string(kDisabledModel), false, kNoModel, false},
      {"removed", "tarvo-response", std::nullopt, true, kNoModel, false},
      {"surrounded by spaces", "tarvo-response", " m1 ", false, " m1 ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HeldSession session = hold_session(backend(), Verified::kYes);
    nlohmann::json config = valid_config();
    config["chat_model"] = c.chat_model;
    answer_config(config);
    ASSERT_TRUE(fetch_client_config(session.token));
    // The fetch above is still current, so the value set here is what the
    // lookup reads.
    if (c.local_value) common::ConfigEnv::instance().set("TARVO_LLM_MODEL", *c.local_value);
    if (c.remove_local) common::ConfigEnv::instance().remove("TARVO_LLM_MODEL");

    auto model = configured_chat_model();
    ASSERT_EQ(model.has_value(), c.ok);
    EXPECT_EQ(c.ok ? *model : model.error(), c.result);
  }
}

TEST_F(ClientConfigTest, ChatModelWithoutAVerifiedAccountAsksNothing) {
  auto signed_out = configured_chat_model();
  hold_session(backend(), Verified::kNo);
  auto unverified = configured_chat_model();
  for (const auto& model : {signed_out, unverified}) {
    ASSERT_FALSE(model);
    EXPECT_EQ(model.error(), kSignInAndVerify);
  }
  EXPECT_EQ(backend().total_count(), 0u);
}

}  // namespace
}  // namespace tarvo::account
