// Listing, requesting and storing description embeddings; see
// description_embeddings.hpp.

#include "search/semantic/description_embeddings.hpp"

#include "account/journal/journal_store.hpp"
#include "common/crypto/sha256.hpp"
#include "search/semantic/embedding_store.hpp"

#include <utility>

namespace tarvo::search {

// Finds files whose description lacks a current vector, has those descriptions embedded, and
// writes the vectors back keyed by a hash of the text. Candidates carry the description from
// listing through the request to the write, where it is compared with the database again, since no
// transaction here spans the request. The hash written with each vector is what a later listing
// compares, so finished files drop out and edited ones return. The journal entry is deleted last,
// after the commit.
tl::expected<std::vector<EmbeddingCandidate>, store::StoreError> list_embedding_candidates(
    store::Connection& connection, std::string_view model, std::uint32_t dim, std::uint64_t limit,
    std::optional<std::int64_t> workspace_id) {
  if (auto migrated = migrate_embedding_model(connection, model); !migrated) {
    return tl::unexpected(std::move(migrated).error());
  }
  std::vector<EmbeddingCandidate> candidates;
  // A limit of zero still runs the relabelling above, but reads no files.
  if (limit < 1) return candidates;
  auto statement = connection.prepare(
      "SELECT f.id, f.path, m.description, e.model, e.dim, e.body_hash"
      " FROM files f"
      " JOIN file_doc_metadata m ON m.file_id = f.id"
      " JOIN roots r ON r.id = f.root_id"
      " LEFT JOIN file_embeddings e ON e.file_id = f.id"
      " WHERE length(m.description) > 0 AND (?1 IS NULL OR r.workspace_id = ?1)"
      " ORDER BY f.id");
  if (!statement) return tl::unexpected(std::move(statement).error());
  if (auto bound = statement->bind(1, workspace_id); !bound) return tl::unexpected(std::move(bound).error());
  // The limit counts accepted candidates, not rows read, which is why it is not in the SQL: with a
  // limit of 2 and the first three files current, the loop passes them and returns the fourth and
  // fifth.
  while (candidates.size() < limit) {
    auto row = statement->step();
    if (!row) return tl::unexpected(std::move(row).error());
    if (!*row) break;
    std::string description = statement->column_text(2).value_or("");
    // The left join gives nulls for a file without an embedding row, so it counts as not embedded.
    // Otherwise model, dimension and hash must all match; a 512-wide vector does not serve a
    // request for 768.
    const bool embedded = !statement->column_is_null(3) && statement->column_text(3) == model &&
                          statement->column_int64(4) == static_cast<std::int64_t>(dim) &&
                          statement->column_text(5) == common::sha256_hex(description);
    if (embedded) continue;
    candidates.push_back(EmbeddingCandidate{.path = statement->column_text(1).value_or(""),
                                            .file_id = statement->column_int64(0),
                                            .description = std::move(description)});
  }
  return candidates;
}

tl::expected<EmbeddingBatch, store::StoreError> request_description_vectors(
    const EmbeddingConfig& config, std::span<const EmbeddingCandidate> batch) {
  std::vector<std::string> texts;
  texts.reserve(batch.size());
  // Keeps batch order, because vectors are later matched to candidates by position alone.
  for (const auto& candidate : batch) texts.push_back(candidate.description);
  return request_embeddings(config, texts, /*indexing=*/true);
}

tl::expected<void, store::StoreError> store_description_vectors(store::Connection& connection,
                                                                std::span<const EmbeddingCandidate> batch,
                                                                const std::vector<std::vector<float>>& vectors,
                                                                const EmbeddingConfig& config) {
  // Begun before the first check, so no other connection can change a description between its
  // comparison and the commit.
  auto transaction = store::ImmediateTransaction::begin(connection);
  if (!transaction) return tl::unexpected(std::move(transaction).error());
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const EmbeddingCandidate& candidate = batch[i];
    auto statement = connection.prepare("SELECT description FROM file_doc_metadata WHERE file_id = ?1");
    if (!statement) return tl::unexpected(std::move(statement).error());
    if (auto bound = statement->bind(1, candidate.file_id); !bound) return tl::unexpected(std::move(bound).error());
    auto row = statement->step();
    if (!row) return tl::unexpected(std::move(row).error());
    // A metadata row deleted since listing gives no value and is treated like a changed
    // description.
    const std::optional<std::string> current = *row ? statement->column_text(0) : std::nullopt;
    if (!current || *current != candidate.description) {
      // One stale description rejects the whole batch: if the second of three changed, the first
      // one's insert is rolled back too.
      return tl::unexpected(store::StoreError::other(std::string(kDescriptionChangedWhileEmbedding)));
    }
    if (auto stored = insert_file_embedding(connection, candidate.file_id, config.model, config.dimensions,
                                            common::sha256_hex(candidate.description), vectors[i]);
        !stored) {
      return tl::unexpected(std::move(stored).error());
    }
  }
  return transaction->commit();  // leaving early above rolls back
}

tl::expected<void, store::StoreError> settle_embedding_receipt(const EmbeddingBatch& answer) {
  if (!answer.receipt) return {};
  if (auto deleted = account::journal_delete_request(*answer.receipt); !deleted) {
    return tl::unexpected(store::StoreError::other(deleted.error()));
  }
  return {};
}

tl::expected<void, store::StoreError> embed_descriptions(store::Connection& connection, const EmbeddingConfig& config,
                                                         std::span<const EmbeddingCandidate> batch) {
  auto answer = request_description_vectors(config, batch);
  if (!answer) return tl::unexpected(std::move(answer).error());
  // Returning here skips the settling, so the journal entry outlives a failed write.
  if (auto stored = store_description_vectors(connection, batch, answer->vectors, config); !stored) return stored;
  // An error from this step does not undo the vectors, which are already committed.
  return settle_embedding_receipt(*answer);
}

}  // namespace tarvo::search
