/*
 * Checks how memory episodes are stored, reinforced, searched, decayed and deleted, by calling the
 * library on a test database and reading the rows back with SQL. The functions take the time from
 * the clock, so the tests move last_seen_at and last_decayed_at with UPDATE between calls instead
 * of waiting. Scores and salience are single-precision sums, so most of them are compared with a
 * tolerance. Tests that expect exact ids or row counts rely on starting with no episodes.
 */
#include "memory/knowledge/episodes.hpp"

#include "common/crypto/blake3.hpp"
#include "memory/conversations/conversations.hpp"
#include "memory/conversations/messages.hpp"
#include "memory/conversations/revisions.hpp"
#include "memory/tests/knowledge/knowledge_fixture.hpp"

#include <gtest/gtest.h>

namespace tarvo::memory {
namespace {

class EpisodesTest : public testing::KnowledgeTest {
 protected:
  // The model name "m" is sent only together with an embedding, so the two are either both present
  // or both absent. Searches that filter by model rely on that name.
  std::int64_t upsert(std::string_view content, float salience = 1.0F,
                      std::optional<std::vector<float>> embedding = std::nullopt,
                      EpisodeKind kind = EpisodeKind::kAction) {
    auto id = upsert_memory_episode(db(), kind, content, embedding,
                                    embedding ? std::optional<std::string>("m") : std::nullopt, "chat",
                                    std::nullopt, salience);
    EXPECT_TRUE(id) << id.error().message();
    return id.value_or(0);
  }

  // Gives success a text of its own, so that one string comparison covers accepted and refused
  // input in the table below.
  std::string error_of(const tl::expected<std::int64_t, MemoryError>& result) {
    return result ? std::string("stored") : result.error().message();
  }
};

TEST_F(EpisodesTest, ContentAndEmbeddingAreCheckedInOrder) {
  struct Case {
    std::string content;
    std::optional<std::vector<float>> embedding;
    std::string result;
  };
  // The first two cases are wrong in both content and embedding, and the content error has to win,
  // which fixes the order of the checks. The third holds 32770 bytes with its spaces but is
  // stored, so the limit of 32768 applies to the trimmed text.
  const std::vector<Case> cases = {
      {" \n", std::vector<float>{}, "invalid input: episode content is empty"},
      {std::string(32769, 'x'), std::vector<float>{}, "invalid input: episode content exceeds 32768 bytes"},
      {" " + std::string(32768, 'x') + " ", std::nullopt, "stored"},
      {"x", std::vector<float>{}, "invalid input: episode embedding is empty"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(upsert_memory_episode(db(), EpisodeKind::kQuery, c.content, c.embedding, std::nullopt, "chat",
                                             std::nullopt, 1.0F)),
              c.result);
  }
}

TEST_F(EpisodesTest, RecordingAgainReinforcesOneEpisode) {
  // A salience of 10 is capped at 5. The hash checked below is that of the trimmed text, which is
  // why the later call without spaces finds the same episode.
  const auto first = upsert("  opened the report ", 10.0F);
  EXPECT_EQ(text("SELECT salience FROM memory_episodes"), "5.0");
  EXPECT_EQ(text("SELECT content_hash FROM memory_episodes"), common::blake3_hex("opened the report"));
  // Sets a known salience and a time far in the past. Without it, a repeat within the same second
  // could not be told from one that left last_seen_at alone.
  exec("UPDATE memory_episodes SET salience = 1.0, last_seen_at = 5");
  EXPECT_EQ(upsert("opened the report", 0.0F), first);
  EXPECT_EQ(scalar("SELECT count(*) FROM memory_episodes"), 1);
  // The repeat asked for salience 0.0, yet the stored 1.0 rises to 1.1: recording again adds to
  // what is there and does not replace it.
  EXPECT_EQ(text("SELECT salience FROM memory_episodes"), "1.1");
  EXPECT_GT(scalar("SELECT last_seen_at FROM memory_episodes"), 5);
  // The id follows directly on the first one, so the repeat above used up none. As a new episode
  // its requested 0.0 is raised to the floor of 0.05.
  EXPECT_EQ(upsert("something else", 0.0F), first + 1);
  // Salience is single precision, stored widened.
  const auto floor = text("SELECT salience FROM memory_episodes WHERE id = " + std::to_string(first + 1));
  EXPECT_EQ(static_cast<float>(std::stod(floor.value_or("0"))), 0.05F);
}

TEST_F(EpisodesTest, TheSameMessageRecordedTwiceLeavesOneEpisode) {
  const auto conversation = *create_conversation(db(), std::nullopt, std::nullopt);
  const auto message = *insert_chat_message(db(), conversation, MessageRole::kUser, "where is my invoice", {}, {}, {});
  const auto first = record_message_episode(db(), message, std::nullopt, std::nullopt);
  ASSERT_TRUE(first);
  exec("UPDATE memory_episodes SET salience = 0.5, last_seen_at = 5");
  // Unlike a repeated upsert, the same message does not count as seen again: last_seen_at stays 5
  // and the salience returns to 1.0 instead of growing past it. What the second call does add is
  // the embedding and its model, which were absent the first time.
  const auto second = record_message_episode(db(), message, std::vector<float>{1.0F, 0.0F}, std::string("m"));
  EXPECT_EQ(second, *first);
  EXPECT_EQ(scalar("SELECT count(*) FROM memory_episodes"), 1);
  EXPECT_EQ(text("SELECT salience || ' ' || last_seen_at || ' ' || embedding_model || ' ' || embedding_dim "
                 "FROM memory_episodes"),
            "1.0 5 m 2");

  const auto answer = *insert_chat_message(db(), conversation, MessageRole::kAssistant, "here", {}, {}, {});
  // An assistant message gives no episode and is reported as a missing row, which a caller can
  // tell apart from a database failure.
  EXPECT_TRUE(record_message_episode(db(), answer, std::nullopt, std::nullopt).error().is_no_row());

  // Editing the message away hides its episode from search, list and count.
  ASSERT_EQ(search_episodes_by_text(db(), "invoice", 5, std::nullopt)->size(), 1u);
  // Branching puts the new text in place of the message, so the message behind the episode is no
  // longer part of the shown conversation.
  ASSERT_TRUE(branch_conversation(db(), conversation, message, std::string("something else"), std::nullopt));
  EXPECT_TRUE(search_episodes_by_text(db(), "invoice", 5, std::nullopt)->empty());
  EXPECT_TRUE(list_memory_episodes(db(), 10, std::nullopt)->empty());
  EXPECT_EQ(count_active_episodes(db()), 0);
  // The episode is hidden, not deleted: decay still finds and rewrites it, even though the count
  // of active episodes is 0.
  EXPECT_EQ(decay_memory_episodes(db(), 0.0F)->rewritten, 1);
}

TEST_F(EpisodesTest, TextSearchKeepsRankOrderAndScoresByKindAndRecency) {
  upsert("quarterly budget review", 1.0F, std::nullopt, EpisodeKind::kDecision);
  upsert("budget", 0.5F, std::nullopt, EpisodeKind::kQuery);
  // Seen a week ago: the recency term is 0.2 / (1 + 1). A second passing
  // while the test runs moves a score by less than the tolerance.
  exec("UPDATE memory_episodes SET last_seen_at = unixepoch() - 604800");
  // The better text match comes first. The order follows the text rank, and the score is worked
  // out for each hit separately.
  auto hits = search_episodes_by_text(db(), "budget review", 10, std::nullopt);
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 2u);
  EXPECT_EQ((*hits)[0].episode.content, "quarterly budget review");
  // Adds up to 0.90: salience 1.0 at a weight of 0.25, 0.45 for the match, 0.1 for recency and
  // 0.10 for a decision. The query below gets 0.125 for its salience of 0.5 and 0.04 for its kind,
  // 0.715 in all.
  EXPECT_NEAR((*hits)[0].score, 1.0F * 0.25F + 0.45F + 0.1F + 0.10F, 1e-5);
  EXPECT_NEAR((*hits)[1].score, 0.5F * 0.25F + 0.45F + 0.1F + 0.04F, 1e-5);
  EXPECT_EQ(search_episodes_by_text(db(), "budget", 10, EpisodeKind::kQuery)->size(), 1u);
  // These characters have a meaning in full-text query syntax. With no word left to look for, the
  // search has to return an empty list and not a syntax error.
  EXPECT_TRUE(search_episodes_by_text(db(), "\"*:^", 10, std::nullopt)->empty());
  EXPECT_TRUE(search_episodes_by_text(db(), "budget", 0, std::nullopt)->empty());
}

TEST_F(EpisodesTest, EmbeddingSearchScoresSimilarityAndDropsWeakMatches) {
  // The cosine of (1, y) with (1, 0) is 1 / sqrt(1 + y²). Solving for 0.149 gives y of about 6.64,
  // a match just weak enough to be dropped.
  const float weak_y = std::sqrt(1.0F / (0.149F * 0.149F) - 1.0F);  // cosine 0.149 with (1, 0)
  upsert("same direction", 1.0F, std::vector<float>{2.0F, 0.0F});
  upsert("weak", 1.0F, std::vector<float>{1.0F, weak_y});
  // Three dimensions cannot be compared with a query of two, so this episode is missing from both
  // searches below, even from the one that keeps weak matches.
  upsert("other length", 1.0F, std::vector<float>{1.0F, 0.0F, 0.0F});
  upsert("twin", 1.0F, std::vector<float>{3.0F, 0.0F});

  auto strong = search_episodes_by_embedding(db(), {1.0F, 0.0F}, 10, std::nullopt, std::nullopt, true);
  ASSERT_TRUE(strong);
  ASSERT_EQ(strong->size(), 2u);
  // Equal scores keep the order in which they were read.
  EXPECT_EQ((*strong)[0].episode.content, "same direction");
  EXPECT_EQ((*strong)[1].episode.content, "twin");
  // The stored (2, 0) is twice as long as the query but points the same way, so its cosine is 1
  // and similarity gives the full 0.6. It was seen just now, so recency gives its full 0.2, and
  // the sum is 0.96.
  EXPECT_NEAR((*strong)[0].score, 0.1F + 0.2F + 0.6F + 0.06F, 1e-5);

  auto all = search_episodes_by_embedding(db(), {1.0F, 0.0F}, 10, std::nullopt, std::nullopt, false);
  ASSERT_TRUE(all && all->size() == 3u);
  EXPECT_EQ(all->back().episode.content, "weak");
  EXPECT_EQ(search_episodes_by_embedding(db(), {1.0F, 0.0F}, 1, std::nullopt, std::string("m"), false)->size(), 1u);
  EXPECT_TRUE(search_episodes_by_embedding(db(), {1.0F, 0.0F}, 10, std::nullopt, std::string("other"), false)->empty());
}

TEST_F(EpisodesTest, DecayLowersSalienceAndArchivesBelowTheFloor) {
  EXPECT_EQ(decay_memory_episodes(db(), -1.0F).error().message(),
            "invalid input: decay lambda must be a finite non-negative number");
  EXPECT_EQ(decay_memory_episodes(db(), std::nanf("")).error().kind(), MemoryError::Kind::InvalidInput);
  const auto low = upsert("already faint");
  const auto aged = upsert("ten days old");
  // A last decay ten days ahead, as after a clock change, gives a negative age. Used as it stands,
  // that would multiply the salience by exp(0.5), about 1.65, so such an episode must not grow.
  const auto future = upsert("decayed in the future");
  exec(fmt::format("UPDATE memory_episodes SET salience = 0.04 WHERE id = {}", low));
  exec(fmt::format("UPDATE memory_episodes SET last_decayed_at = last_decayed_at - 864000 WHERE id = {}", aged));
  exec(fmt::format("UPDATE memory_episodes SET last_decayed_at = last_decayed_at + 864000 WHERE id = {}", future));

  // Negative zero passes the check for a non-negative number. With a lambda of zero no salience
  // changes, so only the episode already at 0.04 falls below the floor; it is archived with its
  // value kept, and the other two count as rewritten.
  auto kept = decay_memory_episodes(db(), -0.0F);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->rewritten, 2);
  EXPECT_EQ(kept->archived, 1);
  EXPECT_EQ(text(fmt::format("SELECT status || ' ' || salience FROM memory_episodes WHERE id = {}", low)),
            "archived 0.04");
  EXPECT_EQ(count_active_episodes(db()), 2);

  // Each decay stamps now; age one episode again and move the other ahead.
  exec(fmt::format("UPDATE memory_episodes SET last_decayed_at = last_decayed_at - 864000 WHERE id = {}", aged));
  exec(fmt::format("UPDATE memory_episodes SET last_decayed_at = last_decayed_at + 864000 WHERE id = {}", future));
  ASSERT_TRUE(decay_memory_episodes(db(), 0.05F));
  // Ten days, or 864000 seconds, at 0.05 a day give exp(-0.5), about 0.607. The tolerance below
  // leaves room for a second passing during the test.
  const double expected = static_cast<double>(1.0F * std::exp(-0.05F * 10.0F));
  EXPECT_NEAR(std::stod(*text(fmt::format("SELECT salience FROM memory_episodes WHERE id = {}", aged))), expected,
              1e-3);
  EXPECT_EQ(text(fmt::format("SELECT salience FROM memory_episodes WHERE id = {}", future)), "1.0");
  // Three, not two: the archived episode is deleted along with the active ones.
  EXPECT_EQ(delete_all_episodes(db()), 3);
}

}  // namespace
}  // namespace tarvo::memory
