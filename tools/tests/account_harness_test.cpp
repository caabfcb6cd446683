// The account commands end to end: the harness program signs in against the
// stand-in backend, keeps the session in a file credential store of the
// test's folder, restores it when started again, and signs out.

#include "account/session.hpp"
#include "common/text/base64.hpp"
#include "common/crypto/ed25519.hpp"
#include "common/crypto/pkcs8.hpp"
#include "platform/credentials/credentials.hpp"
#include "tests/support/fake_backend.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/harness_runner.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using tarvo::testing::FakeBackend;
using tarvo::testing::TempDir;

constexpr std::string_view kAccountEvent = "tarvo://account-state-changed";

// What a script's run showed of the account: the replies in order and the
// account-state events among them, each as "event" or "<command>: <reply or
// error>", so the order of events and replies is part of what is compared.
struct Transcript {
  std::vector<std::string> steps;
  // Indexes here do not line up with `steps`, because events add a step but no reply: after the
  // steps "account_status", "event", "account_login", the login's answer is replies[1] while its
  // step is steps[2].
  std::vector<nlohmann::json> replies;
};

// Builds the transcript from the harness's output lines in the order they were printed. A line
// that does not parse fails the test but is then skipped, so the rest of the run can still be
// compared.
Transcript account_transcript(const tarvo::testing::HarnessRun& run) {
  Transcript transcript;
  for (const auto& line : run.lines) {
    const auto parsed = nlohmann::json::parse(line, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << line;
    if (parsed.is_discarded()) continue;
    if (parsed.contains("event")) {
      // Events of other names are dropped, so unrelated ones cannot disturb the order that the
      // tests compare.
      if (parsed["event"] != kAccountEvent) continue;
      EXPECT_TRUE(parsed["target"].is_null()) << line;
      EXPECT_TRUE(parsed["payload"].is_null()) << line;
      transcript.steps.push_back("event");
    } else if (parsed.contains("reply")) {
      transcript.steps.push_back(parsed["cmd"].get<std::string>());
      transcript.replies.push_back(parsed["reply"]);
    } else {
      transcript.steps.push_back(parsed["cmd"].get<std::string>() + " failed");
      // A failure normally keeps just its error text. Without an "error" member the whole line is
      // kept, so a failed comparison shows what the harness printed.
      transcript.replies.push_back(parsed.contains("error") ? parsed["error"] : parsed);
    }
  }
  return transcript;
}

// Gives each test its own backend and home folder. Runs within one test share both, which is how a
// second process can find the session that the first one saved.
class AccountHarnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = FakeBackend::start();
    ASSERT_TRUE(started) << started.error();
    backend_ = std::move(*started);
    auto account = backend_->account();
    // Past 2^53: a JavaScript number would lose the last digits.
    account.credits["balance_microcredits"] = std::uint64_t{1} << 60;
    backend_->set_account(account);
  }

  // Each call is a separate harness process that is given the whole script. The status check asks
  // WIFEXITED first, because WEXITSTATUS has a meaning only for a process that exited normally and
  // not for one ended by a signal.
  tarvo::testing::HarnessRun run(const std::string& script) {
    auto ran = tarvo::testing::run_harness(home_, script,
                                           {"TARVO_HARNESS_CONNECT_TO=" + backend_->connect_to(),
                                            "TARVO_HARNESS_CA_FILE=" + backend_->ca_file().string(),
                                            "TARVO_HARNESS_CREDENTIALS=" + credentials_folder().string()});
    EXPECT_TRUE(WIFEXITED(ran.status) && WEXITSTATUS(ran.status) == 0) << ran.status;
    return ran;
  }

  std::filesystem::path credentials_folder() const { return home_ / "credentials"; }

  // The saved session's blob, as the harness left it.
  tl::expected<std::string, tarvo::platform::CredentialError> saved_blob() const {
    // The record's name joins the account code's prefix with the backend's base URL, so it has to
    // be built here from the same parts. A store is opened over the folder at each call and reads
    // what is there at that moment.
    const std::string target = std::string(tarvo::account::kCredentialTargetPrefix) + backend_->base_url();
    return tarvo::platform::make_file_credential_store(credentials_folder())->read(target);
  }

  bool session_is_live(const std::string& token) const {
    // Only the token decides the match; the key paired with it is not compared.
    for (const auto& [live, key] : backend_->live_sessions()) {
      if (live == token) return true;
    }
    return false;
  }

  TempDir home_;
  std::unique_ptr<FakeBackend> backend_;
};

// Follows one session through two processes: the first signs in and leaves a record, the checks
// between them open that record, and the second restores the session, refreshes it and signs out.
TEST_F(AccountHarnessTest, SignInIsKeptAcrossARestartUntilSignOut) {
  const auto first = account_transcript(run(
      R"({"cmd":"account_status"})"
      "\n"
      R"({"cmd":"account_login","args":{"email":"user@example.com","password":"correct horse battery"}})"
      "\n"));
  // The order is part of the check: the state event has to come before the login's own reply, and
  // the status check ahead of them must cause no event.
  EXPECT_EQ(first.steps, (std::vector<std::string>{"account_status", "event", "account_login"}));
  ASSERT_EQ(first.replies.size(), 2u);
  EXPECT_EQ(first.replies[0]["authenticated"], false);
  EXPECT_EQ(first.replies[1]["authenticated"], true);
  EXPECT_EQ(first.replies[1]["user"]["email"], "user@example.com");

  // The device key: its public half went to the backend, the whole pair is
  // in the saved record with the session token.
  const auto logins = backend_->requests("POST", "/auth/login");
  ASSERT_EQ(logins.size(), 1u);
  const std::string public_key = nlohmann::json::parse(logins[0].body)["request_public_key"];
  // A raw Ed25519 public key has 32 bytes, and padded base64 turns that into 11 groups of 4
  // characters, hence 44.
  EXPECT_EQ(public_key.size(), 44u);
  const auto blob = saved_blob();
  ASSERT_TRUE(blob) << blob.error().detail;
  const auto record = nlohmann::json::parse(*blob);
  EXPECT_EQ(record["version"], 1);
  const std::string token = record["token"];
  EXPECT_EQ(token.size(), 43u);
  EXPECT_TRUE(session_is_live(token));
  // The saved key is base64 around a PKCS#8 encoding, so it is unwrapped in two steps. Comparing
  // its public half with the one sent at login ties the record to that request, and the signature
  // then shows that the private half belongs to it.
  const auto der = tarvo::common::base64_decode(record["request_key"].get<std::string>());
  ASSERT_TRUE(der) << der.error();
  const auto pair = tarvo::common::decode_ed25519_pkcs8(*der);
  ASSERT_TRUE(pair) << pair.error();
  EXPECT_EQ(tarvo::common::base64_encode(pair->public_key()), public_key);
  const auto signature = pair->sign(std::string_view("proof of the pair"));
  ASSERT_TRUE(signature) << signature.error();
  EXPECT_TRUE(tarvo::common::ed25519_verify(pair->public_key(), std::string_view("proof of the pair"), *signature));

  // A new process restores the session, unverified until the backend has
  // confirmed the address: by the first status check, or by background work
  // of the program that got there first.
  auto second = account_transcript(run(R"({"cmd":"account_status"})"
                                       "\n"
                                       R"({"cmd":"account_refresh"})"
                                       "\n"
                                       R"({"cmd":"account_logout"})"
                                       "\n"
                                       R"({"cmd":"account_status"})"
                                       "\n"));
  // At most one event ahead of the first reply is forgiven. An event at any later place still has
  // to match the list exactly.
  if (!second.steps.empty() && second.steps.front() == "event") second.steps.erase(second.steps.begin());
  EXPECT_EQ(second.steps, (std::vector<std::string>{"account_status", "event", "account_refresh", "event",
                                                     "account_logout", "account_status"}));
  ASSERT_EQ(second.replies.size(), 4u);
  EXPECT_EQ(second.replies[0]["authenticated"], true);
  // This is 2^60, the balance set in SetUp, and it is expected as a string so that all 19 digits
  // survive a front end that reads numbers as doubles.
  EXPECT_EQ(second.replies[1]["balance"]["balance_microcredits"], "1152921504606846976");
  EXPECT_EQ(second.replies[1]["balance"]["available_microcredits"], "5000000");
  EXPECT_TRUE(second.replies[2].is_null());
  EXPECT_EQ(second.replies[3]["authenticated"], false);

  EXPECT_EQ(saved_blob().error().kind, tarvo::platform::CredentialErrorKind::NotFound);
  EXPECT_FALSE(session_is_live(token));
  // Still one login over both runs: the second process took its session from the store and did not
  // send the password again.
  EXPECT_EQ(backend_->count("POST", "/auth/login"), 1u);
}

// Runs six commands in one process that never gets a session, so each answer shows either a
// refusal or a command that works while signed out. Failures are compared by their full text,
// since that text is what the caller receives.
TEST_F(AccountHarnessTest, CommandsAnswerWithTheAccountsOwnTexts) {
  const auto transcript = account_transcript(run(
      R"({"cmd":"account_login","args":{"email":"user@example.com","password":"wrong"}})"
      "\n"
      R"({"cmd":"account_login","args":{"email":"user@example.com"}})"
      "\n"
      R"({"cmd":"account_resend_verification"})"
      "\n"
      R"({"cmd":"account_operations"})"
      "\n"
      R"({"cmd":"feedback_submit","args":{"body":["not","a","form"]}})"
      "\n"
      R"({"cmd":"account_forgot_password","args":{"email":"user@example.com","locale":null}})"
      "\n"));
  EXPECT_EQ(transcript.steps,
            (std::vector<std::string>{"account_login failed", "account_login failed",
                                      "account_resend_verification failed", "account_operations failed",
                                      "feedback_submit failed", "account_forgot_password"}));
  // One entry for each command in script order. The first five are error texts, and the last is
  // the reply object of the password request, which succeeds without a session.
  const std::vector<nlohmann::json> expected = {
      "The email address or password is not correct. Check both and try again.",
      "invalid args `password` for command `account_login`: command account_login missing required key password",
      "Sign in to your Tarvo account",
      "Sign in and verify your Tarvo email in Settings",
      "Invalid feedback form",
      {{"ok", true}},
  };
  EXPECT_EQ(transcript.replies, expected);
  // Two logins were scripted but only the one with the wrong password reached the backend; the one
  // without a password was refused before any request.
  EXPECT_EQ(backend_->count("POST", "/auth/login"), 1u);
  // A refused login must leave no record behind, or the next start would find a session to
  // restore.
  EXPECT_FALSE(saved_blob());
}

}  // namespace
