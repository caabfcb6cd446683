// The generate_image executor against the stand-in backend: which model and
// base URL the request gets, the account road without a connection, and how
// indexing and auditing of the saved image are reported.

#include "assistant/chat/executors/generate_image_executor.hpp"

#include "account/journal/tests/journal_stand_in.hpp"
#include "assistant/model/image_model.hpp"
#include "common/config_env.hpp"
#include "common/text/base64.hpp"
#include "documents/tests/images/image_fixtures.hpp"
#include "store/migrate.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Leaves out the /v1 that the sent target carries. The same short path is used to queue answers
// and to look up requests.
constexpr std::string_view kGenerations = "/images/generations";

class GenerateImageExecutor : public account::JournalStandInTest {
 protected:
  void SetUp() override {
    JournalStandInTest::SetUp();
    fs::create_directory(temp_ / "root");
    // The folder must exist before it is resolved. Resolving links here lets a saved path be
    // compared with the root by its prefix.
    root_ = fs::canonical(temp_ / "root");
    auto opened = store::open_store_at(":memory:");
    ASSERT_TRUE(opened) << opened.error().message();
    ASSERT_TRUE(store::migrate_store(*opened));
    store_.emplace(std::move(*opened));
    ASSERT_TRUE(connection().execute("INSERT INTO workspaces(id, name, created_at) VALUES (1, 'w', 0)"));
    ASSERT_TRUE(connection().execute("INSERT INTO roots(workspace_id, path, added_at) VALUES (1, ?1, 0)",
                                     root_.string()));
    // Drops whatever was requested during set-up, so tests count their own requests alone.
    backend().clear_requests();
  }
  store::Connection& connection() { return store_->connection; }
  // Queues one answer holding one image in base64. The tests call it before each generation that
  // is meant to succeed.
  void answer_with_image() {
    const json body = {{"created", 1}, {"data", {{{"b64_json", common::base64_encode(png_)}}}}};
    backend().queue_answer("POST", std::string(kGenerations),
                           {.headers = {{"x-request-id", "req_image"}}, .body = body.dump()});
  }
  // Calls the executor with an explicit token and base URL, so the tests can vary the URL without
  // touching the account.
  tl::expected<json, std::string> generate(std::string base_url) {
    const ChatCancellation turn;
    return generate_image_for_session(connection(), {{"prompt", "a kite"}}, std::string_view("chat"), turn,
                                      BackendConnection{session_.token, std::move(base_url)});
  }
  std::vector<json> audit_rows() {
    std::vector<json> rows;
    auto statement = connection().prepare("SELECT detail_json FROM audit_log WHERE kind = 'file_mutation'");
    while (statement && statement->step().value_or(false)) rows.push_back(json::parse(*statement->column_text(0)));
    return rows;
  }

  fs::path root_;
  std::optional<store::Store> store_;
  const std::string png_ = documents::testing::write_solid_png(16, 8, 0x336699FF);
};

TEST_F(GenerateImageExecutor, ModelAndBaseUrlOfTheRequest) {
  struct Case {
    std::optional<std::string> variable;
    std::string model;
  };
  // An unset or blank variable selects the default model. Any other value is sent as it stands, so
  // " m " keeps its spaces.
  const Case cases[] = {{std::nullopt, "rvz-image-2.5-flare"}, {"   ", "rvz-image-2.5-flare"}, {" m ", " m "}};
  for (const Case& c : cases) {
    if (c.variable) {
      common::ConfigEnv::instance().set("TARVO_IMAGE_MODEL", *c.variable);
    } else {
      // The settings object is shared by the whole process, so a value set elsewhere would
      // otherwise still apply.
      common::ConfigEnv::instance().remove("TARVO_IMAGE_MODEL");
    }
    // Keeps the request of the previous case out of the count of one below.
    backend().clear_requests();
    answer_with_image();
    // Two trailing slashes are added on purpose: the target must still come out with a single
    // slash before "images".
    const auto result = generate(backend().base_url() + "//");
    ASSERT_TRUE(result) << result.error();
    const auto sent = backend().requests("POST", std::string(kGenerations));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, "/v1/images/generations");
    EXPECT_EQ(json::parse(sent[0].body)["model"], c.model);
  }
  // Keeps " m " from leaking into later tests in the same process.
  common::ConfigEnv::instance().remove("TARVO_IMAGE_MODEL");
}

TEST_F(GenerateImageExecutor, SavedImagesAreIndexedAndAuditedOnce) {
  answer_with_image();
  const auto result = generate(backend().base_url());
  ASSERT_TRUE(result) << result.error();
  const std::string path = (*result)["path"].get<std::string>();
  EXPECT_TRUE(path.starts_with(root_.string())) << path;
  EXPECT_EQ((*result)["indexed"], true);
  EXPECT_FALSE(result->contains("audit_warning"));
  EXPECT_EQ(audit_rows(),
            std::vector<json>({{{"operation", "generate_image"}, {"path", path}, {"source", "assistant_chat"}}}));

  // A temporary trigger makes inserts into the audit table abort on this connection, while the
  // rest of the store goes on working.
  ASSERT_TRUE(connection().execute(
      "CREATE TEMP TRIGGER refuse_audit BEFORE INSERT ON audit_log BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  answer_with_image();
  const auto unaudited = generate(backend().base_url());
  ASSERT_TRUE(unaudited) << unaudited.error();
  // A failed audit turns into a warning in a successful result, because the image is already saved
  // and should not be reported as lost.
  EXPECT_EQ((*unaudited)["audit_warning"], kImageAuditWarning);
  EXPECT_TRUE(fs::exists((*unaudited)["path"].get<std::string>()));
  // The one row is from the first call; the second added none.
  EXPECT_EQ(audit_rows().size(), 1u);
}

TEST_F(GenerateImageExecutor, FailuresEndTheCallWithoutAnAuditRow) {
  const ChatCancellation turn;
  const auto invalid = generate_image_for_session(connection(), {{"prompt", 3}}, std::nullopt, turn,
                                                  BackendConnection{session_.token, backend().base_url()});
  ASSERT_FALSE(invalid);
  // Signing out has to come before the expected error is fetched, since that error depends on the
  // account state.
  ASSERT_TRUE(account::set_account_session(std::nullopt));
  const auto expected = image_model_for_account();
  ASSERT_FALSE(expected);
  // This entry point takes no connection, so it must find the account itself and report the same
  // error as the model lookup.
  const auto signed_out = run_generate_image_tool(std::nullopt, connection(), {{"prompt", "a kite"}});
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error(), expected.error());
  // Both failures happen before the backend is contacted, for the bad prompt as well as for the
  // missing account.
  EXPECT_EQ(backend().count("POST", std::string(kGenerations)), 0u);
  EXPECT_TRUE(audit_rows().empty());
}

}  // namespace
}  // namespace tarvo::assistant
