/*
 * Turns one message and the known facts into a single journaled request and reads memory
 * candidates from its answer. The path runs from the verified session through the request body and
 * the journal admission to at most four attempts, which share one body and one request key. The
 * head callback moves the journal row while an attempt is still running, and the row is deleted
 * once read_answer has succeeded. Failure texts double as signals: record_outcome decides from
 * their wording how the job is recorded, so changing a text can change what happens to the job.
 */
#include "assistant/learning/memory_extract.hpp"

#include "account/http_transport.hpp"
#include "account/journal/admission.hpp"
#include "account/journal/images_worker.hpp"
#include "account/journal/journal_store.hpp"
#include "account/journal/outcome.hpp"
#include "account/session.hpp"
#include "account/signing.hpp"
#include "assistant/answer/output_text.hpp"
#include "assistant/learning/memory_schema.hpp"
#include "assistant/records/memory_extraction.hpp"
#include "common/text/ascii.hpp"
#include "common/config_env.hpp"
#include "common/json/json_reader.hpp"
#include "common/json/json_writer.hpp"
#include "common/text/unicode.hpp"
#include "memory/knowledge/preferences.hpp"
#include "memory/learning/secret_filter.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <thread>
#include <utility>

namespace tarvo::assistant {

namespace {

constexpr std::size_t kPreferenceStatementLimit = 100;
constexpr std::size_t kFactStatementLimit = 400;
// Charged on top of key and statement, so even an empty item costs 80: the preference budget of
// 6,500 covers at most 81 items and the fact budget of 13,500 at most 168.
constexpr std::size_t kObservationOverhead = 80;
constexpr int kMaxOutputTokens = 2500;

std::string text(std::string_view view) { return std::string(view); }

// The first of the three variables that is set wins, even when empty; a value
// that is not valid Unicode never reaches the configuration.
std::string memory_model() {
  const auto& env = common::ConfigEnv::instance();
  for (const std::string_view name : {"TARVO_MEMORY_MODEL", "TARVO_CHAT_MODEL", "TARVO_LLM_MODEL"}) {
    if (auto value = env.get(name)) return std::move(*value);
  }
  return text(kDefaultMemoryModel);
}

// `next` and `budgets` carry the walk's state from one call to the next, so the loop ends when the
// list is used up, not when a budget first runs short.
std::string observation_text(const std::string& source, std::span<const KnownFact> known) {
  nlohmann::json offered = nlohmann::json::array();
  ObservationBudgets budgets;
  std::size_t next = 0;
  while (auto item = next_budgeted_observation(known, next, budgets)) {
    offered.push_back({{"kind", item->kind},
                       {"scope", item->scope},
                       {"statement", item->statement},
                       {"topic_key", item->topic_key}});
  }
  nlohmann::ordered_json observation;
  observation["eligible_source"] = source;
  observation["existing_observations"] = std::move(offered);
  return common::write_json(observation);
}

std::string request_body(const std::string& model, const std::string& observations) {
  const nlohmann::json body = {
      {"model", model},
      {"store", false},
      {"max_output_tokens", kMaxOutputTokens},
      {"instructions", kMemoryExtractionInstructions},
      {"input", nlohmann::json::array({{{"role", "user"}, {"content", observations}}})},
      {"text",
       {{"format",
         {{"type", "json_schema"},
          {"name", kPersonalMemorySchemaName},
          {"strict", true},
          {"schema", memory_extraction_schema()}}}}},
  };
  return common::write_json(body);
}

// An id that is not plain header text counts as absent, and on_head then picks the journal state
// for an answer without an id.
std::optional<std::string> request_id_of(const account::HttpHeaders& headers) {
  const auto value = account::find_header(headers, "x-request-id");
  if (!value || !common::is_plain_header_text(*value)) return std::nullopt;
  return std::string(*value);
}

// How one attempt ended.
struct Attempt {
  std::string error;
  bool retry = false;
  std::optional<account::HttpHeaders> headers{};  // the answer's, when one came
};

// A missing or non-string status passes; a string other than "completed" ends the reading before
// any text is gathered. Without a message item `output` stays empty, and the verdict is left to
// deserialize_memory_extraction. The three failure texts used here are all listed in
// is_unusable_memory_answer.
tl::expected<std::vector<memory::MemoryCandidate>, std::string> read_answer(const std::string& body) {
  const auto document = common::parse_json(body, {.refuse_byte_order_mark = true,
                                                  .refuse_trailing_text = true,
                                                  .duplicate_keys = common::DuplicateKeys::kKeepLast});
  if (!document) return tl::unexpected(text(kMemoryInvalidResponseJson));
  if (document->is_object()) {
    const auto status = document->find("status");
    if (status != document->end() && status->is_string() && *status != "completed") {
      return tl::unexpected(text(kMemoryResponseIncomplete));
    }
  }
  std::string output;
  if (document->is_object()) {
    const auto items = document->find("output");
    if (items != document->end() && items->is_array()) {
      for (const auto& item : *items) {
        // An item without a type yields null here, which differs from "message", so it is passed
        // over like any other kind of item.
        if (!item.is_object() || item.value("type", nlohmann::json()) != "message") continue;
        const auto content = item.find("content");
        if (content != item.end() && content->is_array()) collect_output_text(output, *content);
      }
    }
  }
  auto extraction = deserialize_memory_extraction(output);
  if (!extraction) return tl::unexpected(text(kMemoryInvalidExtraction));
  std::vector<memory::MemoryCandidate> candidates = std::move(extraction->facts);
  // Keeps the front of the list: of 11 candidates the last three are dropped.
  if (candidates.size() > kMaxMemoryCandidates) candidates.resize(kMaxMemoryCandidates);
  return candidates;
}

}  // namespace

std::optional<KnownFact> next_budgeted_observation(std::span<const KnownFact> facts, std::size_t& next,
                                                   ObservationBudgets& budgets) {
  while (next < facts.size()) {
    // Advancing before the budget test keeps an item that does not fit from being tried again, and
    // lets the walk reach smaller ones behind it.
    const KnownFact& fact = facts[next++];
    const bool preference = fact.topic_key.starts_with(memory::kPreferenceTopicPrefix);
    const std::string_view statement =
        common::scalar_prefix(fact.statement, preference ? kPreferenceStatementLimit : kFactStatementLimit);
    std::size_t& budget = preference ? budgets.preferences : budgets.facts;
    const std::size_t cost = fact.topic_key.size() + statement.size() + kObservationOverhead;
    // With 150 left, a 20-byte key and a 100-byte statement cost 200 and are skipped; a later item
    // with the same key size and 30 bytes of statement costs 130, fits, and leaves 20.
    if (budget < cost) continue;
    budget -= cost;
    return KnownFact{fact.topic_key, std::string(statement), fact.scope, fact.kind};
  }
  return std::nullopt;
}

// Compares whole texts, so these failures must be returned bare: with a prefix or detail added,
// record_outcome would treat the job as one to recover instead of ending it.
bool is_unusable_memory_answer(std::string_view failure) {
  return failure == kMemoryInvalidResponseJson || failure == kMemoryResponseIncomplete ||
         failure == kMemoryInvalidExtraction || failure == kMemoryResponseTooLarge;
}

tl::expected<std::vector<memory::MemoryCandidate>, std::string> memory_extract(std::string_view message,
                                                                              std::span<const KnownFact> known) {
  auto session = account::verified_session_client();
  if (!session) return tl::unexpected(text(account::kBillingPredispatchRejectedPrefix) + session.error());
  const std::string model = memory_model();
  // The cut comes after the filtering, so text that is not eligible uses up none of the limit. The
  // journal is given this same cut source.
  const std::string source(common::scalar_prefix(memory::eligible_source_text(message), kMemorySourceLimit));
  const std::string body = request_body(model, observation_text(source, known));

  // Admission comes before the first send, since every attempt carries this ticket's request key.
  auto ticket = account::send_managed_request_journaled(account::kJournalScopeMemoryLearning, source, session->token);
  if (!ticket) return tl::unexpected(std::move(ticket).error());
  if (!account::http_transport_ready()) return tl::unexpected(text(kMemoryClientInitFailed));

  std::string_view base = session->base_url;
  while (base.ends_with('/')) base.remove_suffix(1);
  const std::string url = std::string(base) + "/responses";

  std::string last_error;
  for (int attempt = 1; attempt <= kMemoryAttempts; ++attempt) {
    // Checked again on each attempt because the account may change during a long request or the
    // wait after it, while the token was taken once at the start.
    if (auto matches = account::ensure_session_matches(session->token); !matches) {
      return tl::unexpected(std::move(matches).error());
    }
    // Built anew for each attempt, as on_head below refers to variables of this turn of the loop.
    // The Idempotency-Key stays the same, which marks a repeat as the same paid request.
    auto request = account::build_managed_request(account::HttpRequest{
        .method = "POST",
        .url = url,
        .headers = {{"Authorization", "Bearer " + session->token},
                    {"Idempotency-Key", ticket->request_key()},
                    {"Content-Type", "application/json"}},
        .body = body,
        .timeout = kMemoryAttemptTimeout,
        .body_limit = kMemoryResponseLimit,
    });
    if (!request) return tl::unexpected(std::move(request).error());

    // The row moves on the head alone, before any of the body is read: a
    // 2xx answer was charged even if its body then breaks off.
    std::optional<long> status;
    std::optional<std::string> request_id;
    std::optional<account::HttpHeaders> headers;
    std::optional<std::string> journal_failure;
    // Runs inside send_http. The status is stored before the journal write, so the code after the
    // call can tell an answer that broke off from one that never began.
    request->on_head = [&](long answered, const account::HttpHeaders& received) {
      status = answered;
      headers = received;
      request_id = request_id_of(received);
      auto recorded = account::journal_record_request_id(
          *ticket, request_id, account::images_journal_state(answered, request_id.has_value()));
      if (recorded) return true;
      journal_failure = std::move(recorded).error();
      return false;
    };
    const auto response = account::send_http(*request);
    // Tested ahead of the response: `status` is already set at this point, so a failed journal
    // write would otherwise be classified as an ordinary answer or a broken one.
    if (journal_failure) return tl::unexpected(std::move(*journal_failure));

    Attempt outcome;
    // Final, with no further attempt: the same answer would exceed the limit again.
    if (!response && response.error() == account::HttpFailure::TooLarge) {
      return tl::unexpected(text(kMemoryResponseTooLarge));
    }
    if (!status) {
      // No answer at all. A request that could not even be built was never
      // sent, so trying again would not help.
      if (!response && response.error() == account::HttpFailure::Build) {
        return tl::unexpected(text(kMemoryRequestInterrupted));
      }
      outcome = Attempt{text(kMemoryRequestInterrupted), true};
    } else if (!response || !common::is_valid_utf8(response->body)) {
      // The head arrived but the body is incomplete or not UTF-8. on_head has already recorded a
      // state from the status alone, so the row is marked retryable before the next attempt.
      if (auto recorded = account::journal_record_request_id(*ticket, request_id, account::kJournalStateRetryable);
          !recorded) {
        return tl::unexpected(std::move(recorded).error());
      }
      outcome = Attempt{text(kMemoryResponseInterrupted), true, headers};
    } else if (*status < 200 || *status > 299) {
      // A 402 gives "billing_predispatch_rejected HTTP 402" and returns at once; a 503 gives
      // "billing_recovery_required HTTP 503" and is tried again if retryable_upstream_failure
      // agrees.
      const bool rejected = *status == 401 || *status == 402;
      std::string error =
          fmt::format("{} HTTP {}", rejected ? "billing_predispatch_rejected" : "billing_recovery_required", *status);
      if (rejected || !account::retryable_upstream_failure(static_cast<std::uint16_t>(*status), response->body)) {
        return tl::unexpected(std::move(error));
      }
      outcome = Attempt{std::move(error), true, headers};
    } else {
      auto candidates = read_answer(response->body);
      if (!candidates) return candidates;
      // Reached only with readable candidates; an unusable answer has returned above and leaves
      // its row in place.
      if (auto deleted = account::journal_delete_request(*ticket); !deleted) {
        return tl::unexpected(std::move(deleted).error());
      }
      return candidates;
    }

    last_error = std::move(outcome.error);
    // No wait follows the last attempt, so four attempts have at most three pauses between them.
    if (attempt < kMemoryAttempts) {
      std::this_thread::sleep_for(account::parse_retry_after(
          static_cast<std::uint64_t>(attempt), outcome.headers ? &*outcome.headers : nullptr, ticket->request_key()));
    }
  }
  return tl::unexpected(std::move(last_error));
}

}  // namespace tarvo::assistant
