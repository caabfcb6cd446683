// One model round that asks view_image for nine small files, each claiming a
// picture just inside the decoding budget (132 million pixels), or nine
// hostile files of one kind: every call gets its answer, the turn goes on,
// and the whole round costs the process a fraction of what one such picture
// would hold.

#include "assistant/tests/chat/project_turn_test.hpp"
#include "assistant/tests/scripted_rounds.hpp"
#include "documents/images/image_box_fit.hpp"
#include "documents/images/model_image_preview.hpp"
#include "documents/images/shown_picture.hpp"
#include "documents/images/picture_memory.hpp"
#include "documents/tests/images/costly_pictures.hpp"
#include "documents/tests/images/image_fixtures.hpp"
#include "documents/tests/images/picture_claims.hpp"
#include "tests/support/peak_memory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// A quarter of the 528 MB one of these pictures would hold.
constexpr std::uint64_t kRoundPeakKib = 256 * 1024;

class PictureRoundTurnTest : public testing::ProjectTurnTest {
 protected:
  std::string question() const override { return "Look at these nine pictures."; }

  // One model round that views `files`, then the answer: every call gets
  // its answer, and the round grows the process's peak by at most
  // `peak_kib`.
  void view_in_one_round(const std::vector<documents::testing::PictureClaim>& files,
                         std::uint64_t peak_kib = kRoundPeakKib) {
    std::vector<testing::ScriptedCall> calls;
    for (const documents::testing::PictureClaim& file : files) {
      const std::string path = (project_ / ("claim" + std::to_string(calls.size()) + "." + file.extension)).string();
      std::ofstream(path, std::ios::binary) << file.bytes;
      calls.push_back({"view_image", {{"path", path}}});
    }
    ASSERT_EQ(calls.size(), 9u);
    backend().queue_answer("POST", "/responses", testing::event_answer(testing::sse_chunks(
                                                      testing::function_call_round("resp_1", calls))));
    for (int i = 0; i < 3; ++i) {
      backend().queue_answer("POST", "/responses",
                             testing::event_answer(testing::sse_chunks(testing::text_round(
                                 "resp_last" + std::to_string(i), testing::structured_answer("Seen.")))));
    }

    ASSERT_TRUE(testing::reset_peak());
    const std::uint64_t before = testing::status_kib("VmRSS");
    ASSERT_NO_FATAL_FAILURE(run_turn());
    const std::uint64_t growth = testing::peak_growth_kib(before);
    EXPECT_LE(growth, peak_kib) << growth << " KiB";
    RecordProperty("round_peak_growth_kib", std::to_string(growth));
    EXPECT_EQ(documents::picture_memory_in_use(), 0u);

    const auto requests = backend().requests("POST", "/responses");
    ASSERT_GE(requests.size(), 2u);
    const json next = json::parse(requests[1].body);
    for (std::size_t i = 1; i <= calls.size(); ++i) {
      const auto output = testing::function_call_output_text(next, "call_resp_1_" + std::to_string(i));
      ASSERT_TRUE(output) << "call " << i << " got no answer";
      EXPECT_NE(output->find("image"), std::string::npos) << *output;
    }
  }
};

TEST_F(PictureRoundTurnTest, NinePicturesClaimingHugeSizesInOneRoundCostLittle) {
  std::vector<documents::testing::PictureClaim> files = documents::testing::picture_claims(11000, 12000);
  files.resize(9);
  view_in_one_round(files);
}

// Nine hostile files of one kind (TIFF strips, BMP compression values,
// arithmetic-coded and progressive JPEGs, lossless WebPs, header claims),
// TIFFs and BMPs named .png: the content is sniffed.
class HostilePictureRoundTurnTest : public PictureRoundTurnTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(HostilePictureRoundTurnTest, NineHostileFilesOfAKindInOneRoundCostLittle) {
  const auto kinds = documents::testing::hostile_pictures();
  ASSERT_LT(GetParam(), kinds.size());
  SCOPED_TRACE(kinds[GetParam()].kind);
  view_in_one_round(kinds[GetParam()].files);
}

// The nine pictures whose cost is in what their library inflates (OpenEXR
// files of many channels, an animated WebP, a 5000x5000 HDR, progressive
// JPEGs of narrow and of repeated scans) in one round, each named as a
// picture view_image takes: every call gets its answer, and the round
// stays within the budget the pictures share.
TEST_F(PictureRoundTurnTest, NineCostlyPicturesInOneRoundStayWithinTheBudget) {
  std::vector<documents::testing::PictureClaim> files;
  for (documents::testing::CostlyPicture& picture : documents::testing::costly_pictures()) {
    const auto format = documents::detect_image_format(picture.bytes);
    const char* extension = format == documents::ImageFormat::kWebp   ? "webp"
                            : format == documents::ImageFormat::kJpeg ? "jpg"
                                                                      : "png";
    files.push_back({picture.name, extension, std::move(picture.bytes)});
  }
  view_in_one_round(files, documents::kPictureMemoryBudget / 1024 + 64 * 1024);
}

// Nine progressive JPEGs that repeat a scan thousands of times, Huffman and
// arithmetic coded, in one round: each call is told why its picture cannot
// be decoded, and the round takes less than twice one that views nine real
// 1024x1024 pictures.
TEST_F(PictureRoundTurnTest, NineJpegsRepeatingAScanInOneRoundAreRefusedFast) {
  std::vector<documents::testing::PictureClaim> real;
  std::vector<documents::testing::PictureClaim> bombs;
  for (int i = 0; i < 9; ++i) {
    real.push_back({"real", "png", documents::testing::write_solid_png(1024, 1024, 0x33669900U + i)});
    bombs.push_back({"repeated scan", "jpg",
                     documents::testing::repeat_last_scan(
                         documents::testing::progressive_flat_jpeg(2048, 2048, i % 2 == 1), 3000)});
  }
  const auto started = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(view_in_one_round(real));
  const auto real_round = std::chrono::steady_clock::now() - started;
  backend().clear_requests();
  backend().clear_answers();
  ASSERT_TRUE(memory::insert_chat_message(store_->connection, conversation_id_, memory::MessageRole::kUser,
                                          question(), std::nullopt, std::nullopt, std::nullopt));
  const auto bombs_started = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(view_in_one_round(bombs));
  const auto bomb_round = std::chrono::steady_clock::now() - bombs_started;
  EXPECT_LE(bomb_round, 2 * real_round);
  const json next = json::parse(backend().requests("POST", "/responses")[1].body);
  for (std::size_t i = 1; i <= 9; ++i) {
    const auto output = testing::function_call_output_text(next, "call_resp_1_" + std::to_string(i));
    ASSERT_TRUE(output);
    EXPECT_NE(output->find("scans repeat or go back over finished coefficients"), std::string::npos) << *output;
    EXPECT_EQ(output->find("loaded"), std::string::npos) << *output;
  }
}

// Stop while view_image decodes a large valid picture ends the turn in a
// fraction of the time the decode alone takes: the decode stops part way.
TEST_F(PictureRoundTurnTest, StopDuringADecodeEndsTheTurnPartWay) {
  const std::string large = documents::testing::progressive_flat_jpeg(8192, 8192, true);
  // Timed as the turn's decode runs, but not through it: the turn would
  // find the picture this decode made kept.
  const documents::TargetSize shown = [](std::uint32_t width, std::uint32_t height) {
    const documents::ImageSize size =
        documents::fit_into_box(width, height, documents::kShownPictureSide, documents::kShownPictureSide);
    return std::pair{size.width, size.height};
  };
  const auto decode_started = std::chrono::steady_clock::now();
  ASSERT_TRUE(documents::decode_rgba_image_holding(large, shown));
  const auto whole_decode = std::chrono::steady_clock::now() - decode_started;
  const std::string path = (project_ / "large.jpg").string();
  std::ofstream(path, std::ios::binary) << large;
  script_rounds({{"view_image", {{"path", path}}}}, "Seen.");
  const auto previous = bind_conversation_workspace(store_->connection, conversation_id_, std::nullopt);
  ASSERT_TRUE(previous) << previous.error();
  const ChatCancellation turn;
  std::chrono::steady_clock::time_point asked;
  std::thread stopper([&] {
    const auto deadline = std::chrono::steady_clock::now() + 10 * whole_decode;
    while (documents::picture_memory_in_use() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    asked = std::chrono::steady_clock::now();
    chat_cancellation_request(turn);
  });
  const auto reply = run_chat_turn(*store_, conversation_id_, "tarvo-response", false, turn, [](json) {});
  const auto ended = std::chrono::steady_clock::now();
  stopper.join();
  documents::set_current_workspace_id(*previous);
  ASSERT_TRUE(reply) << reply.error().detail();
  EXPECT_NE(reply->text.find(kStoppedTurnNotice), std::string::npos) << reply->text;
  EXPECT_LE(ended - asked, whole_decode / 2);
  EXPECT_EQ(documents::picture_memory_in_use(), 0u);
}

INSTANTIATE_TEST_SUITE_P(EachKind, HostilePictureRoundTurnTest,
                         ::testing::Range<std::size_t>(0, documents::testing::hostile_pictures().size()));

}  // namespace
}  // namespace tarvo::assistant
