// Applying the memory model's candidates: which candidates are accepted, and
// what one learning job writes (facts with their hash, entities, validity and
// status, the job marked done), all in one transaction.

#include "memory/knowledge/knowledge_facts.hpp"

#include "memory/clock.hpp"
#include "memory/tests/knowledge/knowledge_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace tarvo::memory {
namespace {

// Serves as both message text and quote, so the unchanged candidate is found in its message. It
// also carries the wording of a lasting preference.
constexpr std::string_view kTea = "I always prefer tea";

// A candidate that passes every check. The tests change what they are about and leave the rest
// alone, so a refusal can be put down to that change.
MemoryCandidate tea() {
  return MemoryCandidate{.topic_key = "diet.drink",
                         .kind = "preference",
                         .scope = "global",
                         .statement = "The user prefers tea",
                         .source_quote = std::string(kTea),
                         .confidence = 0.9F};
}

TEST(ValidateMemoryCandidate, AcceptsOnlyWellFormedLastingFactsQuotedFromTheProse) {
  // Each case edits a fresh candidate and may bring its own message text; without one it is
  // checked against the plain tea sentence.
  struct Case {
    std::string name;
    std::function<void(MemoryCandidate&)> change;
    bool accepted;
    std::string content = std::string(kTea);
  };
  // Several cases mark the two sides of a limit: a key may have 160 bytes but not 161, and
  // confidence runs from 0.65 to 1.0 with both ends included. The quote " tea " does occur in the
  // message and is refused for its length, three characters once trimmed. A quote must also stand
  // in the user's own prose, so the same sentence inside a code fence or on a line starting with >
  // does not count.
  const std::vector<Case> cases = {
      {"as given", [](MemoryCandidate&) {}, true},
      {"bare project key", [](MemoryCandidate& c) { c.topic_key = "project.alpha"; }, false},
      {"project attribute", [](MemoryCandidate& c) { c.topic_key = "project.alpha.deadline"; }, true},
      {"capital letter", [](MemoryCandidate& c) { c.topic_key = "Project.alpha.deadline"; }, false},
      {"161-byte key", [](MemoryCandidate& c) { c.topic_key = std::string(161, 'k'); }, false},
      {"160-byte key", [](MemoryCandidate& c) { c.topic_key = std::string(160, 'k'); }, true},
      {"confidence 0.64", [](MemoryCandidate& c) { c.confidence = 0.64F; }, false},
      {"confidence 0.65", [](MemoryCandidate& c) { c.confidence = 0.65F; }, true},
      {"confidence 1.0", [](MemoryCandidate& c) { c.confidence = 1.0F; }, true},
      {"confidence above 1", [](MemoryCandidate& c) { c.confidence = 1.01F; }, false},
      {"confidence NaN", [](MemoryCandidate& c) { c.confidence = std::numeric_limits<float>::quiet_NaN(); }, false},
      {"kind opinion", [](MemoryCandidate& c) { c.kind = "opinion"; }, false},
      {"scope local", [](MemoryCandidate& c) { c.scope = "local"; }, false},
      {"blank statement", [](MemoryCandidate& c) { c.statement = " \t "; }, false},
      {"quote of three characters", [](MemoryCandidate& c) { c.source_quote = " tea "; }, false},
      {"quote not in the message", [](MemoryCandidate& c) { c.source_quote = "I always prefer coffee"; }, false},
      {"quote only in fenced code", [](MemoryCandidate&) {}, false, "Look:\n```\nI always prefer tea\n```"},
      {"quote only on a quoted line", [](MemoryCandidate&) {}, false, "> I always prefer tea\nsays the doc"},
      {"quote in prose beside code", [](MemoryCandidate&) {}, true, "```\nx\n```\nI always prefer tea"},
      {"retraction without a cue", [](MemoryCandidate& c) { c.operation = "retract"; }, false},
      {"unknown operation", [](MemoryCandidate& c) { c.operation = "merge"; }, false},
      {"secret entity", [](MemoryCandidate& c) { c.entities = {"password=hunter2"}; }, false},
      {"five supersedes", [](MemoryCandidate& c) { c.supersedes = {"a", "b", "c", "d", "e"}; }, false},
      {"166-byte supersedes", [](MemoryCandidate& c) { c.supersedes = {std::string(166, 's')}; }, false},
      {"date not in the quote", [](MemoryCandidate& c) { c.valid_until = "2026-12-20"; }, false},
      {"date in the quote",
       [](MemoryCandidate& c) {
         // The date has to stand in the quote itself, so this case changes the end date, the quote
         // and the message together. The case before it changes only the end date and is refused.
         c.valid_until = "2026-12-20";
         c.source_quote = "I always prefer tea until 2026-12-20";
       },
       true, "I always prefer tea until 2026-12-20"},
      {"one-digit month",
       [](MemoryCandidate& c) {
         // The quote contains this date exactly as written, so what is refused is the form: the
         // month needs two digits.
         c.valid_until = "2026-1-20";
         c.source_quote = "I always prefer tea until 2026-1-20";
       },
       false, "I always prefer tea until 2026-1-20"},
  };
  for (const Case& c : cases) {
    MemoryCandidate candidate = tea();
    c.change(candidate);
    EXPECT_EQ(validate_memory_candidate(candidate, c.content), c.accepted) << c.name;
  }
}

// One entry with the prefix and a key is enough, wherever it stands in the list. A bare "pref:"
// names no preference, and "drink" without the prefix is a topic.
TEST(ValidateMemoryCandidate, SupersedesPreferenceNeedsAKeyAfterThePrefix) {
  EXPECT_TRUE(supersedes_preference({"diet", "pref:drink"}));
  EXPECT_FALSE(supersedes_preference({"pref:", "drink"}));
  EXPECT_FALSE(supersedes_preference({}));
}

class ApplyFactsTest : public testing::KnowledgeTest {
 protected:
  // Stores the message and its job row and returns the matching job. The row has to be in state
  // running with the same attempt number for a test to stand for a worker that holds the job.
  LearningJob running(int message_id, std::string_view content = kTea, std::string_view role = "user",
                      int created_at = 1700) {
    message(message_id, 1, content, role, created_at);
    exec(fmt::format("INSERT INTO memory_learning_jobs(message_id, status, attempts, updated_at) "
                     "VALUES ({}, 'running', 1, 0)",
                     message_id));
    return LearningJob{.content = std::string(content), .message_id = message_id, .attempts = 1};
  }

  // Returns how many facts were written. A failure also gives 0, but it is reported first, so it
  // cannot pass for a job that had nothing to store.
  std::size_t apply(const LearningJob& job, const std::vector<MemoryCandidate>& candidates) {
    auto written = apply_memory_candidates(db(), job, candidates);
    EXPECT_TRUE(written) << written.error().message();
    return written.value_or(0);
  }
};

TEST_F(ApplyFactsTest, AFactKeepsItsMessagesTimeNormalisedEntitiesAndFloatConfidence) {
  MemoryCandidate candidate = tea();
  candidate.statement = "  The user   prefers tea ";
  // Three spellings of one name have to end up as a single lowercase entity. "ai" and "User" are
  // dropped altogether, so the stored list is just ["paris"].
  candidate.entities = {" Paris ", "paris", "PARIS", "ai", "User"};
  const LearningJob job = running(5);
  EXPECT_EQ(apply(job, {candidate}), 1u);

  // The created_at of 1700 is the message's time, not the time of learning. The confidence reads
  // 0.899999976158142 because 0.9 is kept as a float and widened to a double when stored. Runs of
  // spaces inside the statement are reduced to one.
  EXPECT_EQ(text("SELECT message_id || '|' || topic_key || '|' || kind || '|' || scope || '|' || statement || '|' || "
                 "source_quote || '|' || entities_json || '|' || confidence || '|' || status || '|' || created_at || "
                 "'|' || operation || '|' || coalesce(valid_until, 'NULL') FROM memory_facts"),
            "5|diet.drink|preference|global|The user prefers tea|I always prefer tea|[\"paris\"]|0.899999976158142|"
            "active|1700|upsert|NULL");
  // The hash is of the lowercased statement.
  EXPECT_EQ(text("SELECT content_hash FROM memory_facts"),
            "96e9ddab3ae0eef7f66aaec0d4051124d5c700f8625bb9aafe735e9349d05c2f");
  EXPECT_EQ(texts("SELECT entity FROM memory_fact_entities"), std::vector<std::string>{"paris"});
  EXPECT_EQ(text("SELECT status || '|' || coalesce(last_error, '-') FROM memory_learning_jobs"), "done|-");
  // The terms come from the quote, the topic key, the statement and the entities, in that order,
  // and each word is kept once. The quote gives "always prefer tea", the key adds "diet drink",
  // the statement only "user prefers" because tea is already there, and the entity "paris". "I"
  // and "The" are left out.
  EXPECT_EQ(text("SELECT search_terms FROM memory_facts"), "always prefer tea diet drink user prefers paris");

  // Applied again: the job is no longer running, nothing changes.
  EXPECT_EQ(apply(job, {candidate}), 0u);
  EXPECT_EQ(scalar("SELECT count(*) FROM memory_facts"), 1);
}

TEST_F(ApplyFactsTest, AnOlderMessageLearnedLateIsStoredAsSuperseded) {
  MemoryCandidate coffee = tea();
  coffee.statement = "The user prefers coffee";
  coffee.source_quote = "I always prefer coffee";
  // Both messages carry the same created_at, 1700, so time cannot decide which fact is current;
  // the higher message id does.
  const LearningJob newer = running(12, "I always prefer coffee");
  const LearningJob older = running(10);
  EXPECT_EQ(apply(newer, {coffee}), 1u);
  // The late fact is still written and counted, but it goes in as superseded and leaves the active
  // one from message 12 untouched.
  EXPECT_EQ(apply(older, {tea()}), 1u);
  EXPECT_EQ(texts("SELECT message_id || ':' || status FROM memory_facts ORDER BY message_id"),
            (std::vector<std::string>{"10:superseded", "12:active"}));
}

TEST_F(ApplyFactsTest, ValidityIsStoredAsMidnightUtcAndOnlyEightCandidatesAreLookedAt) {
  std::vector<MemoryCandidate> nine;
  std::string content = "I always prefer tea until 2026-12-20";
  for (int index = 0; index < 9; ++index) {
    MemoryCandidate candidate = tea();
    // Every candidate gets its own topic, so none supersedes another and the number of facts
    // equals the number of candidates looked at.
    candidate.topic_key = fmt::format("diet.drink{}", index);
    candidate.source_quote = content;
    candidate.valid_until = "2026-12-20";
    nine.push_back(candidate);
  }
  EXPECT_EQ(apply(running(3, content), nine), 8u);
  // 1797724800 is 20807 days of 86400 seconds after the epoch, which is 2026-12-20 at 00:00 UTC.
  // The stored value therefore does not depend on the time zone of the machine.
  EXPECT_EQ(scalar("SELECT count(*) FROM memory_facts WHERE valid_until=1797724800"), 8);
  // The ninth candidate, index 8, is as valid as the others and is left out only because of its
  // place in the list.
  EXPECT_EQ(scalar("SELECT count(*) FROM memory_facts WHERE topic_key='diet.drink8'"), 0);
}

TEST_F(ApplyFactsTest, AssistantMessagesAndSecretsYieldNothingButTheJobIsDone) {
  EXPECT_EQ(apply(running(1, kTea, "assistant"), {tea()}), 0u);
  // The quote itself holds no secret, but the message around it does, and that is enough to refuse
  // everything learned from it.
  EXPECT_EQ(apply(running(2, "I always prefer tea. password=hunter2"), {tea()}), 0u);
  EXPECT_EQ(scalar("SELECT count(*) FROM memory_facts"), 0);
  // Storing nothing is still a finished result. If these jobs stayed running, they would look like
  // work that was never completed.
  EXPECT_EQ(scalar("SELECT count(*) FROM memory_learning_jobs WHERE status='done'"), 2);
}

}  // namespace
}  // namespace tarvo::memory
