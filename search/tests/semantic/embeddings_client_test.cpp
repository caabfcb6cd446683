// The embeddings client against the stand-in backend: retries under one
// idempotency key with their waits, the usage ledger of every attempt, the
// checks on the answer, and what the journal of paid requests is left
// holding.

#include "search/semantic/embeddings_client.hpp"

#include "account/journal/tests/journal_stand_in.hpp"
#include "common/crypto/blake3.hpp"
#include "common/config_env.hpp"
#include "common/json/json_writer.hpp"
#include "search/semantic/usage_meter.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::search {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using tarvo::testing::Answer;
using tarvo::testing::Cut;

// Serves both as the default length of the made-up vectors and as the dimensions the client is
// configured with, so a plain answer passes the length check and a 511-value vector is one short.
constexpr std::uint32_t kDimensions = 512;

// A vector whose values all say which input it belongs to.
std::vector<float> vector_for(std::size_t input, std::size_t length = kDimensions) {
  // An input number plus one half is exact in a float and in short decimal text, so vectors can be
  // compared with plain equality after their trip through JSON. Input 3 gives 3.5 in every place.
  return std::vector<float>(length, static_cast<float>(input) + 0.5F);
}

// The index is given apart from the position in the list, which lets a test build reversed,
// repeated and out-of-range answers.
json item(std::size_t index, std::vector<float> values) { return {{"embedding", values}, {"index", index}}; }

// A 2xx body with one item per input, in the order given.
std::string answer_body(const std::vector<json> &items) {
  // The usage is 12 tokens however many items there are; the ledger test reads that number back as
  // input_tokens.
  return common::write_json(json{{"object", "list"},
                                 {"data", items},
                                 {"model", "embed-model"},
                                 {"usage", {{"prompt_tokens", 12}, {"total_tokens", 12}}}});
}

std::string answer_for(std::size_t inputs) {
  std::vector<json> items;
  for (std::size_t index = 0; index < inputs; ++index) items.push_back(item(index, vector_for(index)));
  return answer_body(items);
}

// Four items whose last vector starts with a number no 32-bit float holds.
std::string beyond_float_range_body() {
  // The number is put in as text because 1e39 is above the largest float, about 3.4e38, and could
  // not pass through item(). The search relies on vector_for(3) being written as 3.5; were the
  // text not found, replace would throw std::out_of_range.
  std::string last = common::write_json(item(3, vector_for(3)));
  last.replace(last.find("[3.5"), 4, "[1e39");
  return fmt::format(R"({{"data":[{},{},{},{}]}})", common::write_json(item(0, vector_for(0))),
                     common::write_json(item(1, vector_for(1))), common::write_json(item(2, vector_for(2))), last);
}

// The same count gives the same texts, so two calls built from it have identical input. Tests that
// need separate requests add a suffix of their own.
std::vector<std::string> texts_of(std::size_t count) {
  std::vector<std::string> texts;
  for (std::size_t index = 0; index < count; ++index) texts.push_back(fmt::format("description {}", index));
  return texts;
}

// A file that cannot be opened gives no lines rather than an error, so callers check the count
// before they index.
std::vector<std::string> lines_of(const std::filesystem::path &path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class EmbeddingsClientTest : public account::JournalStandInTest {
 protected:
  EmbeddingConfig config() {
    auto client = make_index_http_client();
    // EXPECT and not ASSERT, since ASSERT returns without a value and does not compile in a
    // function that returns one. After a failure the configuration carries a null client.
    EXPECT_TRUE(client) << client.error();
    return EmbeddingConfig{.workspace_id = 7,
                           .session_token = session_.token,
                           .model = "embed-model",
                           .base_url = backend().base_url(),
                           .http_client = client ? *client : nullptr,
                           .dimensions = kDimensions};
  }

  // Opens its own connection for each lookup and finds the row by the ticket's operation hash, so
  // it reads what is stored in the file and not what the client holds in memory.
  std::optional<std::string> journal_column(const account::JournalTicket &ticket, std::string_view column) {
    auto connection = account::open_request_journal(journal_path_);
    EXPECT_TRUE(connection) << connection.error();
    if (!connection) return std::nullopt;
    return account::journal_testing::column_of(*connection, ticket.operation_hash(), column);
  }

  // Counts the paid posts alone; lookups of stored results are seen through keys_looked_up().
  std::vector<tarvo::testing::ReceivedRequest> sent() { return backend().requests("POST", "/embeddings"); }
};

TEST_F(EmbeddingsClientTest, TransientFailuresAreRetriedUnderOneKeyWithGrowingWaitsAndEachAttemptIsLedgered) {
  const auto ledger = temp_ / "usage.jsonl";
  common::ConfigEnv::instance().set(kIndexUsageLogVariable, ledger.string());
  const Answer unavailable{.status = 503, .body = R"({"error":{"code":"overloaded"}})"};
  // Answers are served in the order queued: three 503s, then the success, which makes four
  // attempts in one call.
  for (int failure = 0; failure < 3; ++failure) backend().queue_answer("POST", "/embeddings", unavailable);
  backend().queue_answer("POST", "/embeddings", {.headers = {{"x-request-id", "req_emb"}}, .body = answer_for(3)});

  const auto texts = texts_of(3);
  auto batch = request_embeddings(config(), texts, true);
  ASSERT_TRUE(batch) << batch.error().message();
  ASSERT_TRUE(batch->receipt);
  EXPECT_EQ(batch->vectors, (std::vector<std::vector<float>>{vector_for(0), vector_for(1), vector_for(2)}));

  const auto requests = sent();
  ASSERT_EQ(requests.size(), 4u);
  // Key and body must both stay the same from attempt to attempt, as that is what marks a resend
  // as the same paid request and not a new one.
  for (const auto &request : requests) {
    EXPECT_EQ(request.header("idempotency-key"), batch->receipt->request_key());
    EXPECT_EQ(request.signature_rejection, std::nullopt);
    EXPECT_EQ(request.header("x-tarvo-purpose"), "indexing");
    EXPECT_EQ(request.body, requests[0].body);
  }
  // The jitter is the first byte of the key's BLAKE3 hash, so it lies in 0 to 255 ms, is the same
  // for each wait of a call, and can be worked out here. With a byte of 200 the waits are at least
  // 700, 1200 and 2200 ms.
  const std::int64_t jitter = common::blake3(batch->receipt->request_key())[0];
  const std::int64_t backoffs[] = {500, 1000, 2000};
  for (std::size_t wait = 0; wait < 3; ++wait) {
    const auto waited =
        std::chrono::duration_cast<milliseconds>(requests[wait + 1].received_at - requests[wait].received_at).count();
    EXPECT_GE(waited, backoffs[wait] + jitter) << "wait " << wait;
    // Wide: the machine is shared, and a request takes its own time too.
    EXPECT_LT(waited, backoffs[wait] + jitter + 10'000) << "wait " << wait;
  }
  // A successful request_embeddings keeps its row and hands the receipt to the caller; contrast
  // the query test, which finds no row left.
  EXPECT_EQ(journal_column(*batch->receipt, "state"), "response_received");
  EXPECT_EQ(journal_column(*batch->receipt, "request_id"), "req_emb");

  const auto lines = lines_of(ledger);
  ASSERT_EQ(lines.size(), 4u);
  std::vector<int> statuses;
  for (std::size_t attempt = 0; attempt < lines.size(); ++attempt) {
    // ordered_json keeps the names as they stand in the line. Plain json sorts them itself, and
    // the check for sorted names could then not fail.
    const auto line = nlohmann::ordered_json::parse(lines[attempt]);
    std::vector<std::string> names;
    for (const auto &[name, value] : line.items()) names.push_back(name);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << lines[attempt];
    // Failed attempts carry the same 18 members as the successful one, so a member added to the
    // ledger has to change this number.
    EXPECT_EQ(names.size(), 18u) << lines[attempt];
    statuses.push_back(line["status"].get<int>());
    EXPECT_EQ(line["attempt"], attempt);
    EXPECT_EQ(line["items"], 3);
    EXPECT_EQ(line["endpoint"], "embeddings");
    EXPECT_EQ(line["requested_model"], "embed-model");
    EXPECT_EQ(line["workspace_id"], 7);
  }
  EXPECT_EQ(statuses, (std::vector<int>{503, 503, 503, 200}));
  const auto last = json::parse(lines[3]);
  EXPECT_EQ(last["request_id"], "req_emb");
  EXPECT_EQ(last["input_tokens"], 12);
  EXPECT_EQ(last["usage_present"], true);
  // Taken from error.code inside the 503 body.
  EXPECT_EQ(json::parse(lines[0])["error_code"], "overloaded");
}

TEST_F(EmbeddingsClientTest, CallsThatFailBeforeSendingSendNothing) {
  struct Case {
    const char *name;
    std::size_t texts;
    std::optional<std::string> ledger;  // relative to the test's folder
    std::string error;                  // empty: succeeds with nothing
    bool error_is_prefix;
    bool journal_created;
  };
  // The ledger case has to stay last: it leaves the journal file behind, and the two before it
  // expect that file not to exist.
  const Case cases[] = {
      {"an empty batch", 0, std::nullopt, "", false, false},
      {"65 texts", 65, std::nullopt, "embed_batch size 65 exceeds MAX_BATCH 64", false, false},
      {"a ledger in a missing folder", 2, "missing/usage.jsonl", "index usage ledger: ", true, true},
  };
  for (const Case &c : cases) {
    if (c.ledger) {
      common::ConfigEnv::instance().set(kIndexUsageLogVariable, (temp_ / *c.ledger).string());
    } else {
      // Keeps a case from inheriting a ledger path set earlier.
      common::ConfigEnv::instance().remove(kIndexUsageLogVariable);
    }
    auto batch = request_embeddings(config(), texts_of(c.texts), true);
    if (c.error.empty()) {
      ASSERT_TRUE(batch) << c.name << ": " << batch.error().message();
      EXPECT_TRUE(batch->vectors.empty()) << c.name;
      // With nothing sent there is no paid request to settle, hence no receipt.
      EXPECT_FALSE(batch->receipt) << c.name;
    } else {
      ASSERT_FALSE(batch) << c.name;
      if (c.error_is_prefix) {
        EXPECT_TRUE(batch.error().message().starts_with(c.error)) << c.name << ": " << batch.error().message();
        // Some cause must follow the prefix; its wording is left open.
        EXPECT_GT(batch.error().message().size(), c.error.size()) << c.name;
      } else {
        EXPECT_EQ(batch.error().message(), c.error) << c.name;
      }
    }
    // In the ledger case the journal exists although nothing was sent: it is opened before the
    // ledger failure ends the call, while the checks on batch size come before both.
    EXPECT_EQ(std::filesystem::exists(journal_path_), c.journal_created) << c.name;
    EXPECT_EQ(sent().size(), 0u) << c.name;
  }
}

TEST_F(EmbeddingsClientTest, AnswersAreCheckedAndPlacedInInputOrder) {
  std::vector<json> reversed;
  // The comparison sees the value before the decrement, so the body runs with 3, 2, 1, 0 and the
  // unsigned index is not used after it wraps.
  for (std::size_t index = 4; index-- > 0;) reversed.push_back(item(index, vector_for(index)));
  struct Case {
    const char *name;
    std::string body;
    std::string error;  // empty: the four vectors in input order
  };
  const std::string invalid(kInvalidEmbeddingResponse);
  // The repeated index and the index 4 come with four items, so the count check passes and the
  // index check has to catch them. Column 17 is the closing brace of the 17-character body. In the
  // last case members are given by position: the outer array is the answer, its first element the
  // data, and each item a pair of vector and index.
  const Case cases[] = {
      {"items in reverse order", answer_body(reversed), ""},
      {"three items for four texts",
       answer_body({item(0, vector_for(0)), item(1, vector_for(1)), item(2, vector_for(2))}),
       "embeddings returned 3 vectors for 4 inputs"},
      {"a 511-value vector",
       answer_body(
           {item(0, vector_for(0)), item(1, vector_for(1, 511)), item(2, vector_for(2)), item(3, vector_for(3))}),
       invalid},
      {"a repeated index",
       answer_body({item(0, vector_for(0)), item(1, vector_for(1)), item(1, vector_for(1)), item(3, vector_for(3))}),
       invalid},
      {"an index past the inputs",
       answer_body({item(0, vector_for(0)), item(1, vector_for(1)), item(2, vector_for(2)), item(4, vector_for(3))}),
       invalid},
      {"a value beyond the float range", beyond_float_range_body(), invalid},
      {"no data member", R"({"object":"list"})", "embeddings json: missing field `data` at line 1 column 17"},
      {"items in array form",
       fmt::format(R"([[[[{}],0],[[{}],1],[[{}],2],[[{}],3]]])", fmt::join(vector_for(0), ","),
                   fmt::join(vector_for(1), ","), fmt::join(vector_for(2), ","), fmt::join(vector_for(3), ",")),
       ""},
  };
  int call = 0;
  for (const Case &c : cases) {
    backend().queue_answer("POST", "/embeddings", {.body = c.body});
    // Each case its own texts: an identical body would meet the journal row
    // an earlier case left unsettled.
    auto texts = texts_of(4);
    texts[0] += fmt::format(" (case {})", call++);
    auto batch = request_embeddings(config(), texts, true);
    if (c.error.empty()) {
      ASSERT_TRUE(batch) << c.name << ": " << batch.error().message();
      EXPECT_EQ(batch->vectors,
                (std::vector<std::vector<float>>{vector_for(0), vector_for(1), vector_for(2), vector_for(3)}))
          << c.name;
    } else {
      ASSERT_FALSE(batch) << c.name;
      EXPECT_EQ(batch.error().message(), c.error) << c.name;
    }
  }
  // One request for each case: a 2xx answer with a wrong body is not retried.
  EXPECT_EQ(sent().size(), std::size(cases));
}

TEST_F(EmbeddingsClientTest, AWrongAnswerLeavesItsRowInactiveAndBlocksTheIdenticalCall) {
  backend().queue_answer("POST", "/embeddings",
                         {.body = answer_body({item(0, vector_for(0, 511)), item(1, vector_for(1))})});
  // Both calls use these same texts, which is what makes the second identical to the first.
  const auto texts = texts_of(2);
  auto first = request_embeddings(config(), texts, true);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message(), kInvalidEmbeddingResponse);

  auto connection = account::open_request_journal(journal_path_);
  ASSERT_TRUE(connection) << connection.error();
  auto row = connection->prepare("SELECT active, state, scope FROM automatic_requests");
  ASSERT_TRUE(row);
  // A failed step and an empty table both end up false here, so the columns are read only when
  // there is a row.
  ASSERT_TRUE(row->step().value_or(false));
  EXPECT_EQ(row->column_int64(0), 0);
  EXPECT_EQ(row->column_text(1), "response_received");
  EXPECT_EQ(row->column_text(2), "embeddings");

  auto second = request_embeddings(config(), texts, true);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().message().starts_with("billing_recovery_required: background operation "))
      << second.error().message();
  // Still the one post of the first call: the second was refused from the journal before anything
  // was sent.
  EXPECT_EQ(sent().size(), 1u);
}

TEST_F(EmbeddingsClientTest, AConflictAfterAnInterruptedAttemptNamesBothWhenNoResultIsStored) {
  // The connection ends before any status line, so the client cannot tell whether the work was
  // done. It sends again, and the final error puts the 409 first and the interruption after it.
  backend().queue_answer("POST", "/embeddings", {.cut = Cut::kBeforeHead});
  backend().queue_answer("POST", "/embeddings", {.status = 409, .body = R"({"error":"idempotency_conflict"})"});

  auto batch = request_embeddings(config(), texts_of(2), true);
  ASSERT_FALSE(batch);
  const std::string prefix =
      R"(embeddings 409 Conflict: {"error":"idempotency_conflict"}; earlier failure: embeddings request interrupted: )";
  EXPECT_TRUE(batch.error().message().starts_with(prefix)) << batch.error().message();
  EXPECT_GT(batch.error().message().size(), prefix.size());
  EXPECT_EQ(sent().size(), 2u);
  // The backend was asked for the stored result before giving up.
  EXPECT_EQ(keys_looked_up().size(), 1u);
}

TEST_F(EmbeddingsClientTest, ErrorAnswersThatAreNotRetriedEndTheCallWithTheirExcerpt) {
  struct Case {
    const char *name;
    Answer answer;
    std::string error;
    std::size_t lookups;
  };
  const std::string long_body(500, 'e');
  // The excerpt keeps 400 of the 500 characters and adds an ellipsis. A plain 503 is retried, as
  // the first test shows, but settlement_pending in the body stops that and leads to one lookup
  // instead; insufficient_credits likewise stops the retry of a 429, with no lookup.
  const Case cases[] = {
      {"a 500-character body",
       {.status = 400, .body = long_body},
       "embeddings 400 Bad Request: " + std::string(400, 'e') + "\u2026",
       0},
      {"a 503 naming a settlement",
       {.status = 503, .body = R"({"error":"settlement_pending"})"},
       R"(embeddings 503 Service Unavailable: {"error":"settlement_pending"})",
       1},
      {"a status without a reason phrase", {.status = 599, .body = "x"}, "embeddings 599 <unknown status code>: x", 0},
      {"a billing code on a retryable status",
       {.status = 429, .body = R"({"error":"insufficient_credits"})"},
       R"(embeddings 429 Too Many Requests: {"error":"insufficient_credits"})",
       0},
  };
  int call = 0;
  for (const Case &c : cases) {
    // The counts below are for one case, so earlier posts and lookups must go first; otherwise the
    // lookup of the settlement case would show up in the cases after it.
    backend().clear_requests();
    backend().queue_answer("POST", "/embeddings", c.answer);
    auto texts = texts_of(1);
    texts[0] += fmt::format(" (case {})", call++);
    auto batch = request_embeddings(config(), texts, true);
    ASSERT_FALSE(batch) << c.name;
    EXPECT_EQ(batch.error().message(), c.error) << c.name;
    EXPECT_EQ(sent().size(), 1u) << c.name;
    EXPECT_EQ(keys_looked_up().size(), c.lookups) << c.name;
  }
}

TEST_F(EmbeddingsClientTest, AQueryIsSentWithAnEmptyPurposeAndSettlesItsRow) {
  // 9000 characters, of which the first 8000 are expected in the body, so the final z is cut. The
  // second text is 8000 two-byte characters, 16000 bytes in UTF-8, and must arrive whole: the
  // limit counts characters, not bytes.
  const std::string long_text = std::string(8999, 'a') + "z";
  std::string wide;
  for (int count = 0; count < 8000; ++count) wide += "\u00e9";
  backend().queue_answer("POST", "/embeddings", {.body = answer_for(2)});
  auto query = config();
  // The target checked below has single slashes, so trailing ones on the base URL must be dropped
  // before the path is joined.
  query.base_url += "//";

  auto vectors = embed_query_text(query, std::vector<std::string>{long_text, wide});
  ASSERT_TRUE(vectors) << vectors.error().message() << " / "
                       << (sent().empty() ? "" : sent()[0].signature_rejection.value_or("signed"));
  EXPECT_EQ(*vectors, (std::vector<std::vector<float>>{vector_for(0), vector_for(1)}));

  const auto requests = sent();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v1/embeddings");
  // Sent as "X-Tarvo-Purpose:"; the stand-in's HTTP library does not keep
  // an empty header, but its signature check passing shows it was signed
  // empty.
  EXPECT_EQ(requests[0].header("x-tarvo-purpose").value_or(""), "");
  EXPECT_EQ(requests[0].signature_rejection, std::nullopt);
  // Compared as text, so member order counts: ordered_json writes input, model, dimensions,
  // encoding_format as listed, where plain json would sort them.
  EXPECT_EQ(requests[0].body, common::write_json(nlohmann::ordered_json{{"input", {std::string(8000, 'a'), wide}},
                                                                        {"model", "embed-model"},
                                                                        {"dimensions", kDimensions},
                                                                        {"encoding_format", "float"}}));
  auto connection = account::open_request_journal(journal_path_);
  ASSERT_TRUE(connection) << connection.error();
  // embed_query_text returns bare vectors without a receipt, so it has to settle the row itself,
  // and a settled row is gone from the table.
  EXPECT_EQ(account::journal_testing::row_count(*connection), 0);
}

}  // namespace
}  // namespace tarvo::search
