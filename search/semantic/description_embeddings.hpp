#pragma once

// Embedding the classifier descriptions of indexed files: which files still
// need a vector, and one batch requested from the backend and stored. The
// background embedding job and document question answering both keep
// `file_embeddings` current through these, so a description is embedded and
// stored the same way whoever asks.
//
//   auto listed = TRY(list_embedding_candidates(connection, config.model, config.dimensions, 5000, std::nullopt));
//   for (batch of at most 64) TRY(embed_descriptions(connection, config, batch));

#include "search/semantic/embedding_config.hpp"
#include "search/semantic/embeddings_client.hpp"
#include "store/connection.hpp"
#include "store/error.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::search {

inline constexpr std::string_view kDescriptionChangedWhileEmbedding =
    "Document description changed while embedding; original receipt retained";

// One file to embed.
struct EmbeddingCandidate {
  std::string path;
  std::int64_t file_id = 0;
  // The description at listing time: the exact text that is embedded.
  std::string description;

  bool operator==(const EmbeddingCandidate&) const = default;
};

// The files, in ascending id, that have a non-empty description and no
// vector of this model and dimension for it, at most `limit` of them;
// within one workspace when one is given. Relabels alias rows first.
tl::expected<std::vector<EmbeddingCandidate>, store::StoreError> list_embedding_candidates(
    store::Connection& connection, std::string_view model, std::uint32_t dim, std::uint64_t limit,
    std::optional<std::int64_t> workspace_id);

// The vectors of one batch (at most 64 candidates), requested as indexing
// work; the caller settles the answer's receipt once they are stored.
tl::expected<EmbeddingBatch, store::StoreError> request_description_vectors(
    const EmbeddingConfig& config, std::span<const EmbeddingCandidate> batch);

// Stores the batch's vectors (one per candidate, in order) in one immediate
// transaction that first checks every description is still the one
// embedded; kDescriptionChangedWhileEmbedding when one changed, and nothing
// is written.
tl::expected<void, store::StoreError> store_description_vectors(store::Connection& connection,
                                                                std::span<const EmbeddingCandidate> batch,
                                                                const std::vector<std::vector<float>>& vectors,
                                                                const EmbeddingConfig& config);

// Deletes the journal entry of an answer whose vectors are committed; an
// answer without a receipt has nothing to settle.
tl::expected<void, store::StoreError> settle_embedding_receipt(const EmbeddingBatch& answer);

// The three above in order on one connection: request, store, settle.
tl::expected<void, store::StoreError> embed_descriptions(store::Connection& connection, const EmbeddingConfig& config,
                                                         std::span<const EmbeddingCandidate> batch);

}  // namespace tarvo::search
