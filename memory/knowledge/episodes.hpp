#pragma once

// Episodic memory: short records of what the user asked or did (past
// questions, workspace actions, accepted rules), found again by text or by
// embedding. Each episode's salience decays with time; below a floor it is
// archived and no longer found. Episodes of chat messages that a revision
// took off the active path are hidden, not deleted.

#include "memory/memory_error.hpp"
#include "memory/conversations/message_record.hpp"
#include "store/connection.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::memory {

inline constexpr std::size_t kEpisodeContentBytes = 32768;
// Salience below this archives an episode at its next decay.
inline constexpr float kEpisodeArchiveFloor = 0.05F;

struct ScoredEpisode {
  MemoryEpisode episode;
  float score = 0.0F;
};

struct EpisodeDecay {
  std::int64_t rewritten = 0;  // salience lowered (or kept) and stamped
  std::int64_t archived = 0;
};

// Records or reinforces an episode: with a source, the (source type, id)
// pair names it; without one, the newest active episode of the same kind
// and content. The episode id.
tl::expected<std::int64_t, MemoryError> upsert_memory_episode(store::Connection& connection, EpisodeKind kind,
                                                              std::string_view content,
                                                              const std::optional<std::vector<float>>& embedding,
                                                              const std::optional<std::string>& embedding_model,
                                                              std::string_view source_type,
                                                              std::optional<std::int64_t> source_id, float salience);
// A user message of an active path as a `query` episode. Any other message
// is the no-rows storage error.
tl::expected<std::int64_t, MemoryError> record_message_episode(store::Connection& connection,
                                                               std::int64_t message_id,
                                                               const std::optional<std::vector<float>>& embedding,
                                                               const std::optional<std::string>& embedding_model);

// Best full-text rank first (ties: most recently seen), each with a score
// from salience, recency and kind; the score does not reorder.
tl::expected<std::vector<ScoredEpisode>, MemoryError> search_episodes_by_text(store::Connection& connection,
                                                                             std::string_view query,
                                                                             std::size_t limit,
                                                                             std::optional<EpisodeKind> kind);
// Highest score first over the episodes with an embedding of the query's
// length; `drop_weak` leaves out cosines below 0.15.
tl::expected<std::vector<ScoredEpisode>, MemoryError> search_episodes_by_embedding(
    store::Connection& connection, const std::vector<float>& query, std::size_t limit,
    std::optional<EpisodeKind> kind, const std::optional<std::string>& embedding_model, bool drop_weak);

tl::expected<std::vector<MemoryEpisode>, MemoryError> list_memory_episodes(store::Connection& connection,
                                                                           std::int64_t limit,
                                                                           std::optional<EpisodeKind> kind);
tl::expected<std::int64_t, MemoryError> count_active_episodes(store::Connection& connection);
tl::expected<bool, MemoryError> delete_memory_episode(store::Connection& connection, std::int64_t id);
tl::expected<std::int64_t, MemoryError> delete_all_episodes(store::Connection& connection);

// Lowers every active episode's salience by exp(-lambda x days since its
// last decay), archiving those that fall below the floor, in one immediate
// transaction.
tl::expected<EpisodeDecay, MemoryError> decay_memory_episodes(store::Connection& connection, float lambda);

}  // namespace tarvo::memory
