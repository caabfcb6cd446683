#include "account/journal/admission.hpp"

#include "account/journal/tests/journal_rows.hpp"
#include "account/signing.hpp"
#include "account/tests/held_session.hpp"
#include "account/tests/stand_in_fixture.hpp"
#include "common/crypto/blake3.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::account {
namespace {

using journal_testing::column_of;
using journal_testing::insert_row;
using journal_testing::Row;
using tarvo::testing::Answer;

const std::string kBase = "https://api.tarvo.app/v1";
const std::string kScopeText = kBase + "#acct_0001";

// "tv-" and three lower-case hexadecimal numbers without leading zeros.
bool has_request_id_form(std::string_view id) {
  if (!id.starts_with("tv-")) return false;
  id.remove_prefix(3);
  int numbers = 0;
  while (true) {
    const std::size_t end = std::min(id.find('-'), id.size());
    const std::string_view number = id.substr(0, end);
    if (number.empty() || (number.size() > 1 && number.front() == '0')) return false;
    if (!std::all_of(number.begin(), number.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
      return false;
    }
    ++numbers;
    if (end == id.size()) break;
    id.remove_prefix(end + 1);
  }
  return numbers == 3;
}

std::string refusal(std::string_view state, std::string_view key, std::string_view request) {
  return "billing_recovery_required: background operation " + std::string(state) + "; original key " +
         std::string(key) + "; request " + std::string(request) + ". Automatic paid retry is paused.";
}

class AdmissionTest : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    session_ = hold_session(backend(), Verified::kYes);
  }

  tl::expected<JournalTicket, std::string> admit(std::string_view key, std::string_view scope = "embeddings") {
    return send_managed_request_journaled(scope, key, session_.token);
  }

  std::filesystem::path journal_path() const { return temp_ / "data" / "tarvo" / "background-requests.sqlite3"; }

  static std::string hash_of(std::string_view key, std::string_view scope = "embeddings") {
    return journal_operation_hash(kScopeText, scope, key);
  }

  std::optional<std::string> column(std::string_view key, std::string_view name,
                                    std::string_view scope = "embeddings") {
    return column_of(journal_path(), hash_of(key, scope), name);
  }

  // A row as another process, an earlier run or an older version left it.
  void plant(std::string_view key, Row row, std::string_view scope = "embeddings") {
    row.operation_hash = hash_of(key, scope);
    insert_row(journal_path(), row);
  }

  HeldSession session_;
};

TEST_F(AdmissionTest, FirstAdmissionClaimsAPendingRowForThisAccount) {
  auto ticket = admit("doc-1");
  ASSERT_TRUE(ticket) << ticket.error();

  EXPECT_EQ(ticket->path(), journal_path());
  EXPECT_EQ(ticket->operation_hash(), common::blake3_hex(kScopeText + '\0' + "embeddings" + '\0' + "doc-1"));
  EXPECT_TRUE(has_request_id_form(ticket->request_key())) << ticket->request_key();
  EXPECT_TRUE(has_request_id_form(ticket->owner_lease())) << ticket->owner_lease();
  EXPECT_NE(ticket->request_key(), ticket->owner_lease());

  EXPECT_EQ(column("doc-1", "state"), "pending");
  EXPECT_EQ(column("doc-1", "active"), "1");
  EXPECT_EQ(column("doc-1", "owner_pid"), std::to_string(::getpid()));
  EXPECT_EQ(column("doc-1", "request_key"), ticket->request_key());
  EXPECT_EQ(column("doc-1", "owner_lease"), ticket->owner_lease());
  EXPECT_EQ(column("doc-1", "request_id"), std::nullopt);
  EXPECT_EQ(column("doc-1", "model_protocol"), "roles-v1");
  EXPECT_EQ(column("doc-1", "scope"), "embeddings");
  EXPECT_EQ(column("doc-1", "account_scope"), common::blake3_hex(kScopeText));
}

// The program keeps its journal open between requests; a journal moved
// aside (restored from a copy, cleaned up) is not written any more, the file
// at the journal's place is, and neither loses what was committed.
TEST_F(AdmissionTest, AJournalMovedAsideIsNotWrittenAnyMore) {
  auto first = admit("doc-1");
  ASSERT_TRUE(first) << first.error();
  const std::filesystem::path aside = temp_ / "aside.sqlite3";
  for (const std::string suffix : {"", "-wal", "-shm"}) {
    const std::filesystem::path file = journal_path().string() + suffix;
    if (std::filesystem::exists(file)) std::filesystem::rename(file, aside.string() + suffix);
  }

  auto second = admit("doc-2");
  ASSERT_TRUE(second) << second.error();
  ASSERT_TRUE(journal_record_request_id(*second, "req_2", kJournalStateResponseReceived));
  EXPECT_EQ(column("doc-2", "state"), std::string(kJournalStateResponseReceived));
  EXPECT_EQ(column("doc-2", "request_id"), "req_2");
  EXPECT_EQ(column("doc-1", "state"), "<no row>");
  EXPECT_EQ(column_of(aside, hash_of("doc-1"), "state"), "pending");
  EXPECT_EQ(column_of(aside, hash_of("doc-2"), "state"), "<no row>");

  // A journal removed outright is made again at its place.
  for (const std::string suffix : {"", "-wal", "-shm"}) std::filesystem::remove(journal_path().string() + suffix);
  auto third = admit("doc-3");
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(column("doc-3", "state"), "pending");
  EXPECT_EQ(column("doc-2", "state"), "<no row>");
}

TEST_F(AdmissionTest, SecondAdmissionWhileTheFirstTicketLivesIsRefused) {
  auto first = admit("doc-1");
  ASSERT_TRUE(first) << first.error();
  auto second = admit("doc-1");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), refusal("pending", first->request_key(), "not received"));
  EXPECT_EQ(column("doc-1", "owner_lease"), first->owner_lease());
}

TEST_F(AdmissionTest, RepeatableAttemptIsReclaimedUnderItsFirstKeyOnceItsTicketIsGone) {
  struct Case {
    const char* state;
    bool reclaimed;
  };
  const Case cases[] = {
      {"pending", true},
      {"retryable", true},
      {"rejected_before_dispatch", true},
      {"response_recoverable", true},
      {"blocked", false},
      {"response_received", false},
      {"some future state", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    const std::string key = std::string("work-") + c.state;
    std::string request_key;
    std::string first_lease;
    {
      auto first = admit(key);
      ASSERT_TRUE(first) << first.error();
      request_key = first->request_key();
      first_lease = first->owner_lease();
      ASSERT_TRUE(journal_record_request_id(*first, "req-1", c.state));
    }
    // Stamped in the past, so a re-claim shows as a new `updated_at`.
    {
      auto connection = open_request_journal(journal_path());
      ASSERT_TRUE(connection->execute("UPDATE automatic_requests SET updated_at=1,created_at=1 WHERE operation_hash=?1",
                                      hash_of(key)));
    }
    EXPECT_EQ(column(key, "active"), "0");

    auto again = admit(key);
    if (c.reclaimed) {
      ASSERT_TRUE(again) << again.error();
      EXPECT_EQ(again->request_key(), request_key);
      EXPECT_NE(again->owner_lease(), first_lease);
      EXPECT_EQ(column(key, "state"), "pending");
      EXPECT_EQ(column(key, "active"), "1");
      EXPECT_EQ(column(key, "owner_lease"), again->owner_lease());
      EXPECT_EQ(column(key, "request_id"), "req-1");
      EXPECT_EQ(column(key, "created_at"), "1");
      EXPECT_NE(column(key, "updated_at"), "1");
    } else {
      ASSERT_FALSE(again);
      EXPECT_EQ(again.error(), refusal(c.state, request_key, "req-1"));
      EXPECT_EQ(column(key, "state"), c.state);
      EXPECT_EQ(column(key, "updated_at"), "1");
    }
  }
}

TEST_F(AdmissionTest, ClaimOfAnotherProcessIsNeverTakenOverButAStaleOneOfThisIdIs) {
  struct Case {
    const char* name;
    std::int64_t owner_pid;
    std::int64_t active;
    bool reclaimed;
  };
  const Case cases[] = {
      {"another running process", ::getppid(), 1, false},
      {"another process that has ended", 0x7ffffff0, 1, false},
      {"an earlier run with this process id", ::getpid(), 1, true},
      {"no owner", 0, 1, true},
      {"released claim of another process", ::getppid(), 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = std::string("work-") + c.name;
    Row row;
    row.request_key = "tv-planted-" + key;
    row.owner_pid = c.owner_pid;
    row.active = c.active;
    row.account_scope = common::blake3_hex(kScopeText);
    plant(key, row);

    auto ticket = admit(key);
    if (c.reclaimed) {
      ASSERT_TRUE(ticket) << ticket.error();
      EXPECT_EQ(ticket->request_key(), row.request_key);
      EXPECT_EQ(column(key, "owner_pid"), std::to_string(::getpid()));
    } else {
      ASSERT_FALSE(ticket);
      EXPECT_EQ(ticket.error(), refusal("pending", row.request_key, "not received"));
    }
  }
}

TEST_F(AdmissionTest, UnsettledLegacyRowBlocksTheGatedScopesOfEveryAccount) {
  struct Case {
    const char* legacy_state;
    const char* scope;
    bool blocked;
  };
  const Case cases[] = {
      {"pending", "embeddings", true},        {"pending", "query_embeddings", true},
      {"pending", "document_metadata", true}, {"pending", "memory_learning", false},
      {"pending", "image_generation", false}, {"blocked", "embeddings", true},
      {"retryable", "embeddings", false},     {"rejected_before_dispatch", "document_metadata", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.legacy_state) + " / " + c.scope);
    tarvo::testing::TempDir data;
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    const auto path = data / "tarvo" / "background-requests.sqlite3";
    Row legacy;
    legacy.operation_hash = std::string(64, '0');
    legacy.state = c.legacy_state;
    legacy.account_scope = "";
    legacy.scope = "";
    legacy.model_protocol = "";
    insert_row(path, legacy);

    auto ticket = admit("new-work", c.scope);
    if (c.blocked) {
      ASSERT_FALSE(ticket);
      EXPECT_EQ(ticket.error(), kLegacyPaidRequestPending);
      EXPECT_EQ(column_of(path, hash_of("new-work", c.scope), "state"), "<no row>");
    } else {
      EXPECT_TRUE(ticket) << ticket.error();
    }
  }
}

TEST_F(AdmissionTest, LegacyRowOfTheSameWorkLearnsItsScopeAndKeepsItsProtocol) {
  Row refused;
  refused.state = "blocked";
  refused.request_key = "tv-legacy-1";
  refused.account_scope = "";
  refused.scope = "";
  refused.model_protocol = "";
  plant("old-doc", refused, "document_metadata");

  auto ticket = admit("old-doc", "document_metadata");
  ASSERT_FALSE(ticket);
  EXPECT_EQ(ticket.error(), refusal("blocked", "tv-legacy-1", "not received"));
  EXPECT_EQ(column("old-doc", "account_scope", "document_metadata"), common::blake3_hex(kScopeText));
  EXPECT_EQ(column("old-doc", "scope", "document_metadata"), "document_metadata");

  Row repeatable = refused;
  repeatable.state = "retryable";
  repeatable.request_key = "tv-legacy-2";
  plant("older-doc", repeatable);
  auto reclaimed = admit("older-doc");
  ASSERT_TRUE(reclaimed) << reclaimed.error();
  EXPECT_EQ(reclaimed->request_key(), "tv-legacy-2");
  EXPECT_EQ(column("older-doc", "model_protocol"), "");
  // Pending again without a recorded protocol, it stands for a possible
  // charge of its account and scope.
  auto other_work = admit("another-doc");
  ASSERT_FALSE(other_work);
  EXPECT_EQ(other_work.error(), kLegacyPaidRequestPending);
}

TEST_F(AdmissionTest, FailsBeforeTheJournalWithoutTheSameVerifiedSession) {
  auto stale = send_managed_request_journaled("embeddings", "doc-1", "a-token-of-an-earlier-session");
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), kSignInAndVerifyBeforeIndexing);

  backend().set_answer("GET", "/auth/me", Answer{.status = 503, .body = "{}"});
  auto fresh = hold_session(backend(), Verified::kYes);
  auto unknown_account = send_managed_request_journaled("embeddings", "doc-1", fresh.token);
  ASSERT_FALSE(unknown_account);
  EXPECT_TRUE(unknown_account.error().starts_with(kBillingPredispatchRejectedPrefix)) << unknown_account.error();

  EXPECT_FALSE(std::filesystem::exists(journal_path()));
}

TEST_F(AdmissionTest, SameWorkOfTwoAccountsHasTwoRows) {
  auto first = admit("doc-1");
  ASSERT_TRUE(first) << first.error();

  auto account = backend().account();
  account.id = "acct_0002";
  backend().set_account(account);
  session_ = hold_session(backend(), Verified::kYes);
  auto second = admit("doc-1");
  ASSERT_TRUE(second) << second.error();

  EXPECT_NE(second->operation_hash(), first->operation_hash());
  EXPECT_NE(second->request_key(), first->request_key());
  EXPECT_EQ(column_of(journal_path(), second->operation_hash(), "account_scope"),
            common::blake3_hex(kBase + "#acct_0002"));
}

TEST_F(AdmissionTest, ConcurrentAdmissionsOfTheSameWorkAdmitOne) {
  constexpr int kThreads = 8;
  std::atomic<int> admitted{0};
  std::atomic<int> refused{0};
  std::vector<std::optional<JournalTicket>> tickets(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        auto ticket = admit("doc-1");
        if (ticket) {
          ++admitted;
          tickets[i].emplace(std::move(*ticket));
        } else if (ticket.error().starts_with("billing_recovery_required: background operation pending")) {
          ++refused;
        }
      });
    }
  }
  EXPECT_EQ(admitted, 1);
  EXPECT_EQ(refused, kThreads - 1);
}

TEST_F(AdmissionTest, PaidRequestOfATicketPassesTheBackendsSignatureCheck) {
  auto ticket = admit("doc-1");
  ASSERT_TRUE(ticket) << ticket.error();

  HttpRequest request{.method = "POST",
                      .url = kBase + "/embeddings",
                      .headers = {{"Content-Type", "application/json"},
                                  {"Idempotency-Key", ticket->request_key()},
                                  {"Authorization", "Bearer " + session_.token}},
                      .body = R"({"input":["hello"],"model":"tarvo-embedding"})",
                      .body_limit = kManagedBodyLimit};
  ASSERT_TRUE(build_model_request(request));
  auto response = send_http(request);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);

  const auto received = backend().requests("POST", "/embeddings");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].signature_rejection, std::nullopt);
  EXPECT_EQ(received[0].header("idempotency-key"), ticket->request_key());

  const auto request_id = find_header(response->headers, "x-request-id");
  ASSERT_TRUE(request_id);
  ASSERT_TRUE(journal_record_request_id(*ticket, std::string(*request_id), kJournalStateResponseReceived));
  EXPECT_EQ(column("doc-1", "state"), "response_received");
  EXPECT_EQ(column("doc-1", "request_id"), std::string(*request_id));

  // A worker whose answer was lost asks for it by key; the stand-in never
  // kept one.
  auto kept = lookup_journaled_result(*ticket, session_.token, 1 << 20);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(*kept, std::nullopt);
  EXPECT_EQ(backend().count("GET", "/account/requests/by-key/" + ticket->request_key()), 1u);

  ASSERT_TRUE(journal_delete_request(*ticket));
  EXPECT_EQ(column("doc-1", "state"), "<no row>");
}

}  // namespace
}  // namespace tarvo::account
