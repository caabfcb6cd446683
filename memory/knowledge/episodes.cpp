/*
 * Keeps memory episodes in SQLite: records them, finds them by text or embedding, lists, counts
 * and deletes them, and lets their salience fade until they are archived. Recording either
 * reinforces an active episode with the same content or, for one tied to a source, updates that
 * source's single row. The searches, the list and the count share one condition that hides
 * archived episodes and those of messages off the active path. Both searches add salience, recency
 * and kind to a score, but only the embedding search ranks by it. Decay works from the time each
 * episode was last decayed, so it can be run at irregular intervals.
 */
#include "memory/knowledge/episodes.hpp"

#include "common/crypto/blake3.hpp"
#include "common/text/f32_le.hpp"
#include "common/try.hpp"
#include "common/text/unicode.hpp"
#include "memory/clock.hpp"
#include "memory/text_helpers.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace tarvo::memory {

namespace {

constexpr std::size_t kSearchTerms = 16;
// Bounds for the salience a caller passes in. The reinforcing UPDATE repeats the upper one as a
// literal 5.0, so the two have to change together.
constexpr float kSalienceMin = 0.05F;
constexpr float kSalienceMax = 5.0F;
// Compared with the bare cosine, not the finished score, and only when the caller asks to drop
// weak matches.
constexpr float kWeakCosine = 0.15F;
constexpr float kSecondsPerDay = 86400.0F;

// The table name in front of each column keeps the list unambiguous in the text search, which
// joins the full-text table. An episode without a decay time reports the time it was last seen
// instead.
constexpr std::string_view kEpisodeColumns =
    "memory_episodes.id,memory_episodes.kind,memory_episodes.content,memory_episodes.embedding,"
    "memory_episodes.embedding_model,memory_episodes.embedding_dim,memory_episodes.content_hash,"
    "memory_episodes.salience,memory_episodes.last_seen_at,"
    "coalesce(memory_episodes.last_decayed_at,memory_episodes.last_seen_at),memory_episodes.source_type,"
    "memory_episodes.source_id,memory_episodes.access_count,memory_episodes.status,memory_episodes.created_at";

// Episodes of chat messages count only while the message is on an active path.
constexpr std::string_view kVisible =
    "(memory_episodes.source_type<>'message' OR EXISTS(SELECT 1 FROM active_messages am "
    "WHERE am.id=memory_episodes.source_id))";

// Added to the score as it is. The widest gap, decision over query, is 0.06, which in the
// embedding search weighs as much as 0.1 of cosine. A kind without a case here adds nothing.
float kind_weight(EpisodeKind kind) {
  switch (kind) {
    case EpisodeKind::kQuery: return 0.04F;
    case EpisodeKind::kAction: return 0.06F;
    case EpisodeKind::kDecision: return 0.10F;
    case EpisodeKind::kReflection: return 0.09F;
  }
  return 0.0F;
}

// The divisor of the recency terms: 1 for an episode seen now, growing by
// one per week of age.
float age_weeks_plus_one(const MemoryEpisode& episode, std::int64_t now) {
  // A `last_seen_at` ahead of the clock counts as age 0; without that, a time one week ahead would
  // make the divisor 0. An age of 14 days gives 14 / 7 + 1 = 3, so the recency term falls to a
  // third.
  const float age_days = static_cast<float>(std::max<std::int64_t>(now - episode.last_seen_at, 0)) / kSecondsPerDay;
  return age_days / 7.0F + 1.0F;
}

// An absent embedding stays absent and is bound as NULL, which lets the coalesce in the writes
// keep the stored one. `dimension` follows the same rule, so both columns are kept or replaced
// together.
std::optional<std::vector<std::uint8_t>> packed(const std::optional<std::vector<float>>& embedding) {
  if (!embedding) return std::nullopt;
  return common::encode_f32_le(*embedding);
}

std::optional<std::int64_t> dimension(const std::optional<std::vector<float>>& embedding) {
  if (!embedding) return std::nullopt;
  return static_cast<std::int64_t>(embedding->size());
}

// `e` must be at least as long as `q`, since its elements are read by the index of `q`; the caller
// compares the sizes first. For (1,0) and (1,1) the result is 1 / 1.414, about 0.707. A zero
// vector, or a pair with a tiny product of norms, gives 0 instead of a division by almost nothing.
float cosine(const std::vector<float>& q, const std::vector<float>& e) {
  float dot = 0.0F;
  float qq = 0.0F;
  float ee = 0.0F;
  for (std::size_t i = 0; i < q.size(); ++i) {
    dot += q[i] * e[i];
    qq += q[i] * q[i];
    ee += e[i] * e[i];
  }
  const float norms = std::sqrt(qq) * std::sqrt(ee);
  return norms < FLT_EPSILON ? 0.0F : dot / norms;
}

// Starts with AND, so it can only follow an existing condition. The text is written into the SQL
// and takes no parameter number, which leaves the numbering of the callers' placeholders as it is.
std::string kind_filter(const std::optional<EpisodeKind>& kind) {
  if (!kind) return {};
  return std::string(" AND memory_episodes.kind='") + std::string(episode_kind_text(*kind)) + "'";
}

// "tax" and "law" become "tax OR law": one matching term is enough for a hit, and bm25 then ranks
// the hits.
std::string join_terms(const std::vector<std::string>& terms) {
  std::string expression;
  for (const std::string& term : terms) {
    if (!expression.empty()) expression += " OR ";
    expression += term;
  }
  return expression;
}

}  // namespace

tl::expected<std::int64_t, MemoryError> upsert_memory_episode(store::Connection& connection, EpisodeKind kind,
                                                              std::string_view content,
                                                              const std::optional<std::vector<float>>& embedding,
                                                              const std::optional<std::string>& embedding_model,
                                                              std::string_view source_type,
                                                              std::optional<std::int64_t> source_id, float salience) {
  const std::string trimmed = common::trim_white_space(content);
  if (trimmed.empty()) return tl::unexpected(MemoryError::invalid_input("episode content is empty"));
  // Counts bytes, not characters, and only after trimming, so surrounding white space can't push a
  // content over the limit.
  if (trimmed.size() > kEpisodeContentBytes) {
    return tl::unexpected(MemoryError::invalid_input("episode content exceeds 32768 bytes"));
  }
  if (embedding && embedding->empty()) return tl::unexpected(MemoryError::invalid_input("episode embedding is empty"));

  const std::int64_t now = now_seconds();
  // Taken from the trimmed text, so contents that differ only in surrounding white space count as
  // the same episode.
  const std::string hash = common::blake3_hex(trimmed);
  const std::string_view kind_text = episode_kind_text(kind);
  // NaN compares false both ways; it is stored as the floor.
  const float clamped = salience > kSalienceMin ? std::min(salience, kSalienceMax) : kSalienceMin;

  // Without a source there is no unique key to conflict on, so a repeat is looked up by kind and
  // content hash. Archived rows do not match: the same content seen again after archiving starts a
  // new episode.
  if (!source_id) {
    std::optional<std::int64_t> existing;
    {
      auto lookup = TRY(connection.prepare(
          "SELECT id FROM memory_episodes WHERE kind=?1 AND content_hash=?2 AND status='active' "
          "AND source_id IS NULL ORDER BY id DESC LIMIT 1"));
      TRY(lookup.bind_all(kind_text, hash));
      if (TRY(lookup.step())) existing = lookup.column_int64(0);
    }
    if (existing) {
      // A repeat strengthens the episode: stored 0.8 and given 1.0 make max(0.8, 1.0) + 0.1 = 1.1,
      // and 5.0 stays 5.0. The decay time moves to now as well, or the next decay would also
      // charge the raised salience for the time before this repeat.
      TRY(connection.execute(
          "UPDATE memory_episodes SET content=?1,embedding=coalesce(?2,embedding),"
          "embedding_model=coalesce(?3,embedding_model),embedding_dim=coalesce(?4,embedding_dim),"
          "salience=MIN(MAX(salience,?5)+0.1,5.0),last_seen_at=?6,last_decayed_at=?6 WHERE id=?7",
          trimmed, packed(embedding), embedding_model, dimension(embedding), static_cast<double>(clamped), now,
          *existing));
      return *existing;
    }
  }

  // The WHERE in the conflict target matches a unique index over rows that have a source id. On a
  // conflict an archived episode becomes active again and salience can only rise, without the 0.1
  // of a repeat; kind and `last_seen_at` keep their stored values.
  TRY(connection.execute(
      "INSERT INTO memory_episodes(kind,content,embedding,embedding_model,embedding_dim,content_hash,salience,"
      "last_seen_at,last_decayed_at,created_at,source_type,source_id,access_count,status) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?8,?8,?9,?10,0,'active') "
      "ON CONFLICT(source_type,source_id) WHERE source_id IS NOT NULL DO UPDATE SET "
      "content=excluded.content,content_hash=excluded.content_hash,"
      "embedding=coalesce(excluded.embedding,embedding),"
      "embedding_model=coalesce(excluded.embedding_model,embedding_model),"
      "embedding_dim=coalesce(excluded.embedding_dim,embedding_dim),"
      "salience=MAX(salience,excluded.salience),status='active'",
      kind_text, trimmed, packed(embedding), embedding_model, dimension(embedding), hash,
      static_cast<double>(clamped), now, source_type, source_id));
  // Without a source id the statement can't have taken its update branch, so the rowid is that of
  // the new row. With one it may have, and the id is read back by the source.
  if (!source_id) return connection.last_insert_rowid();
  auto statement = TRY(connection.prepare("SELECT id FROM memory_episodes WHERE source_type=?1 AND source_id=?2"));
  TRY(statement.bind_all(source_type, *source_id));
  TRY(statement.step_row());
  return statement.column_int64(0);
}

tl::expected<std::int64_t, MemoryError> record_message_episode(store::Connection& connection,
                                                               std::int64_t message_id,
                                                               const std::optional<std::vector<float>>& embedding,
                                                               const std::optional<std::string>& embedding_model) {
  std::string content;
  {
    auto statement = TRY(connection.prepare("SELECT content FROM active_messages WHERE id=?1 AND role='user'"));
    TRY(statement.bind_all(message_id));
    TRY(statement.step_row());
    // A NULL content becomes empty text, which the upsert then refuses as invalid input.
    content = statement.column_text(0).value_or("");
  }
  // The message id as source makes recording the same message again update its one episode.
  return upsert_memory_episode(connection, EpisodeKind::kQuery, content, embedding, embedding_model, "message",
                               message_id, 1.0F);
}

tl::expected<std::vector<ScoredEpisode>, MemoryError> search_episodes_by_text(store::Connection& connection,
                                                                             std::string_view query,
                                                                             std::size_t limit,
                                                                             std::optional<EpisodeKind> kind) {
  const std::string expression = join_terms(fts_query_terms(query, kSearchTerms));
  if (limit == 0 || expression.empty()) return std::vector<ScoredEpisode>{};
  // bm25 decides both which rows pass the limit and their order, with the more recently seen first
  // on a tie.
  auto statement = TRY(connection.prepare(
      std::string("SELECT ") + std::string(kEpisodeColumns) +
      " FROM memory_episodes JOIN memory_episodes_fts ON memory_episodes_fts.rowid=memory_episodes.id"
      " WHERE memory_episodes_fts MATCH ?1 AND memory_episodes.status='active' AND " + std::string(kVisible) +
      kind_filter(kind) + " ORDER BY bm25(memory_episodes_fts), memory_episodes.last_seen_at DESC LIMIT ?2"));
  TRY(statement.bind_all(expression, static_cast<std::int64_t>(limit)));
  const std::vector<MemoryEpisode> episodes = TRY(read_all_rows(statement, map_memory_episode_row));
  const std::int64_t now = now_seconds();
  std::vector<ScoredEpisode> scored;
  for (const MemoryEpisode& episode : episodes) {
    // Does not reorder the rows, so scores need not fall along the result. A decision with
    // salience 1 seen now gets 0.25 + 0.45 + 0.2 + 0.10 = 1.0, and 0.9 after a week. Salience
    // above 1 adds nothing more here.
    const float score = std::min(episode.salience, 1.0F) * 0.25F + 0.45F + 0.2F / age_weeks_plus_one(episode, now) +
                        kind_weight(episode.kind);
    scored.push_back({episode, score});
  }
  return scored;
}

tl::expected<std::vector<ScoredEpisode>, MemoryError> search_episodes_by_embedding(
    store::Connection& connection, const std::vector<float>& query, std::size_t limit,
    std::optional<EpisodeKind> kind, const std::optional<std::string>& embedding_model, bool drop_weak) {
  if (query.empty() || limit == 0) return std::vector<ScoredEpisode>{};
  std::string sql = std::string("SELECT ") + std::string(kEpisodeColumns) +
                    " FROM memory_episodes WHERE memory_episodes.embedding IS NOT NULL"
                    " AND memory_episodes.status='active' AND " + std::string(kVisible);
  // ?1 and ?2 exist only with a model, so the bind below hangs on the same condition. There is no
  // LIMIT in the SQL because the ranking is known only after every candidate has been scored.
  if (embedding_model) sql += " AND memory_episodes.embedding_model=?1 AND memory_episodes.embedding_dim=?2";
  sql += kind_filter(kind);
  auto statement = TRY(connection.prepare(sql));
  if (embedding_model) TRY(statement.bind_all(*embedding_model, static_cast<std::int64_t>(query.size())));
  const std::vector<MemoryEpisode> episodes = TRY(read_all_rows(statement, map_memory_episode_row));

  const std::int64_t now = now_seconds();
  std::vector<ScoredEpisode> scored;
  for (const MemoryEpisode& episode : episodes) {
    // Needed even with a model given, as it checks the vector itself and not the stored dimension;
    // `cosine` would otherwise read past the end of a shorter one.
    if (!episode.embedding || episode.embedding->size() != query.size()) continue;
    const float similarity = cosine(query, *episode.embedding);
    if (drop_weak && similarity < kWeakCosine) continue;
    // With similarity 0.8, salience 1 and a query seen now: 0.1 + 0.2 + 0.48 + 0.04 = 0.82. A week
    // later the recency term is 0.05 and the score 0.77.
    const float score = 0.1F / age_weeks_plus_one(episode, now) + std::min(episode.salience, 1.0F) * 0.2F + similarity * 0.6F +
                        kind_weight(episode.kind);
    scored.push_back({episode, score});
  }
  std::stable_sort(scored.begin(), scored.end(),
                   [](const ScoredEpisode& a, const ScoredEpisode& b) { return a.score > b.score; });
  if (scored.size() > limit) scored.resize(limit);
  return scored;
}

tl::expected<std::vector<MemoryEpisode>, MemoryError> list_memory_episodes(store::Connection& connection,
                                                                           std::int64_t limit,
                                                                           std::optional<EpisodeKind> kind) {
  auto statement = TRY(connection.prepare(std::string("SELECT ") + std::string(kEpisodeColumns) +
                                          " FROM memory_episodes WHERE memory_episodes.status='active' AND " +
                                          std::string(kVisible) + kind_filter(kind) +
                                          " ORDER BY memory_episodes.last_seen_at DESC LIMIT ?1"));
  // SQLite takes a negative LIMIT as no limit, so such a value lists every visible active episode.
  TRY(statement.bind_all(limit));
  return TRY(read_all_rows(statement, map_memory_episode_row));
}

// Uses the conditions of `list_memory_episodes` without its kind and limit, so it gives the length
// of the full list.
tl::expected<std::int64_t, MemoryError> count_active_episodes(store::Connection& connection) {
  auto statement = TRY(connection.prepare(std::string("SELECT count(*) FROM memory_episodes WHERE "
                                                      "memory_episodes.status='active' AND ") +
                                          std::string(kVisible)));
  TRY(statement.step_row());
  return statement.column_int64(0);
}

// Works on any status, so archived and hidden episodes can be deleted too. False means that no row
// had this id.
tl::expected<bool, MemoryError> delete_memory_episode(store::Connection& connection, std::int64_t id) {
  TRY(connection.execute("DELETE FROM memory_episodes WHERE id=?1", id));
  return connection.changes() > 0;
}

tl::expected<std::int64_t, MemoryError> delete_all_episodes(store::Connection& connection) {
  TRY(connection.execute("DELETE FROM memory_episodes"));
  return connection.changes();
}

// Multiplies each active salience by exp(-lambda * days) and archives what falls below the floor,
// all in one transaction. Lambda is a rate per day: 0.1 over ten days turns 1.0 into about 0.37.
// Lambda 0 leaves the values as they are but still moves the decay times to now.
tl::expected<EpisodeDecay, MemoryError> decay_memory_episodes(store::Connection& connection, float lambda) {
  if (!std::isfinite(lambda) || lambda < 0.0F) {
    return tl::unexpected(MemoryError::invalid_input("decay lambda must be a finite non-negative number"));
  }
  // Takes the write lock before the read, so no other connection can change a salience between
  // reading it and writing the new one.
  auto transaction = TRY(store::ImmediateTransaction::begin(connection));
  const std::int64_t now = now_seconds();
  // Changes are collected first and written after the read has ended, because SQLite does not
  // define whether a running SELECT sees rows that are modified under it.
  std::vector<std::pair<std::int64_t, float>> updates;
  std::vector<std::int64_t> archives;
  {
    auto statement = TRY(connection.prepare(
        "SELECT id,salience,coalesce(last_decayed_at,last_seen_at) FROM memory_episodes WHERE status='active'"));
    while (TRY(statement.step())) {
      // A clock set back would give a negative time and make salience grow, so it counts as no
      // time passed.
      const auto elapsed = static_cast<float>(std::max<std::int64_t>(now - statement.column_int64(2), 0));
      const float salience =
          static_cast<float>(statement.column_double(1)) * std::exp(-lambda * elapsed / kSecondsPerDay);
      if (salience < kEpisodeArchiveFloor) {
        archives.push_back(statement.column_int64(0));
      } else {
        updates.emplace_back(statement.column_int64(0), salience);
      }
    }
  }
  for (const auto& [id, salience] : updates) {
    // Storing now as the decay time keeps the next run from charging the same span twice; runs
    // after 3 and then 4 days fade as much as one after 7.
    TRY(connection.execute("UPDATE memory_episodes SET salience=?1,last_decayed_at=?2 WHERE id=?3",
                           static_cast<double>(salience), now, id));
  }
  for (const std::int64_t id : archives) {
    // The row keeps the salience it had before this run; the decayed value served only for the
    // comparison with the floor.
    TRY(connection.execute("UPDATE memory_episodes SET status='archived',last_decayed_at=?2 WHERE id=?1", id, now));
  }
  TRY(transaction.commit());
  return EpisodeDecay{static_cast<std::int64_t>(updates.size()), static_cast<std::int64_t>(archives.size())};
}

}  // namespace tarvo::memory
