#include "desktop/commands/account/account_commands.hpp"

#include "account/account_request.hpp"
#include "account/account_status.hpp"
#include "account/feedback.hpp"
#include "account/journal/operations.hpp"
#include "account/journal/tests/journal_rows.hpp"
#include "account/journal/tests/journal_stand_in.hpp"
#include "account/session.hpp"
#include "account/sign_in.hpp"
#include "account/tests/held_session.hpp"
#include "account/tests/stand_in_fixture.hpp"
#include "common/json/json_writer.hpp"
#include "common/concurrency/poison_mutex.hpp"
#include "common/crypto/sha256.hpp"
#include "desktop/commands/dispatcher.hpp"
#include "desktop/state/app_state.hpp"
#include "desktop/tests/commands/dispatch_fixture.hpp"
#include "desktop/windows/events.hpp"
#include "file-watch/index_generation.hpp"
#include "platform/shell/shell_headless.hpp"
#include "search/semantic/embedding_config.hpp"
#include "search/semantic/embedding_store.hpp"
#include "search/semantic/semantic_index.hpp"
#include "store/migrate.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvo::desktop {
namespace {

using Reply = desktop::testing::Answer;
using desktop::testing::json_string;
using tarvo::testing::Answer;

Reply ok(std::string json) { return Reply{true, std::move(json)}; }
Reply error(std::string_view text) { return Reply{false, json_string(text)}; }

// The account commands as the dispatcher runs them, over a store and a
// headless shell of their own.
class CommandRig {
 public:
  CommandRig() : dispatcher_(fixture_.state(), fixture_.shell(), bodies()) {}

  Reply call(std::string name, nlohmann::json args = nlohmann::json::object()) {
    auto answer = fixture_.call(dispatcher_, std::move(name), std::move(args));
    EXPECT_TRUE(answer) << "no answer before the deadline";
    return answer.value_or(Reply{false, "<no answer>"});
  }

  // "tarvo://account-state-changed" events sent so far; each must have gone
  // to every window with a null payload.
  std::size_t account_events() const {
    std::size_t count = 0;
    for (const auto& event : fixture_.shell().recorded_events()) {
      if (event.event != kAccountStateChangedEvent) continue;
      EXPECT_FALSE(event.target.has_value());
      EXPECT_EQ(event.payload_text, "null");
      ++count;
    }
    return count;
  }

  AppState& state() { return fixture_.state(); }
  platform::HeadlessShell& shell() { return fixture_.shell(); }

 private:
  static CommandBodies bodies() {
    CommandBodies bodies;
    register_account_commands(bodies);
    return bodies;
  }

  // `fixture_` is only read through const members above; the shell's
  // recording is thread-safe.
  mutable desktop::testing::DispatchFixture fixture_;
  Dispatcher dispatcher_;
};

nlohmann::json parsed(const Reply& reply) { return nlohmann::json::parse(reply.json); }

class AccountCommandsTest : public account::StandInTest {
 protected:
  // The stand-in's account, changed by `change`.
  void change_account(const std::function<void(tarvo::testing::FakeAccount&)>& change) {
    auto account = backend().account();
    change(account);
    backend().set_account(std::move(account));
  }

  account::HeldSession hold(account::Verified verified) { return account::hold_session(backend(), verified); }

  std::string credential_target() { return account::credential_target_name(backend().base_url()).value(); }

  CommandRig rig_;
};

TEST_F(AccountCommandsTest, ArgumentErrorsStopACommandBeforeTheBackendIsAsked) {
  struct Case {
    const char* command;
    nlohmann::json args;
    std::string error;
  };
  const Case cases[] = {
      {"account_login", {{"email", "user@example.com"}, {"totpCode", "123456"}},
       "invalid args `password` for command `account_login`: command account_login missing required key password"},
      {"account_login", {{"email", "user@example.com"}, {"password", "pw"}, {"totpCode", 123456}},
       "invalid args `totpCode` for command `account_login`: invalid type: integer `123456`, expected a string"},
      {"account_register", {{"password", "pw"}},
       "invalid args `email` for command `account_register`: command account_register missing required key email"},
      {"account_forgot_password", {{"locale", "en"}},
       "invalid args `email` for command `account_forgot_password`: command account_forgot_password missing "
       "required key email"},
      {"account_forgot_password", {{"email", "user@example.com"}, {"locale", false}},
       "invalid args `locale` for command `account_forgot_password`: invalid type: boolean `false`, expected a "
       "string"},
      {"account_resend_verification", {{"locale", 7}},
       "invalid args `locale` for command `account_resend_verification`: invalid type: integer `7`, expected a "
       "string"},
      {"account_check_operation", nlohmann::json::object(),
       "invalid args `operationHash` for command `account_check_operation`: command account_check_operation "
       "missing required key operationHash"},
      {"account_resolve_operation", {{"operationHash", "abc"}, {"abandon", "yes"}},
       "invalid args `abandon` for command `account_resolve_operation`: invalid type: string \"yes\", expected a "
       "boolean"},
      {"feedback_submit", nlohmann::json::object(),
       "invalid args `body` for command `feedback_submit`: command feedback_submit missing required key body"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + (" " + c.args.dump()));
    EXPECT_EQ(rig_.call(c.command, c.args), error(c.error));
  }
  EXPECT_EQ(backend().total_count(), 0u);
  EXPECT_EQ(rig_.account_events(), 0u);
}

TEST_F(AccountCommandsTest, SignInSendsTheOneTimeCodeOnlyWhenGivenAndAlwaysNotifies) {
  struct Case {
    const char* name;
    std::optional<nlohmann::json> totp_code;  // absent: no key
    std::string account_code;                 // what the stand-in requires ("" for nothing)
    bool signed_in_before;
    std::string code_sent;
  };
  const Case cases[] = {
      {"no code", std::nullopt, "", false, ""},
      {"code null", nlohmann::json(nullptr), "", false, ""},
      {"code given", nlohmann::json("123456"), "123456", false, "123456"},
      {"already signed in", std::nullopt, "", true, ""},
  };
  std::size_t events = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(account::set_account_session(std::nullopt));
    if (c.signed_in_before) hold(account::Verified::kYes);
    change_account([&](auto& account) { account.code = c.account_code; });
    backend().clear_requests();
    nlohmann::json args = {{"email", "user@example.com"}, {"password", "correct horse battery"}};
    if (c.totp_code) args["totpCode"] = *c.totp_code;

    const Reply reply = rig_.call("account_login", args);

    ASSERT_TRUE(reply.ok) << reply.json;
    const nlohmann::json status = parsed(reply);
    EXPECT_EQ(status["authenticated"], true);
    EXPECT_EQ(status["user"]["email"], "user@example.com");
    EXPECT_EQ(status["balance"]["available_microcredits"], "5000000");
    EXPECT_EQ(rig_.account_events(), ++events);
    const auto logins = backend().requests("POST", "/auth/login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(logins[0].body)["code"], c.code_sent);
    EXPECT_TRUE(account::account_session_verified());
  }
}

TEST_F(AccountCommandsTest, FailedSignInNotifiesOnlyWhenTheVerifiedStateChanged) {
  struct Case {
    const char* name;
    bool verified_before;
    std::string password;
    std::optional<Answer> identity_answer;  // queued for the refresh after the sign-in
    std::optional<std::string> error;       // none: only check that it failed
    std::size_t events;
    bool verified_after;
  };
  const Case cases[] = {
      {"wrong password, signed out", false, "wrong", std::nullopt, std::string(account::kWrongEmailOrPassword), 0, false},
      {"wrong password, verified session kept", true, "wrong", std::nullopt, std::string(account::kWrongEmailOrPassword), 0,
       true},
      {"new session not confirmed by the backend", true, "correct horse battery", Answer{.status = 503}, std::nullopt,
       1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(account::set_account_session(std::nullopt));
    if (c.verified_before) hold(account::Verified::kYes);
    if (c.identity_answer) backend().queue_answer("GET", "/auth/me", *c.identity_answer);
    const std::size_t events_before = rig_.account_events();

    const Reply reply = rig_.call("account_login", {{"email", "user@example.com"}, {"password", c.password}});

    EXPECT_FALSE(reply.ok) << reply.json;
    if (c.error) {
      EXPECT_EQ(reply, error(*c.error));
    }
    EXPECT_EQ(rig_.account_events() - events_before, c.events);
    EXPECT_EQ(account::account_session_verified(), c.verified_after);
  }
}

TEST_F(AccountCommandsTest, StatusNotifiesOnlyWhenTheVerifiedStateChanged) {
  struct Case {
    const char* name;
    std::optional<account::Verified> session;
    std::optional<Answer> identity_answer;
    bool succeeds;
    std::size_t events;
    bool authenticated_after;
  };
  const Case cases[] = {
      {"signed out stays signed out", std::nullopt, std::nullopt, true, 0, false},
      {"verified now", account::Verified::kNo, std::nullopt, true, 1, true},
      {"verified before and after", account::Verified::kYes, std::nullopt, true, 0, true},
      {"session revoked", account::Verified::kYes, Answer{.status = 401, .body = R"({"error":"unauthorized"})"}, true,
       1, false},
      {"backend unavailable", account::Verified::kYes, Answer{.status = 503}, false, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(account::set_account_session(std::nullopt));
    if (c.session) hold(*c.session);
    if (c.identity_answer) backend().queue_answer("GET", "/auth/me", *c.identity_answer);
    backend().clear_requests();
    const std::size_t events_before = rig_.account_events();

    const Reply reply = rig_.call("account_status");

    EXPECT_EQ(reply.ok, c.succeeds) << reply.json;
    if (reply.ok) {
      EXPECT_EQ(parsed(reply)["authenticated"], c.authenticated_after);
    }
    EXPECT_EQ(rig_.account_events() - events_before, c.events);
    EXPECT_EQ(account::account_session_present(), c.authenticated_after);
    if (!c.session) {
      EXPECT_EQ(backend().total_count(), 0u);
    }
  }
}

TEST_F(AccountCommandsTest, RefreshNotifiesAfterEveryCompletedRefresh) {
  // Verified, with a balance past what a JavaScript number holds exactly.
  change_account([](auto& account) { account.credits["balance_microcredits"] = std::uint64_t{1} << 60; });
  hold(account::Verified::kYes);

  const Reply refreshed = rig_.call("account_refresh");
  ASSERT_TRUE(refreshed.ok) << refreshed.json;
  EXPECT_EQ(parsed(refreshed)["balance"]["balance_microcredits"], "1152921504606846976");
  EXPECT_EQ(rig_.account_events(), 1u);

  backend().queue_answer("GET", "/auth/me", Answer{.status = 503});
  const Reply failed = rig_.call("account_refresh");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(rig_.account_events(), 2u);

  ASSERT_TRUE(account::set_account_session(std::nullopt));
  EXPECT_TRUE(rig_.call("account_refresh").ok);
  EXPECT_EQ(rig_.account_events(), 3u);
}

// Only a verified account's questions search the vectors, so the status that
// leaves the account verified starts their read in the background, once,
// with the model the account's configuration names: the first question then
// reads nothing.
TEST_F(AccountCommandsTest, AVerifiedStatusReadsTheVectorsBeforeTheFirstQuestion) {
  {
    auto guard = rig_.state().store.lock();
    ASSERT_TRUE(guard);
    ASSERT_TRUE(store::migrate_store(**guard));
    ASSERT_TRUE((*guard)->connection.execute_batch(
        "INSERT INTO workspaces(id,name,created_at) VALUES(1,'W',1);"
        "INSERT INTO roots(id,workspace_id,path,added_at) VALUES(1,1,'/docs',1);"
        "INSERT INTO files(id,root_id,path,indexed_at) VALUES(7,1,'/docs/report.txt',1);"
        "INSERT INTO file_doc_metadata(file_id,model,body_hash,doc_type,description,topic_cluster,language,"
        "is_in_project,keywords_json,raw_json,created_at) "
        "VALUES(7,'m','h','report','the report','t','en',0,'[]','{}',0)"));
  }
  const std::uint64_t reads = search::semantic_index_whole_reads();
  ASSERT_TRUE(rig_.call("account_status").ok);
  rig_.state().semantic_index_load.wait();
  EXPECT_EQ(search::semantic_index_whole_reads(), reads) << "nobody is signed in";

  hold(account::Verified::kNo);
  ASSERT_TRUE(rig_.call("account_status").ok);
  rig_.state().semantic_index_load.wait();
  EXPECT_EQ(search::semantic_index_whole_reads(), reads + 1);
  ASSERT_TRUE(rig_.call("account_status").ok);
  rig_.state().semantic_index_load.wait();
  EXPECT_EQ(search::semantic_index_whole_reads(), reads + 1) << "read a second time";

  // The file embedded after the read, with the model the account named.
  const auto choice = search::embedding_model_choice();
  ASSERT_TRUE(choice);
  const std::vector<float> vector(choice->dimensions, 0.25F);
  auto guard = rig_.state().store.lock();
  ASSERT_TRUE(guard);
  auto& connection = (*guard)->connection;
  ASSERT_TRUE(search::insert_file_embedding(connection, 7, choice->model, choice->dimensions,
                                            common::sha256_hex("the report"), vector));
  auto hits = search::semantic_file_search(connection, choice->model, choice->dimensions, vector, 5, {}, std::nullopt);
  ASSERT_TRUE(hits) << hits.error().message();
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ(hits->front().path, "/docs/report.txt");
  EXPECT_EQ(search::semantic_index_whole_reads(), reads + 1) << "the first question read the vectors again";
}

TEST_F(AccountCommandsTest, LogoutForgetsTheSessionAndNotifiesOnlyWhenItSucceeded) {
  ASSERT_TRUE(
      rig_.call("account_login", {{"email", "user@example.com"}, {"password", "correct horse battery"}}).ok);
  const auto saved = credentials_->read(credential_target());
  ASSERT_TRUE(saved);
  const auto session = account::parse_saved_session_record(*saved);
  ASSERT_TRUE(session);
  const auto is_live = [&] {
    for (const auto& [token, key] : backend().live_sessions()) {
      if (token == session->token) return true;
    }
    return false;
  };
  const std::size_t events_after_login = rig_.account_events();

  backend().queue_answer("POST", "/auth/logout", Answer{.status = 503});
  EXPECT_FALSE(rig_.call("account_logout").ok);
  EXPECT_EQ(rig_.account_events(), events_after_login);
  EXPECT_TRUE(account::account_session_present());
  EXPECT_TRUE(credentials_->read(credential_target()));
  EXPECT_TRUE(is_live());

  // A window that cannot be told does not make the sign-out fail.
  rig_.shell().set_failure(platform::HeadlessShell::Operation::emit, "no window listens");
  EXPECT_EQ(rig_.call("account_logout"), ok("null"));
  rig_.shell().set_failure(platform::HeadlessShell::Operation::emit, std::nullopt);
  EXPECT_FALSE(account::account_session_present());
  EXPECT_EQ(credentials_->read(credential_target()).error().kind, platform::CredentialErrorKind::NotFound);
  EXPECT_FALSE(is_live());

  EXPECT_EQ(rig_.call("account_logout"), ok("null"));
  EXPECT_EQ(rig_.account_events(), events_after_login + 1);
}

TEST_F(AccountCommandsTest, BodiesThatCannotBeJoinedFailWithTheJoinText) {
  using Flow = CommandResult (*)(platform::Shell&, BlockingBody);
  struct Case {
    const char* name;
    Flow flow;
    bool body_signs_in_first;  // the body changes the verified state before it fails
    std::size_t events;
  };
  const Case cases[] = {
      {"login", run_account_login, false, 0},
      {"login that changed the state", run_account_login, true, 1},
      {"status", run_account_status, false, 0},
      {"status that changed the state", run_account_status, true, 1},
      {"refresh", run_account_refresh, false, 1},
      {"logout", run_account_logout, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(account::set_account_session(std::nullopt));
    const std::size_t events_before = rig_.account_events();
    const bool signs_in = c.body_signs_in_first;

    const CommandResult result = c.flow(rig_.shell(), [signs_in]() -> CommandResult {
      if (signs_in) (void)account::set_account_session(account::AccountSession{account::unique_token(), nullptr, true});
      throw std::runtime_error("the body broke");
    });

    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("task join: ")) << result.error();
    EXPECT_EQ(rig_.account_events() - events_before, c.events);
  }
}

TEST_F(AccountCommandsTest, MailRequestsReturnTheBackendsAnswerUnchanged) {
  struct Case {
    const char* name;
    std::string backend_body;
    std::optional<nlohmann::json> locale;  // absent: no key
    std::string reply;
    std::string language;
  };
  const Case cases[] = {
      {"an array, no locale", R"([1,"two",{"three":3}])", std::nullopt, R"([1,"two",{"three":3}])", "en"},
      {"an empty answer, locale null", "", nlohmann::json(nullptr), "null", "en"},
      {"a string, Chinese locale", R"("sent")", nlohmann::json("zh-TW"), R"("sent")", "zh-CN"},
  };
  hold(account::Verified::kNo);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* command : {"account_forgot_password", "account_resend_verification"}) {
      SCOPED_TRACE(command);
      const bool forgot = std::string_view(command) == "account_forgot_password";
      const char* route = forgot ? "/auth/forgot-password" : "/auth/resend-verification";
      backend().clear_requests();
      backend().queue_answer("POST", route, Answer{.body = c.backend_body});
      nlohmann::json args = nlohmann::json::object();
      if (forgot) args["email"] = "user@example.com";
      if (c.locale) args["locale"] = *c.locale;

      EXPECT_EQ(rig_.call(command, args), ok(c.reply));

      const auto sent = backend().requests("POST", route);
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].header("accept-language"), c.language);
      if (forgot) {
        EXPECT_EQ(nlohmann::json::parse(sent[0].body), nlohmann::json({{"email", "user@example.com"}}));
      }
    }
  }
  EXPECT_EQ(rig_.account_events(), 0u);
}

TEST_F(AccountCommandsTest, ResendingVerificationNeedsASession) {
  EXPECT_EQ(rig_.call("account_resend_verification", {{"locale", "en"}}), error(account::kSignInToAccount));
  EXPECT_EQ(backend().total_count(), 0u);
}

TEST_F(AccountCommandsTest, RegisteringAnswersTheSignedOutStatusWithoutNotifying) {
  struct Case {
    std::optional<nlohmann::json> locale;
    std::string language;
  };
  const Case cases[] = {{std::nullopt, "en"}, {nlohmann::json(nullptr), "en"}, {nlohmann::json("zh"), "zh-CN"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale ? c.locale->dump() : "absent");
    backend().clear_requests();
    nlohmann::json args = {{"email", "new@example.com"}, {"password", "pw"}};
    if (c.locale) args["locale"] = *c.locale;

    const Reply reply = rig_.call("account_register", args);

    ASSERT_TRUE(reply.ok) << reply.json;
    EXPECT_EQ(parsed(reply),
              nlohmann::json({{"authenticated", false},
                              {"backend_url", backend().base_url()},
                              {"balance", nullptr},
                              {"configured", true},
                              {"message", account::kRegistrationMessage},
                              {"user", nullptr}}));
    const auto sent = backend().requests("POST", "/auth/register");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("accept-language"), c.language);
  }
  EXPECT_EQ(rig_.account_events(), 0u);
}

TEST_F(AccountCommandsTest, FeedbackNeedsAnObjectAndASession) {
  for (const nlohmann::json& body : {nlohmann::json::array({1}), nlohmann::json("text"), nlohmann::json(nullptr),
                                     nlohmann::json(3)}) {
    SCOPED_TRACE(body.dump());
    EXPECT_EQ(rig_.call("feedback_submit", {{"body", body}}), error(account::kInvalidFeedbackForm));
  }
  EXPECT_EQ(rig_.call("feedback_submit", {{"body", {{"text", "hi"}}}}), error(account::kSignInToSendFeedback));
  EXPECT_EQ(rig_.call("feedback_list"), error(account::kSignInToSeeFeedback));
  EXPECT_EQ(backend().total_count(), 0u);

  // Neither needs a verified address.
  hold(account::Verified::kNo);
  EXPECT_EQ(rig_.call("feedback_submit", {{"body", {{"text", "hi"}, {"app_version", "9.9"}}}}), ok(R"({"ok":true})"));
  const Reply listed = rig_.call("feedback_list");
  ASSERT_TRUE(listed.ok) << listed.json;
  EXPECT_EQ(parsed(listed), nlohmann::json({{"items", {{{"app_version", "0.1.0"}, {"text", "hi"}}}}}));
}

// ---- paid background operations

class OperationCommandsTest : public account::JournalStandInTest {
 protected:
  // Inserts `row` and sets the journal's idle clock `idle_seconds` after its
  // last change.
  void insert_idle(const account::journal_testing::Row& row, std::int64_t idle_seconds = 600) {
    account::journal_testing::insert_row(journal_path_, row);
    const std::int64_t updated_at =
        std::stoll(account::journal_testing::column_of(journal_path_, row.operation_hash, "updated_at").value());
    account::set_journal_clock_for_tests([at = updated_at + idle_seconds] { return at; });
  }

  std::optional<std::string> row_state(const account::journal_testing::Row& row) {
    return account::journal_testing::column_of(journal_path_, row.operation_hash, "state");
  }

  // Three messages whose learning jobs wait_for_recovery() sets up.
  static void seed_messages(CommandRig& rig) {
    auto guard = rig.state().store.lock();
    ASSERT_TRUE(guard);
    ASSERT_TRUE(store::migrate_store(**guard));
    ASSERT_TRUE((*guard)->connection.execute_batch(
        "INSERT INTO conversations(id,title,created_at,updated_at) VALUES(1,'c',1,1);"
        "INSERT INTO messages(id,conversation_id,role,content,created_at) VALUES"
        " (1,1,'user','a',1),(2,1,'user','b',1),(3,1,'user','c',1);"));
  }

  // Two jobs waiting for recovery and one that failed for good.
  static void wait_for_recovery(CommandRig& rig) {
    auto guard = rig.state().store.lock();
    ASSERT_TRUE(guard);
    ASSERT_TRUE((*guard)->connection.execute_batch(
        "DELETE FROM memory_learning_jobs;"
        "INSERT INTO memory_learning_jobs(message_id,status,attempts,updated_at,next_attempt_at) VALUES"
        " (1,'requires_recovery',3,1,99),(2,'requires_recovery',1,1,99),(3,'failed',5,1,99);"));
  }

  // "status/attempts/next_attempt_at" of every job, by message id.
  static std::string learning_jobs(CommandRig& rig) {
    auto guard = rig.state().store.lock();
    if (!guard) return "<poisoned>";
    auto statement = (*guard)->connection.prepare(
        "SELECT status||'/'||attempts||'/'||next_attempt_at FROM memory_learning_jobs ORDER BY message_id");
    if (!statement) return statement.error().message();
    std::string jobs;
    while (true) {
      auto row = statement->step();
      if (!row || !*row) break;
      jobs += statement->column_text(0).value_or("?") + " ";
    }
    return jobs;
  }

  static constexpr const char* kWaiting = "requires_recovery/3/99 requires_recovery/1/99 failed/5/99 ";
  static constexpr const char* kRequeued = "pending/0/0 pending/0/0 failed/5/99 ";

  CommandRig rig_;
};

const Answer kSettled{.body = R"({"status":"settled"})"};
const Answer kReleased{.body = R"({"status":"released"})"};

TEST_F(OperationCommandsTest, TheListHoldsTheAccountsOperationsNewestFirstWithEveryField) {
  EXPECT_EQ(rig_.call("account_operations"), ok("[]"));

  auto older = direct_row(1, account::kJournalScopeMemoryLearning);
  older.request_id = "req_older";
  // Marked active by a process that left no trace of itself: not held.
  auto abandoned = direct_row(2);
  abandoned.active = 1;
  abandoned.owner_pid = 0;
  auto newer = direct_row(3);
  newer.state = "response_received";
  newer.active = 1;
  newer.owner_pid = 1;  // held by a process that is running
  {
    auto connection = account::open_request_journal(journal_path_);
    ASSERT_TRUE(connection) << connection.error();
    std::int64_t created_at = 1000;
    for (const auto* row : {&older, &abandoned, &newer}) {
      account::journal_testing::insert_row(*connection, *row);
      ASSERT_TRUE(connection->execute("UPDATE automatic_requests SET created_at=?1,updated_at=?2 "
                                      "WHERE operation_hash=?3",
                                      created_at, created_at + 100, row->operation_hash));
      created_at += 1000;
    }
  }
  account::journal_testing::FixedJournalClock clock(5000);

  EXPECT_EQ(rig_.call("account_operations"),
            ok(R"([{"operation_hash":")" + newer.operation_hash +
               R"(","scope":"embeddings","request_key":"tv-1-2-3","state":"response_received","request_id":null,)"
               R"("created_at":3000,"updated_at":3100,"active":true,"eligible":false},)"
               R"({"operation_hash":")" +
               abandoned.operation_hash +
               R"(","scope":"embeddings","request_key":"tv-1-2-2","state":"pending","request_id":null,)"
               R"("created_at":2000,"updated_at":2100,"active":false,"eligible":true},)"
               R"({"operation_hash":")" +
               older.operation_hash +
               R"(","scope":"memory_learning","request_key":"tv-1-2-1","state":"pending","request_id":"req_older",)"
               R"("created_at":1000,"updated_at":1100,"active":false,"eligible":true}])"));
}

TEST_F(OperationCommandsTest, CheckingAnOperationPassesTheBackendsAnswerOn) {
  const auto row = direct_row(1);
  insert_idle(row);
  answer_by_key(row.request_key, kReleased);

  EXPECT_EQ(rig_.call("account_check_operation", {{"operationHash", row.operation_hash}}),
            ok(R"({"active":false,"can_release":true,"eligible":true,"local_state":"pending","operation_hash":")" +
               row.operation_hash +
               R"(","requires_abandon_confirmation":false,"server":{"status":"released"},)"
               R"("server_status":"released"})"));
  EXPECT_EQ(row_state(row), "pending");
}

TEST_F(OperationCommandsTest, OperationsNeedAVerifiedSession) {
  const auto row = direct_row(1);
  insert_idle(row);
  ASSERT_TRUE(account::set_account_session(account::AccountSession{session_.token, session_.key, false}));
  backend().clear_requests();

  const std::pair<const char*, nlohmann::json> calls[] = {
      {"account_operations", nlohmann::json::object()},
      {"account_check_operation", {{"operationHash", row.operation_hash}}},
      {"account_resolve_operation", {{"operationHash", row.operation_hash}, {"abandon", true}}},
  };
  for (const auto& [command, args] : calls) {
    SCOPED_TRACE(command);
    EXPECT_EQ(rig_.call(command, args), error(account::kSignInAndVerify));
  }
  EXPECT_EQ(row_state(row), "pending");
  EXPECT_TRUE(keys_looked_up().empty());
}

TEST_F(OperationCommandsTest, ResolvingReleasesTheFenceAndRequeuesOnlyMemoryLearning) {
  struct Case {
    const char* name;
    std::string scope;
    Answer backend_says;
    bool abandon;
    std::optional<std::string_view> error;
    bool requeued;
  };
  const Case cases[] = {
      {"settled, not confirmed", "memory_learning", kSettled, false, account::kAbandonNeedsConfirmation, false},
      {"memory learning released", "memory_learning", kReleased, false, std::nullopt, true},
      {"settled memory learning, confirmed", "memory_learning", kSettled, true, std::nullopt, true},
      {"scope that only starts with memory_learning", "memory_learning_v2", kReleased, false, std::nullopt, false},
      {"scope in another case", "Memory_Learning", kReleased, false, std::nullopt, false},
      {"embeddings", "embeddings", kReleased, false, std::nullopt, false},
  };
  seed_messages(rig_);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto row = direct_row(++n, c.scope);
    insert_idle(row);
    answer_by_key(row.request_key, c.backend_says);
    wait_for_recovery(rig_);
    ASSERT_EQ(learning_jobs(rig_), kWaiting);
    const std::uint64_t generation = file_watch::current_index_generation();

    const Reply reply = rig_.call("account_resolve_operation", {{"operationHash", row.operation_hash},
                                                                 {"abandon", c.abandon}});

    if (c.error) {
      EXPECT_EQ(reply, error(*c.error));
      EXPECT_EQ(row_state(row), "pending");
      EXPECT_EQ(file_watch::current_index_generation(), generation);
    } else {
      EXPECT_EQ(reply, ok("null"));
      EXPECT_EQ(row_state(row), "<no row>");
      EXPECT_EQ(file_watch::current_index_generation(), generation + 1);
    }
    EXPECT_EQ(learning_jobs(rig_), c.requeued ? kRequeued : kWaiting);
  }
}

TEST_F(OperationCommandsTest, AFailedRequeueIsReportedAndLeavesTheGenerationAlone) {
  struct Case {
    const char* name;
    std::function<void(CommandRig&)> break_store;
    std::string error;
  };
  const Case cases[] = {
      {"no learning jobs table",
       [](CommandRig& rig) {
         auto guard = rig.state().store.lock();
         ASSERT_TRUE(guard);
         ASSERT_TRUE((*guard)->connection.execute("DROP TABLE memory_learning_jobs"));
       },
       "storage error: no such table: memory_learning_jobs"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandRig rig;
    seed_messages(rig);
    wait_for_recovery(rig);
    c.break_store(rig);
    const auto row = direct_row(++n, account::kJournalScopeMemoryLearning);
    insert_idle(row);
    answer_by_key(row.request_key, kReleased);
    const std::uint64_t generation = file_watch::current_index_generation();

    EXPECT_EQ(rig.call("account_resolve_operation", {{"operationHash", row.operation_hash}, {"abandon", false}}),
              error(c.error));
    EXPECT_EQ(row_state(row), "<no row>");
    EXPECT_EQ(file_watch::current_index_generation(), generation);
  }
}

}  // namespace
}  // namespace tarvo::desktop
