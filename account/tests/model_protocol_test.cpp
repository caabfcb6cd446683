#include "account/model_protocol.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace tarvo::account {
namespace {

const std::string kHex64 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

nlohmann::json valid_config() {
  return {{"model_protocol", "roles-v1"},
          {"chat_model", "tarvo-response"},
          {"document_index_model", "tarvo-document-index"},
          {"image_model", "tarvo-image"},
          {"embedding_model", "tarvo-embedding-" + kHex64},
          {"embedding_dimensions", 1536}};
}

nlohmann::json with(const char* member, nlohmann::json value) {
  nlohmann::json config = valid_config();
  config[member] = std::move(value);
  return config;
}

nlohmann::json without(const char* member) {
  nlohmann::json config = valid_config();
  config.erase(member);
  return config;
}

enum class Verdict { kAccepted, kUpdate, kInvalid };

TEST(ModelProtocol, ChecksTheProtocolBeforeTheRoles) {
  struct Case {
    std::string_view name;
    nlohmann::json config;
    Verdict verdict;
  };
  nlohmann::json all_empty = valid_config();
  for (const char* role : {"chat_model", "document_index_model", "image_model", "embedding_model"}) {
    all_empty[role] = "";
  }
  nlohmann::json foreign_protocol_and_bad_roles = with("model_protocol", "roles-v2");
  foreign_protocol_and_bad_roles["chat_model"] = 7;

  const Case cases[] = {
      {"every role offered", valid_config(), Verdict::kAccepted},
      {"no role offered", all_empty, Verdict::kAccepted},
      {"upper-case embedding digits", with("embedding_model", "tarvo-embedding-" + std::string(64, 'F')),
       Verdict::kAccepted},
      {"unknown members are ignored", with("future_member", {1, 2}), Verdict::kAccepted},

      {"an array", nlohmann::json::array({valid_config()}), Verdict::kUpdate},
      {"null", nullptr, Verdict::kUpdate},
      {"no protocol", without("model_protocol"), Verdict::kUpdate},
      {"another version", with("model_protocol", "roles-v2"), Verdict::kUpdate},
      {"one letter in upper case", with("model_protocol", "Roles-v1"), Verdict::kUpdate},
      {"surrounding space", with("model_protocol", " roles-v1"), Verdict::kUpdate},
      {"protocol not a string", with("model_protocol", 1), Verdict::kUpdate},
      {"roles not looked at under a foreign protocol", foreign_protocol_and_bad_roles, Verdict::kUpdate},

      {"image role missing", without("image_model"), Verdict::kInvalid},
      {"chat role null", with("chat_model", nullptr), Verdict::kInvalid},
      {"document role a number", with("document_index_model", 5), Verdict::kInvalid},
      {"a real model name", with("chat_model", "gpt-4o"), Verdict::kInvalid},
      {"a role name with a trailing space", with("image_model", "tarvo-image "), Verdict::kInvalid},
      {"embedding role missing", without("embedding_model"), Verdict::kInvalid},
      {"63 embedding digits", with("embedding_model", "tarvo-embedding-" + kHex64.substr(1)), Verdict::kInvalid},
      {"65 embedding digits", with("embedding_model", "tarvo-embedding-" + kHex64 + "0"), Verdict::kInvalid},
      {"a digit that is not hex", with("embedding_model", "tarvo-embedding-g" + kHex64.substr(1)),
       Verdict::kInvalid},
      {"the prefix in another case", with("embedding_model", "Tarvo-embedding-" + kHex64), Verdict::kInvalid},
      {"80 characters under another prefix", with("embedding_model", "tarvo-embeddings" + kHex64),
       Verdict::kInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    const auto checked = check_managed_capabilities(c.config);
    switch (c.verdict) {
      case Verdict::kAccepted:
        EXPECT_TRUE(checked.has_value()) << checked.error();
        break;
      case Verdict::kUpdate:
        ASSERT_FALSE(checked.has_value());
        EXPECT_EQ(checked.error(), "The Tarvo service needs a compatible update. Please try again later.");
        break;
      case Verdict::kInvalid:
        ASSERT_FALSE(checked.has_value());
        EXPECT_EQ(checked.error(), "Invalid managed capability configuration");
        break;
    }
  }
}

TEST(ModelProtocol, EmbeddingModelIdIsTheSha256OfTheName) {
  const std::string id = managed_embedding_model_id("abc");
  EXPECT_EQ(id, "tarvo-embedding-ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_TRUE(check_managed_capabilities(with("embedding_model", id)).has_value());

  const std::string nul_id = managed_embedding_model_id(std::string_view("\0", 1));
  EXPECT_EQ(nul_id.size(), 80u);
  EXPECT_NE(nul_id, managed_embedding_model_id(""));
}

}  // namespace
}  // namespace tarvo::account
