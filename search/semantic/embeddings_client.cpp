/*
 * Turns a batch of texts into one vector per text through a journaled HTTP call that is retried
 * when it fails in passing. request_embeddings writes the body once, takes a journal ticket for it
 * and hands both to EmbeddingsCall, whose tries all send that body under the ticket's key. Each
 * try checks the session, opens a usage record and sends; transport_failure, read_failure or
 * answered then settles the record and decides between a body, an error and another try. The
 * ticket leaves with the vectors as a receipt, which embed_query_text uses to delete the request.
 */
#include "search/semantic/embeddings_client.hpp"

#include "account/http_transport.hpp"
#include "account/journal/admission.hpp"
#include "account/journal/outcome.hpp"
#include "account/session.hpp"
#include "common/json/json_reader.hpp"
#include "common/json/json_record.hpp"
#include "common/text/unicode.hpp"
#include "search/semantic/usage_meter.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <utility>

namespace tarvo::search {
namespace {

using Unexpected = tl::unexpected<store::StoreError>;

Unexpected fail(std::string text) { return Unexpected(store::StoreError::other(std::move(text))); }

// ---- the answer

struct EmbeddingItem {
  std::vector<float> embedding;
  std::uint64_t index = 0;
};

// A JSON number as a 32-bit float: beyond the float range it is infinite.
float as_f32(double value) {
  // Converting a double outside the float range is undefined in C++, so the range is tested first.
  // A value such as 1e39 becomes infinity here, and vectors_of then refuses the whole answer.
  constexpr double kMax = std::numeric_limits<float>::max();
  if (value > kMax) return std::numeric_limits<float>::infinity();
  if (value < -kMax) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

tl::expected<EmbeddingItem, common::JsonError> read_item(common::JsonReader& reader) {
  static constexpr common::RecordField kFields[] = {{"embedding"}, {"index"}};
  static constexpr common::RecordShape kShape{.name = "EmbData", .fields = kFields};
  EmbeddingItem item;
  auto read = common::read_record(
      reader, kShape, [&](std::size_t field, common::JsonReader& at) -> tl::expected<void, common::JsonError> {
        // `field` is the position in kFields: 0 is embedding, 1 is index. Reordering that table
        // means changing this test too.
        if (field == 1) {
          auto index = common::read_value_at(at, common::read_u64);
          if (!index) return tl::unexpected(std::move(index).error());
          item.index = *index;
          return {};
        }
        auto values = common::read_list(at, [](common::JsonReader& element) -> tl::expected<float, common::JsonError> {
          auto number = common::read_value_at(element, common::read_f64);
          if (!number) return tl::unexpected(std::move(number).error());
          return as_f32(*number);
        });
        if (!values) return tl::unexpected(std::move(values).error());
        item.embedding = std::move(*values);
        return {};
      });
  if (!read) return tl::unexpected(std::move(read).error());
  return item;
}

tl::expected<std::vector<EmbeddingItem>, common::JsonError> read_response(std::string_view body) {
  static constexpr common::RecordField kFields[] = {{"data"}};
  static constexpr common::RecordShape kShape{.name = "EmbResp", .fields = kFields};
  common::JsonReader reader(body);
  std::vector<EmbeddingItem> items;
  auto read = common::read_record(reader, kShape,
                                  [&](std::size_t, common::JsonReader& at) -> tl::expected<void, common::JsonError> {
                                    auto list = common::read_list(at, read_item);
                                    if (!list) return tl::unexpected(std::move(list).error());
                                    items = std::move(*list);
                                    return {};
                                  });
  if (!read) return tl::unexpected(std::move(read).error());
  if (auto finished = reader.finish(); !finished) return tl::unexpected(std::move(finished).error());
  return items;
}

// The vectors of a 2xx body in input order, or why they cannot be used.
tl::expected<std::vector<std::vector<float>>, store::StoreError> vectors_of(std::string_view body, std::size_t inputs,
                                                                            std::uint32_t dimensions) {
  auto items = read_response(body);
  if (!items) return fail(std::string(kEmbeddingsJsonPrefix) + items.error().message());
  // With the count equal to the inputs and each index in range and used once, every slot of
  // `vectors` is filled, so no later check for gaps is needed.
  if (items->size() != inputs) {
    return fail(fmt::format("embeddings returned {} vectors for {} inputs", items->size(), inputs));
  }
  std::vector<std::vector<float>> vectors(inputs);
  std::vector<bool> placed(inputs, false);
  for (EmbeddingItem& item : *items) {
    // The range test must come first, since it guards the lookup in `placed`. For three inputs,
    // items with indexes 2, 0, 1 are put back in input order, while 0, 1, 1 fails at the third
    // item.
    const bool usable =
        item.index < inputs && !placed[item.index] && item.embedding.size() == dimensions &&
        std::all_of(item.embedding.begin(), item.embedding.end(), [](float value) { return std::isfinite(value); });
    if (!usable) return fail(std::string(kInvalidEmbeddingResponse));
    placed[item.index] = true;
    vectors[item.index] = std::move(item.embedding);
  }
  return vectors;
}

// ---- one attempt

std::string body_excerpt(std::string_view body) { return common::truncate_with_ellipsis(body, kErrorBodyExcerpt); }

// One logical request with all its tries. An object serves a single run(), because success moves
// the ticket out.
class EmbeddingsCall {
 public:
  EmbeddingsCall(const EmbeddingConfig& config, std::size_t inputs, std::string body, bool indexing,
                 account::JournalTicket ticket)
      : config_(config),
        inputs_(inputs),
        body_(std::move(body)),
        indexing_(indexing),
        ticket_(std::move(ticket)),
        url_(index_model_url(config.base_url, kEmbeddingsRoute)) {}

  tl::expected<EmbeddingBatch, store::StoreError> run() {
    auto body = successful_body();
    if (!body) return Unexpected(std::move(body).error());
    auto vectors = vectors_of(*body, inputs_, config_.dimensions);
    if (!vectors) return Unexpected(std::move(vectors).error());
    // Only success hands over the ticket; after a failure the caller gets the error and no
    // receipt.
    return EmbeddingBatch{std::move(*vectors), std::move(ticket_)};
  }

 private:
  // The body of a successful answer, live or stored.
  tl::expected<std::string, store::StoreError> successful_body() {
    // Tries are counted from 0, and that number also goes into the usage log. The wait is given
    // the number of the try it precedes, so it is 1 before the second.
    for (std::uint64_t attempt = 0; attempt < kEmbeddingAttempts; ++attempt) {
      auto outcome = attempt_once(attempt);
      if (!outcome) return Unexpected(std::move(outcome).error());
      if (outcome->body) return std::move(*outcome->body);
      wait_before(attempt + 1, outcome->hints ? &*outcome->hints : nullptr);
    }
    // Every path of the last attempt ends the call; this is not reached.
    return fail(last_error_);
  }

  // An attempt either ends the call (a body or a failure) or asks for the
  // next one, with the server's hints when an answer gave some.
  struct Next {
    // With a body the call is done. Without one the loop waits and tries again, and `hints` may
    // then be empty too, as after a broken connection.
    std::optional<std::string> body;
    std::optional<account::HttpHeaders> hints;
  };

  tl::expected<Next, store::StoreError> attempt_once(std::uint64_t attempt) {
    // Checked at every try, not just the first, because the sleep in between leaves time for the
    // account to change.
    if (auto matches = account::ensure_session_matches(config_.session_token); !matches) {
      return fail(std::move(matches).error());
    }
    // Opened before sending, and a failure here ends the call, so no request goes out when its
    // usage could not be logged. The record may be empty, which is why the handlers test it.
    auto record = append_index_usage_log(config_.workspace_id, config_.model, kEmbeddingsEndpoint, inputs_, attempt);
    if (!record) return Unexpected(std::move(record).error());

    // Key and body are the same at every try, which lets the backend recognise a repeat instead of
    // treating it as new work. Without a client in the configuration the standard time limit
    // applies.
    auto request = build_index_model_request({
        .url = url_,
        .session_token = config_.session_token,
        .idempotency_key = ticket_.request_key(),
        .purpose = indexing_ ? kIndexingPurpose : std::string_view(),
        .body = body_,
        .timeout = config_.http_client ? config_.http_client->timeout : kIndexModelRequestTimeout,
        .body_limit = kStoredResultBudget,
    });
    if (!request) return fail(std::move(request).error());
    auto exchange = send_journaled_index_request(std::move(*request), ticket_);
    if (!exchange) return fail(std::move(exchange).error());

    const std::optional<IndexAnswerHead>& head = exchange->head;
    auto& response = exchange->response;
    // Without a head there is no status to judge. A head without a response means the answer began
    // but its body could not be read. Only with both does the status decide.
    if (!head) return transport_failure(attempt, std::move(record).value(), response.error());
    if (!response) return read_failure(attempt, std::move(record).value(), *head, response.error());
    return answered(attempt, std::move(record).value(), *head, common::lossy_utf8(response->body));
  }

  tl::expected<Next, store::StoreError> transport_failure(std::uint64_t attempt, std::optional<IndexUsageRecord> record,
                                                          const account::HttpFailureDetail& failure) {
    if (record) {
      // The usage record is settled before the retry decision, so each try leaves its own entry;
      // if that write fails, the call ends.
      if (auto written = classify_index_model_error(std::move(*record), failure); !written) {
        return Unexpected(std::move(written).error());
      }
    }
    last_error_ = std::string(kEmbeddingsRequestInterrupted) + failure.text;
    // A request that could not be built was never sent; sending it again
    // would fail the same way.
    if (attempt + 1 < kEmbeddingAttempts && failure.failure != account::HttpFailure::Build) return Next{};
    // The backend may have finished the work although its answer was lost, so the stored result is
    // asked for before giving up.
    return stored_result_or_last_error();
  }

  tl::expected<Next, store::StoreError> read_failure(std::uint64_t attempt, std::optional<IndexUsageRecord> record,
                                                     const IndexAnswerHead& head,
                                                     const account::HttpFailureDetail& failure) {
    if (record) {
      // The body never arrived whole, so the meter gets an empty JSON object with the status and
      // request id from the head.
      if (auto written =
              record_usage_meter(std::move(*record), static_cast<std::uint16_t>(head.status), head.request_id, "{}");
          !written) {
        return Unexpected(std::move(written).error());
      }
    }
    // The journal learns the request id and the retryable state before any further try or lookup;
    // if it cannot be written, the call stops.
    if (auto recorded = account::journal_record_request_id(ticket_, head.request_id, account::kJournalStateRetryable);
        !recorded) {
      return fail(std::move(recorded).error());
    }
    last_error_ = std::string(kEmbeddingsResponseInterrupted) + failure.text;
    // Unlike transport_failure, there is no test for a request that could not be built: a head
    // arrived, so it was sent.
    if (attempt + 1 < kEmbeddingAttempts) return Next{};
    return stored_result_or_last_error();
  }

  tl::expected<Next, store::StoreError> answered(std::uint64_t attempt, std::optional<IndexUsageRecord> record,
                                                 const IndexAnswerHead& head, std::string body) {
    const long status = head.status;
    if (record) {
      if (auto written =
              record_usage_meter(std::move(*record), static_cast<std::uint16_t>(status), head.request_id, body);
          !written) {
        return Unexpected(std::move(written).error());
      }
    }
    // The body is not examined here. vectors_of reads it after the retry loop has ended, so a 2xx
    // answer with unusable vectors fails the call without another try.
    if (status >= 200 && status <= 299) return Next{std::move(body), std::nullopt};

    // The body counts as well as the status, so two 503 answers can part ways: a retryable one
    // leads to the next try, another to the lookup of a stored result.
    const bool retryable = account::retryable_upstream_failure(static_cast<std::uint16_t>(status), body);
    // The backend may hold the original result of an uncertain request.
    if (status == 409 || ((status == 502 || status == 503) && !retryable)) {
      if (auto stored = stored_result()) return Next{std::move(*stored), std::nullopt};
    }
    std::string message = fmt::format("embeddings {}: {}", http_status_text(status), body_excerpt(body));
    // last_error_ still holds the failure of an earlier try, which helps explain the conflict, so
    // it has to be read before the next line overwrites it. On a first try it is empty and nothing
    // is added.
    if (status == 409 && !last_error_.empty()) message += std::string(kEarlierFailure) + last_error_;
    last_error_ = message;
    // The headers go back so that the wait can follow the server's retry advice.
    if (retryable && attempt + 1 < kEmbeddingAttempts) return Next{std::nullopt, head.headers};
    return fail(std::move(message));
  }

  // The result the backend kept for the original request, when it kept one.
  // A failed lookup counts as none: the call's own failure is what matters.
  std::optional<std::string> stored_result() {
    auto stored = account::lookup_journaled_result(ticket_, config_.session_token, kStoredResultBudget);
    // Two layers: the outer one fails when the lookup itself failed, the inner one is empty when
    // the backend kept nothing.
    if (!stored || !*stored) return std::nullopt;
    return std::move(**stored);
  }

  tl::expected<Next, store::StoreError> stored_result_or_last_error() {
    if (auto stored = stored_result()) return Next{std::move(*stored), std::nullopt};
    // Both callers set last_error_ just before, so the text belongs to the try that has just
    // failed.
    return fail(last_error_);
  }

  void wait_before(std::uint64_t next_attempt, const account::HttpHeaders* hints) const {
    // Blocks the calling thread, so a call can last as long as all its tries and the waits between
    // them.
    std::this_thread::sleep_for(account::parse_retry_after(next_attempt, hints, ticket_.request_key()));
  }

  // A reference, so the configuration must outlive the call; request_embeddings runs the call
  // within a single statement while its caller holds the configuration.
  const EmbeddingConfig& config_;
  std::size_t inputs_;
  std::string body_;
  bool indexing_;
  account::JournalTicket ticket_;
  std::string url_;
  std::string last_error_;
};

}  // namespace

tl::expected<EmbeddingBatch, store::StoreError> request_embeddings(const EmbeddingConfig& config,
                                                                   std::span<const std::string> texts, bool indexing) {
  // Nothing is journaled or sent for an empty batch, and the receipt stays empty, which
  // embed_query_text allows for.
  if (texts.empty()) return EmbeddingBatch{};
  if (texts.size() > kMaxBatch) {
    return fail(fmt::format("embed_batch size {} exceeds MAX_BATCH {}", texts.size(), kMaxBatch));
  }
  EmbeddingsRequest request{.model = config.model, .dimensions = config.dimensions};
  request.input.reserve(texts.size());
  // The clipped texts are views into `texts`; their characters are copied only when the JSON body
  // is written.
  for (const std::string& text : texts) request.input.push_back(common::scalar_prefix(text, kEmbeddingInputCharacters));
  auto body = embeddings_request_json(request);
  if (!body) return fail(std::move(body).error());

  const std::string_view operation =
      indexing ? account::kJournalScopeEmbeddings : account::kJournalScopeQueryEmbeddings;
  // The ticket is taken for the finished body, which then moves unchanged into the call, so the
  // journal entry and every try concern the same bytes.
  auto ticket = account::send_managed_request_journaled(operation, *body, config.session_token);
  if (!ticket) return fail(std::move(ticket).error());
  return EmbeddingsCall(config, texts.size(), std::move(*body), indexing, std::move(*ticket)).run();
}

tl::expected<std::vector<std::vector<float>>, store::StoreError> embed_query_text(const EmbeddingConfig& config,
                                                                                  std::span<const std::string> texts) {
  auto batch = request_embeddings(config, texts, false);
  if (!batch) return Unexpected(std::move(batch).error());
  if (batch->receipt) {
    // The vectors are already in hand, so the journal entry has served its purpose. If it cannot
    // be deleted, the call fails and the vectors are dropped.
    if (auto deleted = account::journal_delete_request(*batch->receipt); !deleted) {
      return fail(std::move(deleted).error());
    }
  }
  return std::move(batch->vectors);
}

}  // namespace tarvo::search
