#pragma once

// Embedding vectors from the managed backend: one POST /embeddings per batch
// of at most 64 texts. Every call is paid, so it is journaled before anything
// is sent, sent with the same body and Idempotency-Key on every attempt,
// retried with growing waits on transient failures, and, when its outcome
// stays uncertain, settled by asking the backend for the stored result of the
// original request rather than paying twice.
//
//   auto batch = TRY(request_embeddings(config, texts, /*indexing=*/true));
//   ... commit batch.vectors ...
//   if (batch.receipt) TRY(account::journal_delete_request(*batch.receipt));
//
// Synchronous: a call blocks its thread on the network and on its own waits;
// several threads may call at once.

#include "account/journal/journal_store.hpp"
#include "search/semantic/embedding_config.hpp"
#include "search/classification/index_model_config.hpp"
#include "store/error.hpp"

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::search {

// Texts per request.
inline constexpr std::size_t kMaxBatch = 64;
// Characters (Unicode scalar values) of one text that are sent.
inline constexpr std::size_t kEmbeddingInputCharacters = 8000;
// Attempts of one call, numbered 0 to 3.
inline constexpr std::uint64_t kEmbeddingAttempts = 4;
// Characters of an error body quoted in a message.
inline constexpr std::size_t kErrorBodyExcerpt = 400;
// Largest answer read: live, or fetched back from the backend by request key.
inline constexpr std::size_t kStoredResultBudget = std::size_t{16} << 20;

inline constexpr std::string_view kEmbeddingsRoute = "/embeddings";

inline constexpr std::string_view kInvalidEmbeddingResponse = "Invalid embedding response; billing recovery required";
inline constexpr std::string_view kEmbeddingsRequestInterrupted = "embeddings request interrupted: ";
inline constexpr std::string_view kEmbeddingsResponseInterrupted = "embeddings response interrupted: ";
inline constexpr std::string_view kEmbeddingsJsonPrefix = "embeddings json: ";
inline constexpr std::string_view kEarlierFailure = "; earlier failure: ";

// The vectors of one call, in input order, and the receipt of its journal
// entry (absent only for an empty batch). Whoever holds the receipt settles
// it: journal_delete_request once the vectors are safely used; dropping it
// unsettled marks its entry inactive and leaves it for recovery.
struct EmbeddingBatch {
  std::vector<std::vector<float>> vectors;
  std::optional<account::JournalTicket> receipt;
};

// Embeds `texts` (at most 64). `indexing`: the journal operation is
// "embeddings" and the purpose header "indexing"; otherwise the operation is
// "query_embeddings" and the purpose header goes out empty. Every failure is
// StoreError::other with the whole message.
tl::expected<EmbeddingBatch, store::StoreError> request_embeddings(const EmbeddingConfig& config,
                                                                   std::span<const std::string> texts, bool indexing);

// Embeds query texts and settles the journal entry at once.
tl::expected<std::vector<std::vector<float>>, store::StoreError> embed_query_text(const EmbeddingConfig& config,
                                                                                  std::span<const std::string> texts);

}  // namespace tarvo::search
