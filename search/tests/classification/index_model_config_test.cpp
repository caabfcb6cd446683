// The classifier's model configuration (the account it needs and the model
// the administrator published) and the source identity of a document.

#include "search/classification/index_model_config.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "account/tests/held_session.hpp"
#include "account/tests/stand_in_fixture.hpp"
#include "common/config_env.hpp"
#include "common/crypto/sha256.hpp"
#include "tests/support/temp_dir.hpp"

namespace tarvo::search {
namespace {

class DocMetaModelConfigTest : public account::StandInTest {
 protected:
  // Changes one entry in a copy of the account and puts the copy back, so the account's other
  // settings stay as they were.
  void publish_document_model(const std::string& model) {
    auto account = backend().account();
    account.client_config["document_index_model"] = model;
    backend().set_account(account);
  }
};

TEST_F(DocMetaModelConfigTest, TheVerifiedAccountsPublishedModelIsUsed) {
  struct Case {
    const char* name;
    std::optional<account::Verified> session;
    std::string published_model;  // empty switches classification off
    std::string error;            // empty: succeeds with the published model
  };
  // The first case lacks both a session and a model and must report the sign-in error, which fixes
  // the order of the checks: the account comes before the model. The third has a verified account,
  // so the missing model is what remains to report.
  const Case cases[] = {
      {"signed out, no model either", std::nullopt, "", std::string(account::kSignInAndVerify)},
      {"not verified", account::Verified::kNo, "tarvo-document-index", std::string(account::kSignInAndVerify)},
      {"switched off", account::Verified::kYes, "", std::string(kDocMetaModelNotConfigured)},
      {"the managed document model", account::Verified::kYes, "tarvo-document-index", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Ends the session of the case before, so the signed-out case is truly signed out. The model
    // is published before the new session begins because the account's configuration is fetched
    // once per session.
    ASSERT_TRUE(account::set_account_session(std::nullopt));
    publish_document_model(c.published_model);
    std::string token;
    if (c.session) token = account::hold_session(backend(), *c.session).token;

    auto config = doc_meta_model_config();
    if (!c.error.empty()) {
      ASSERT_FALSE(config);
      EXPECT_EQ(config.error(), c.error);
      continue;
    }
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->model, c.published_model);
    EXPECT_EQ(config->session_token, token);
    EXPECT_EQ(config->base_url, backend().base_url());
    ASSERT_TRUE(config->http_client);
    EXPECT_EQ(config->http_client->timeout, std::chrono::seconds(900));
  }
}

// The account's configuration is fetched once per session; afterwards the
// variable is read as it stands, and a name is taken untrimmed.
TEST_F(DocMetaModelConfigTest, TheVariableIsReadAtEveryCall) {
  account::hold_session(backend(), account::Verified::kYes);
  // This first call uses up the session's one fetch. Without it the fetch could come during the
  // loop and replace the value a case has just set.
  ASSERT_TRUE(doc_meta_model_config());
  struct Case {
    std::optional<std::string> value;
    std::string model;  // empty: not configured
  };
  // With the variable unset a built-in model name is used, while an empty or blank value means not
  // configured. The disabling word counts only when it matches exactly: with a space after it, it
  // is taken as a model name, space included.
  const Case cases[] = {
      {std::nullopt, "rvz-6-luna"},
      {"__tarvo_disabled__", ""},
      {"__tarvo_disabled__ ", "__tarvo_disabled__ "},
      {"", ""},
      {"   ", ""},
      {" doc model ", " doc model "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    if (c.value) {
      common::ConfigEnv::instance().set("TARVO_DOC_META_MODEL", *c.value);
    } else {
      // The variable lives in a shared instance and outlasts a case, so the unset case has to
      // remove it rather than leave it alone.
      common::ConfigEnv::instance().remove("TARVO_DOC_META_MODEL");
    }
    auto config = doc_meta_model_config();
    if (c.model.empty()) {
      ASSERT_FALSE(config);
      EXPECT_EQ(config.error(), kDocMetaModelNotConfigured);
    } else {
      ASSERT_TRUE(config) << config.error();
      EXPECT_EQ(config->model, c.model);
    }
  }
}

// Sets up one file whose name, size and modification time are known exactly, so a test can write
// out the text that is hashed. The name holds quotes and a non-ASCII letter to bring in JSON
// escaping.
class DocumentSourceHashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.path().string();
    path_ = root_ + "/caf\xC3\xA9 \"q\".txt";
    std::ofstream(path_) << "hello";
    // 2023-11-14T22:13:20.123456789Z
    const std::chrono::sys_time<std::chrono::nanoseconds> modified{std::chrono::nanoseconds(1'700'000'000'123'456'789)};
    // Set after the stream above has closed at the end of its statement, since writing would move
    // the time again.
    std::filesystem::last_write_time(path_, std::chrono::file_clock::from_sys(modified));
  }

  // Keeps the stored fingerprint, size and time fixed. Between two calls the result can differ
  // through the body, the path or the state of the file on disk.
  std::string hash_of(std::string_view body, const std::string& path) {
    return document_source_hash(body, path, root_, "fp-1", 5, 1'700'000'000);
  }

  tarvo::testing::TempDir temp_;
  std::string root_;
  std::string path_;
};

TEST_F(DocumentSourceHashTest, HashesTheStoredAndTheCurrentStateOfTheFile) {
  const std::string body_hash = common::sha256_hex(std::string_view("body"));
  const std::string escaped_path = root_ + R"(/café \"q\".txt)";
  // The hashed text is a JSON array: a leading 3, the path, the root, the stored fingerprint, size
  // and seconds, then the size and nanoseconds found on disk, and last the hash of the body. The
  // body given here is "body" while the file holds "hello", so the 5 on disk comes from the file
  // and not from the body.
  EXPECT_EQ(hash_of("body", path_),
            common::sha256_hex(fmt::format(R"([3,"{}","{}","fp-1",5,1700000000,[5,1700000000123456789],"{}"])",
                                           escaped_path, root_, body_hash)));

  // Links are followed to what they name.
  const std::string link = root_ + "/link.txt";
  std::filesystem::create_symlink(path_, link);
  // The path is hashed as given, with the link's own name, but the size and time are those of the
  // target.
  EXPECT_EQ(hash_of("body", link),
            common::sha256_hex(fmt::format(R"([3,"{}","{}","fp-1",5,1700000000,[5,1700000000123456789],"{}"])", link,
                                           root_, body_hash)));

  // Nothing stored and nothing on disk any more.
  std::filesystem::remove(path_);
  // With the file gone the pair for the disk becomes a single null, and the three absent stored
  // values are nulls too, so the array keeps its eight places.
  EXPECT_EQ(
      document_source_hash("body", path_, root_, std::nullopt, std::nullopt, std::nullopt),
      common::sha256_hex(fmt::format(R"([3,"{}","{}",null,null,null,null,"{}"])", escaped_path, root_, body_hash)));
}

TEST_F(DocumentSourceHashTest, EveryPartChangesTheHash) {
  const std::string other = root_ + "/other.txt";
  std::ofstream(other) << "hello";
  // A set drops equal hashes, so two variants that hashed alike would lower the count. It starts
  // with ten entries, among them an absent value for each stored part, which must differ from a
  // present one.
  std::set<std::string> hashes = {
      hash_of("body", path_),
      hash_of("body!", path_),
      hash_of("body", other),
      document_source_hash("body", path_, root_ + "/", "fp-1", 5, 1'700'000'000),
      document_source_hash("body", path_, root_, "fp-2", 5, 1'700'000'000),
      document_source_hash("body", path_, root_, std::nullopt, 5, 1'700'000'000),
      document_source_hash("body", path_, root_, "fp-1", 6, 1'700'000'000),
      document_source_hash("body", path_, root_, "fp-1", std::nullopt, 1'700'000'000),
      document_source_hash("body", path_, root_, "fp-1", 5, 1'700'000'001),
      document_source_hash("body", path_, root_, "fp-1", 5, std::nullopt),
  };
  // Grows the file from 5 to 6 bytes while the stored size passed in stays 5. This eleventh hash
  // can differ from the first only through what is read from disk.
  std::ofstream(path_, std::ios::app) << "!";
  hashes.insert(hash_of("body", path_));
  EXPECT_EQ(hashes.size(), 11u);
  for (const std::string& hash : hashes) EXPECT_EQ(hash.size(), 64u);
}

}  // namespace
}  // namespace tarvo::search
