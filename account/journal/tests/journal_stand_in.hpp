#pragma once

// Journal tests against the stand-in backend: a verified session the
// stand-in knows, the journal in the test's own data folder, and admissions
// made the way paid workers make them.

#include "account/journal/admission.hpp"
#include "account/journal/journal_store.hpp"
#include "account/journal/recovery_pass.hpp"
#include "account/journal/tests/journal_rows.hpp"
#include "account/signing.hpp"
#include "account/tests/held_session.hpp"
#include "account/tests/stand_in_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::account {

class JournalStandInTest : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    auto path = request_journal_path();
    ASSERT_TRUE(path) << path.error();
    journal_path_ = *path;
    session_ = hold_session(backend(), Verified::kYes);
    auto account = current_account_scope();
    ASSERT_TRUE(account) << account.error();
    account_scope_hash_ = account->account_scope_hash;
  }

  void TearDown() override {
    set_journal_clock_for_tests(std::nullopt);
    StandInTest::TearDown();
  }

  std::shared_ptr<JournalTicket> admit(std::string_view scope, std::string_view operation_key) {
    auto ticket = send_managed_request_journaled(scope, operation_key, session_.token);
    EXPECT_TRUE(ticket) << ticket.error();
    if (!ticket) return nullptr;
    return std::make_shared<JournalTicket>(std::move(*ticket));
  }

  // A paid request of this session, finished and signed, under `key`.
  HttpRequest signed_request(std::string_view route, std::string_view key) {
    auto request = build_managed_request(HttpRequest{
        .method = "POST",
        .url = backend().base_url() + std::string(route),
        .headers = {{"Content-Type", "application/json"},
                    {"Idempotency-Key", std::string(key)},
                    {"Authorization", "Bearer " + session_.token}},
        .body = R"({"model":"tarvo-image","prompt":"a lighthouse"})"});
    EXPECT_TRUE(request) << request.error();
    return request ? std::move(*request) : HttpRequest{};
  }

  // Moves the journal's idle clock `seconds` past now, as if the rows had
  // been left alone that long.
  void advance_journal_clock(std::int64_t seconds) {
    const std::int64_t now = journal_unix_now();
    set_journal_clock_for_tests([now, seconds] { return now + seconds; });
  }

  // A row of this account written directly, `n` naming it.
  journal_testing::Row direct_row(int n, std::string_view scope = kJournalScopeEmbeddings) {
    journal_testing::Row row;
    row.operation_hash = std::string(60, 'd') + fmt::format("{:04}", n);
    row.request_key = fmt::format("tv-1-2-{}", n);
    row.owner_lease = fmt::format("tv-1-3-{}", n);
    row.account_scope = account_scope_hash_;
    row.scope = std::string(scope);
    return row;
  }

  // What the stand-in says about `request_key` from now on.
  void answer_by_key(std::string_view request_key, tarvo::testing::Answer answer) {
    backend().set_answer("GET", kByKeyRoute + std::string(request_key), std::move(answer));
  }
  void answer_by_key(std::string_view request_key, const nlohmann::json& status) {
    answer_by_key(request_key, tarvo::testing::Answer{.body = status.dump()});
  }

  // The request keys the backend was asked about, in order.
  std::vector<std::string> keys_looked_up() {
    std::vector<std::string> keys;
    for (const auto& request : backend().all_requests()) {
      if (request.route.starts_with(kByKeyRoute)) keys.push_back(request.route.substr(kByKeyRoute.size()));
    }
    return keys;
  }

  static inline const std::string kByKeyRoute = "/account/requests/by-key/";

  std::filesystem::path journal_path_;
  HeldSession session_;
  std::string account_scope_hash_;

 private:
};

}  // namespace tarvo::account
