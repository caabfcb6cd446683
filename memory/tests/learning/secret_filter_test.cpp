// What the learner may see: credential markers keep a message out of
// learning (its job is "skipped"), and the eligible source leaves fenced code
// and quoted lines out.

#include "memory/learning/secret_filter.hpp"

#include "memory/learning/learning_jobs.hpp"
#include "memory/tests/knowledge/knowledge_fixture.hpp"

#include <gtest/gtest.h>

namespace tarvo::memory {
namespace {

class LearningQueueTest : public testing::KnowledgeTest {
 protected:
  std::optional<std::string> job_status(int message_id) {
    return text(fmt::format("SELECT status FROM memory_learning_jobs WHERE message_id={}", message_id));
  }
};

// Each text is checked by the filter and then stored as a user message,
// whose job must follow the filter's answer.
TEST_F(LearningQueueTest, ACredentialMarkerSkipsTheMessagesJob) {
  struct Case {
    const char* text;
    bool secret;
  };
  const Case cases[] = {
      {"Authorization: Bearer x", true},
      {"API_KEY=1", true},
      {"我的密码是 1234", true},
      {"密码：abc", true},
      {"Password: not needed here", true},
      {"-----BEGIN PRIVATE KEY-----", true},
      {"-----BEGIN OPENSSH PRIVATE KEY-----", true},
      {"-----BEGIN RSA PRIVATE KEY-----", true},
      {"-----BEGIN ENCRYPTED PRIVATE KEY-----", true},
      {"token GHP_abc", true},
      {"my key is AKIAIOSFODNN7EXAMPLE", true},
      {"I always wear a bearer", false},
      {"set api-key=1 in the file", false},
      {"密码 is a Chinese word", false},
      {"-----BEGIN PUBLIC KEY-----", false},
      {"-----BEGIN CERTIFICATE----- private key", false},
      {"I prefer green tea", false},
  };
  int id = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(contains_secret_marker(c.text), c.secret) << c.text;
    message(++id, 1, c.text);
    auto queued = enqueue_memory_learning_job(db(), id);
    ASSERT_TRUE(queued) << queued.error().message();
    EXPECT_EQ(*queued, !c.secret) << c.text;
    EXPECT_EQ(job_status(id), c.secret ? "skipped" : "pending") << c.text;
  }
}

TEST_F(LearningQueueTest, OnlyActiveUserMessagesAboveTheIgnoreMarkGetAJob) {
  message(1, 1, "my password: hunter2");
  message(2, 1, "I prefer tea", "assistant");
  message(3, 1, "> quoted\n```\ncode\n```");
  message(4, 1, "I prefer tea");
  message(5, 2, "left behind by an edit");
  message(6, 2, "the edited message");
  show_revision(1, 2, {6});
  message(7, 3, "learn me");
  exec("INSERT INTO app_settings(key, value, updated_at) VALUES "
       "('memory.learning.ignore_through_message_id', '4', 0)");

  struct Case {
    int message_id;
    bool queued;
    std::optional<std::string> status;
  };
  const Case cases[] = {
      {1, false, std::nullopt},  // at the ignore mark: no row
      {2, false, std::nullopt},  // not the user's
      {5, false, std::nullopt},  // not on the selected revision
      {6, true, "pending"},
      {6, false, "pending"},  // queued once only
  };
  for (const Case& c : cases) {
    auto queued = enqueue_memory_learning_job(db(), c.message_id);
    ASSERT_TRUE(queued) << queued.error().message();
    EXPECT_EQ(*queued, c.queued) << c.message_id;
    EXPECT_EQ(job_status(c.message_id), c.status) << c.message_id;
  }

  // Below the mark again, a message with only quotes and code has nothing to learn.
  exec("DELETE FROM app_settings");
  EXPECT_EQ(enqueue_memory_learning_job(db(), 1), false);
  EXPECT_EQ(job_status(1), "skipped");
  EXPECT_EQ(enqueue_memory_learning_job(db(), 2), false);
  EXPECT_EQ(job_status(2), std::nullopt);
  EXPECT_EQ(enqueue_memory_learning_job(db(), 3), false);
  EXPECT_EQ(job_status(3), "skipped");

  // Only the exact word "false" switches learning off.
  exec("INSERT INTO app_settings(key, value, updated_at) VALUES ('memory.learning.enabled', 'False', 0)");
  EXPECT_EQ(enqueue_memory_learning_job(db(), 4), true);
  exec("UPDATE app_settings SET value='false'");
  EXPECT_EQ(enqueue_memory_learning_job(db(), 7), false);
  EXPECT_EQ(job_status(7), std::nullopt);
}

TEST(EligibleSource, DropsFencedCodeAndQuotedLines) {
  struct Case {
    std::string_view message;
    std::string_view source;
  };
  const Case cases[] = {
      {"> q\n```\ncode\n```\nI prefer tea", "I prefer tea"},
      {"Note:\n```python\nsecret code\n```\nI prefer tea", "Note:\nI prefer tea"},
      {"a\n~~~\nb\nc", "a"},  // an unclosed fence drops the rest
      {"~~~\nb\n```\nc", "c"},  // tildes and backticks share one flag
      {"> quoted\n  > also quoted\nnot quoted > here", "not quoted > here"},
      {"line one\r\n\r\nline two\r\n", "line one\n\nline two"},
      {"``\n   ```js\nx", "``"},
      {"a\n  ```python\nx\n~~~\ny\n", "a\ny"},  // an indented fence still opens one
      {"a\n```\nnever closed\nstill code", "a"},
      {"``\nb\n  > quoted\nc > d\n \t\r\n", "``\nb\nc > d\n \t"},
      {"  indented\n\t\nend\n", "  indented\n\t\nend"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(eligible_source_text(c.message), c.source) << c.message;
}

}  // namespace
}  // namespace tarvo::memory
