#include "assistant/stream/response_body_reader.hpp"

#include "assistant/tests/stream_stand_in.hpp"
#include "cua/client/kernel/kernel_registry.hpp"
#include "cua/client/turn/call_context.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stop_token>
#include <thread>

namespace tarvo::assistant {
namespace {

using nlohmann::json;
using tarvo::testing::Answer;
using tarvo::testing::Cut;
using testing::StreamStandInTest;
using testing::TimingCapture;
using namespace std::chrono_literals;

class ResponseBodyReaderTest : public StreamStandInTest {
 protected:
  // The answer has to be queued before the blocking send asks for it. A failed send records a test
  // failure and gives nullopt, so callers check the optional before using it.
  std::optional<ResponseBodyReader> open_reader(Answer answer) {
    backend().queue_answer("POST", "/responses", std::move(answer));
    auto response = send_model_request_blocking(client_, responses_url_, token_, json{{"input", "hi"}}, true,
                                                account::new_request_id());
    EXPECT_TRUE(response) << response.error().detail();
    if (!response) return std::nullopt;
    return ResponseBodyReader(std::move(*response));
  }

  // An empty result means the end of the body or a failed read, and only the failure also fails
  // the test. A read may fill less than the buffer, so the result is cut to the reported count.
  static std::string read_some(ResponseBodyReader& reader, std::size_t size) {
    std::string buffer(size, '\0');
    auto read = read_body_chunk(reader, buffer);
    EXPECT_TRUE(read) << read.error().text;
    return read ? buffer.substr(0, *read) : std::string();
  }
};

TEST_F(ResponseBodyReaderTest, HandsOutChunksPiecewiseAndEndsItsStageWithTheirStatistics) {
  TimingCapture timing(temp_ / "logs");
  {
    // The reader lives only in this block, so its stage has ended before the log is read below.
    auto reader = open_reader({.content_type = "text/event-stream", .chunks = {"abc", "defg"}});
    ASSERT_TRUE(reader);
    std::string empty;
    EXPECT_EQ(read_body_chunk(*reader, empty), 0u);  // an empty destination reads nothing
    std::string text;
    for (std::string piece; !(piece = read_some(*reader, 2)).empty();) text += piece;
    EXPECT_EQ(text, "abcdefg");
    EXPECT_EQ(read_some(*reader, 2), "");  // the end stays the end
  }
  std::size_t first_bytes = 0;
  for (const auto& event : timing.events()) first_bytes += event["event"] == "http.first_body_byte";
  EXPECT_EQ(first_bytes, 1u);
  const auto stage = timing.stage_events("http.response_body");
  ASSERT_EQ(stage.size(), 2u);
  EXPECT_EQ(stage[1]["data"]["outcome"], "ok");
  const auto metadata = stage[1]["data"]["metadata"];
  // 3 + 4 bytes in 2 chunks: the totals follow what arrived from the network, not the two-byte
  // reads above.
  EXPECT_EQ(metadata["received_bytes"], 7);
  EXPECT_EQ(metadata["chunks"], 2);
  EXPECT_EQ(metadata["transport_eof"], true);
  EXPECT_TRUE(metadata.contains("network_wait_ms") && metadata.contains("max_chunk_wait_ms"));
}

TEST_F(ResponseBodyReaderTest, ReadsWholeBodiesAsText) {
  struct Case {
    std::string name;
    Answer answer;
    // nullopt means that the read must fail with failure_code.
    std::optional<std::string> text;
    std::string failure_code;
    std::string outcome;
  };
  // In the invalid row, \xc3 is not followed by a continuation byte, so it and \xff each become
  // one replacement character while "(" survives. A body of exactly kBodyTextLimit bytes gets no
  // cut mark. In the last row the two-byte character starts on the last byte allowed, so it is
  // dropped whole and the text ends one byte short of the cap before the mark.
  const Case cases[] = {
      {"text", {.body = "{\"ok\":true} é"}, "{\"ok\":true} é", "", "ok"},
      {"invalid UTF-8", {.body = "ab\xc3(\xff"}, "ab\uFFFD(\uFFFD", "", "ok"},
      {"cut off", {.content_type = "text/event-stream", .chunks = {"a", "b"}, .cut = Cut::kMidBody}, std::nullopt,
       "network_body", "read_error"},
      {"as long as the cap", {.body = std::string(kBodyTextLimit, 'x')}, std::string(kBodyTextLimit, 'x'), "", "ok"},
      {"one byte past the cap", {.body = std::string(kBodyTextLimit + 1, 'x')},
       std::string(kBodyTextLimit, 'x') + std::string(kBodyCutMark), "", "ok"},
      {"a character across the cap", {.body = std::string(kBodyTextLimit - 1, 'x') + "\xc3\xa9"},
       std::string(kBodyTextLimit - 1, 'x') + std::string(kBodyCutMark), "", "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The pointer difference is the index of the case, which gives each case its own log
    // directory.
    TimingCapture timing(temp_ / ("logs-" + std::to_string(&c - cases)));
    auto reader = open_reader(c.answer);
    ASSERT_TRUE(reader);
    auto text = read_response_body_text(std::move(*reader));
    // Moving from the reader leaves the optional engaged; the reset destroys what remains before
    // the stage events are read.
    reader.reset();
    if (c.text) {
      ASSERT_TRUE(text) << text.error().detail();
      EXPECT_EQ(*text, *c.text);
    } else {
      ASSERT_FALSE(text);
      EXPECT_EQ(chat_failure_code(text.error()), c.failure_code) << text.error().detail();
    }
    const auto stage = timing.stage_events("http.response_body");
    ASSERT_EQ(stage.size(), 2u);
    EXPECT_EQ(stage[1]["data"]["outcome"], c.outcome);
  }
}

TEST_F(ResponseBodyReaderTest, APassedStatusCheckDeadlineEndsOnlyAWait) {
  auto reader = open_reader({.content_type = "text/event-stream", .chunks = {"ab", "cd"}, .chunk_interval = 200ms});
  ASSERT_TRUE(reader);
  EXPECT_EQ(read_some(*reader, 1), "a");
  reader->status_check_deadline = std::chrono::steady_clock::now() - 1s;
  EXPECT_EQ(read_some(*reader, 1), "b");  // the chunk at hand is served first
  const auto waited = reader->network_wait_us;
  std::string buffer(4, '\0');
  auto due = read_body_chunk(*reader, buffer);
  ASSERT_FALSE(due);
  EXPECT_TRUE(due.error().is_status_check_due());
  EXPECT_EQ(due.error().text, kStatusCheckDue);
  // A due status check comes back as an error but does not spoil the reader: with the deadline
  // cleared, the next read goes on to "cd".
  EXPECT_FALSE(reader->read_failed);
  EXPECT_GE(reader->network_wait_us, waited);
  reader->status_check_deadline.reset();
  EXPECT_EQ(read_some(*reader, 4), "cd");  // still usable
}

TEST_F(ResponseBodyReaderTest, AStopEndsABlockedReadAsCancelled) {
  TimingCapture timing(temp_ / "logs");
  {
    // The 30 s pause is far longer than the 5 s bound below, so a read that returns in time was
    // ended by the stop and not by data.
    auto reader = open_reader({.content_type = "text/event-stream", .chunks = {"ab", "cd"}, .chunk_interval = 30s});
    ASSERT_TRUE(reader);
    EXPECT_EQ(read_some(*reader, 8), "ab");
    std::jthread stopper([this] { stop_.request_stop(); });
    std::string buffer(8, '\0');
    const auto started = std::chrono::steady_clock::now();
    auto read = read_body_chunk(*reader, buffer);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    ASSERT_FALSE(read);
    ASSERT_TRUE(read.error().error);
    EXPECT_TRUE(read.error().error->is<ChatError::Cancelled>());
    // The stop stays requested, so reading the rest as text is cancelled too.
    auto text = read_response_body_text(std::move(*reader));
    ASSERT_FALSE(text);
    EXPECT_TRUE(text.error().is<ChatError::Cancelled>());
  }
  const auto stage = timing.stage_events("http.response_body");
  ASSERT_EQ(stage.size(), 2u);
  EXPECT_EQ(stage[1]["data"]["outcome"], "cancelled");
}

// Counts its stops, as a kernel host stops when it is destroyed.
class CountingKernel : public cua_client::CuaKernel {
 public:
  explicit CountingKernel(int& stops) : stops_(stops) {}
  ~CountingKernel() override { ++stops_; }

 private:
  int& stops_;
};

void start_kernel(const std::string& key, int& stops) {
  auto slot = cua_client::cua_kernel_registry().find_or_insert(key);
  ASSERT_TRUE(slot);
  **(*slot)->lock() = std::make_unique<CountingKernel>(stops);
}

// The lookup inserts an empty slot for an unknown key, so a key never used and one whose kernel
// was released both give false.
bool kernel_registered(const std::string& key) {
  return **(*cua_client::cua_kernel_registry().find_or_insert(key))->lock() != nullptr;
}

TEST(ReleaseCuaKernelOnCancel, AStoppedTurnGivesUpOnlyItsOwnKernel) {
  int stops = 0;
  start_kernel("release-test:1", stops);
  start_kernel("release-test:2", stops);
  std::stop_source turn;
  const cua_client::CuaCallContext context = cua_client::new_cua_call_context("release-test", 1, "", turn.get_token());

  release_cua_kernel_on_cancel(context);  // the turn ended normally
  EXPECT_EQ(stops, 0);
  EXPECT_TRUE(kernel_registered("release-test:1"));

  // The context is the same one as before; only the state of its stop token has changed, and that
  // decides whether the kernel goes.
  turn.request_stop();
  release_cua_kernel_on_cancel(context);
  EXPECT_EQ(stops, 1);
  EXPECT_FALSE(kernel_registered("release-test:1"));
  EXPECT_TRUE(kernel_registered("release-test:2"));
}

TEST(ReleaseCuaKernelOnCancelDeathTest, DoesNotCreateTheRegistry) {
  // A fresh process, where nothing has created the registry yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit code carries the answer out of the child process: 0 only if the registry still does
  // not exist after the release.
  EXPECT_EXIT(
      {
        std::stop_source turn;
        turn.request_stop();
        release_cua_kernel_on_cancel(cua_client::new_cua_call_context("release-test", 3, "", turn.get_token()));
        std::exit(cua_client::cua_kernel_registry_if_created() == nullptr ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarvo::assistant
