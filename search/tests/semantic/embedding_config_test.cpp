// The embedding model configuration: the account it needs, the model and
// vector length the administrator published, and the request body.

#include "search/semantic/embedding_config.hpp"

#include "account/tests/held_session.hpp"
#include "account/tests/stand_in_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace tarvo::search {
namespace {

// A value that does not parse falls back to 512 instead of failing. One leading plus sign is
// accepted, but spaces on either side, a minus sign and a second plus are not. "0" does parse, so
// it comes back as 0 and not as the fallback.
TEST(EmbeddingDimensionsSettingTest, OnlyAPlainUnsigned32BitNumberIsTaken) {
  struct Case {
    std::optional<std::string> value;
    std::uint32_t expected;
  };
  // 4294967295 is the largest unsigned 32-bit number. The next one up must give 512, where a
  // wrapping conversion would give 0.
  const Case cases[] = {
      {std::nullopt, 512},
      {"256", 256},
      {"+256", 256},
      {" 256", 512},
      {"256 ", 512},
      {"-1", 512},
      {"4294967295", 4294967295U},
      {"4294967296", 512},
      {"abc", 512},
      {"+", 512},
      {"", 512},
      {"0", 0},
      {"++1", 512},
  };
  for (const Case &c : cases) {
    // The unset case prints as "<unset>", so its failure can be told from that of the empty
    // string.
    EXPECT_EQ(embedding_dimensions_setting(c.value), c.expected) << c.value.value_or("<unset>");
  }
}

TEST(EmbeddingsRequestJsonTest, MembersComeInTheirOrderAndTextsAsWritten) {
  // The accented letter must appear in the body as itself, while the quotes and the line break are
  // escaped.
  const std::string wide = "caf\u00e9 \"quoted\"\n";
  auto body = embeddings_request_json({.input = {"a", wide}, .model = " spaced ", .dimensions = 512});
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(*body,
            R"({"input":["a","café \"quoted\"\n"],"model":" spaced ","dimensions":512,"encoding_format":"float"})");
  // The byte 0xFF occurs in no valid UTF-8 text, so no body can be built and the call returns an
  // error.
  EXPECT_FALSE(embeddings_request_json({.input = {std::string_view("\xff", 1)}, .model = "m"}));
}

// The backend publishes embedding models under their managed alias.
const std::string kPublishedModel = tarvo::testing::FakeAccount{}.client_config["embedding_model"];

class EmbeddingModelConfigTest : public account::StandInTest {};

TEST_F(EmbeddingModelConfigTest, TheVerifiedAccountsPublishedModelIsUsed) {
  struct Case {
    const char *name;
    std::optional<account::Verified> session;
    std::string published_model;  // the administrator's choice; empty switches
                                  // embeddings off
    std::string error;            // empty: succeeds with the published model
  };
  // The first two cases also publish no model, yet expect the sign-in error: the account is
  // checked before the model.
  const Case cases[] = {
      {"signed out", std::nullopt, "", std::string(account::kSignInAndVerify)},
      {"not verified", account::Verified::kNo, "", std::string(account::kSignInAndVerify)},
      {"switched off", account::Verified::kYes, "", std::string(kEmbeddingModelNotConfigured)},
      {"a model", account::Verified::kYes, kPublishedModel, ""},
  };
  for (const Case &c : cases) {
    // Drops the session held by the previous case, so "signed out" and "not verified" do not
    // depend on the order of the table.
    ASSERT_TRUE(account::set_account_session(std::nullopt));
    auto account = backend().account();
    account.client_config["embedding_model"] = c.published_model;
    // 256 differs from the fallback of 512, so the check below shows that the published number is
    // used.
    account.client_config["embedding_dimensions"] = 256;
    backend().set_account(account);
    std::string token;
    if (c.session) token = account::hold_session(backend(), *c.session).token;

    auto config = embedding_model_config();
    if (!c.error.empty()) {
      ASSERT_FALSE(config) << c.name;
      EXPECT_EQ(config.error(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(config) << c.name << ": " << config.error();
    EXPECT_EQ(config->model, c.published_model) << c.name;
    EXPECT_EQ(config->dimensions, 256u) << c.name;
    EXPECT_EQ(config->session_token, token) << c.name;
    EXPECT_EQ(config->base_url, backend().base_url()) << c.name;
    EXPECT_FALSE(config->workspace_id) << c.name;
    ASSERT_TRUE(config->http_client) << c.name;
    EXPECT_EQ(config->http_client->timeout, std::chrono::seconds(900)) << c.name;
  }
}

}  // namespace
}  // namespace tarvo::search
