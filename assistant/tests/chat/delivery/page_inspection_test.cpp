/*
 * Plays tool results through the delivery steps against real files in a temporary folder and
 * checks when delivery_gate_notice blocks the answer and with what text. DeckTurn holds one
 * TurnToolState that process, view and the gate share, so a test reads as a sequence of tool calls
 * whose effects add up. A deck has to be written, verified with a matching fingerprint and have
 * its pages seen before the notice goes away. A page becomes seen through view_image, as an
 * attached preview, or by showing pixels that were seen earlier in the turn.
 */
#include "assistant/chat/delivery/page_inspection.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "assistant/chat/delivery/delivery_gate.hpp"
#include "assistant/chat/delivery/delivery_tracking.hpp"
#include "documents/tests/images/image_fixtures.hpp"
#include "documents/tests/timing/manual_timing_clock.hpp"
#include "documents/timing/task_timing.hpp"
#include "common/text/base64.hpp"
#include "common/crypto/sha256.hpp"
#include "tests/support/temp_dir.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// The image allowance a turn starts with. DeckTurn copies it, and the copy shrinks as previews are
// attached.
constexpr uint64_t kResponseImageBudget = 1'048'576;
// Opening of the notice; each expected text appends "- ", the deck path and the reason, so wording
// and punctuation are compared exactly.
constexpr std::string_view kBlocked =
    "Document delivery is blocked by the host quality gate. Do not answer or claim completion yet. Resolve every item "
    "below, then continue:\n";

// Stands in for the model image encoder: the picture as it is, within the
// budget.
std::optional<documents::EncodedPreview> encode_as_is(std::string_view bytes, uint64_t budget, bool full_size) {
  // Fails the test if a preview is ever requested at less than full size.
  EXPECT_TRUE(full_size);
  // The limit is compared with the raw picture size, not with the longer base64 text.
  if (bytes.size() > budget) return std::nullopt;
  // The second field reports the raw size too, which is why the budget check below can add up
  // plain file sizes.
  return documents::EncodedPreview{"data:image/png;base64," + common::base64_encode(bytes), bytes.size()};
}

// Declines every page, so nothing gets attached and pages have to be loaded with view_image. This
// is the default encoder of process and verify.
std::optional<documents::EncodedPreview> encode_nothing(std::string_view, uint64_t, bool) { return std::nullopt; }

// The temporary stream closes at the end of the statement, so the bytes are on disk before the
// next line reads or hashes them. Binary mode keeps them unchanged.
void write_file(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A turn with a written deck and its rendered pages in a private folder.
struct DeckTurn {
  // Has to stay ahead of deck, whose initializer uses it: members are initialized in order of
  // declaration.
  tarvo::testing::TempDir dir;
  std::string deck = (dir / "deck.pptx").string();
  TurnToolState state = new_turn_tool_state("a deck about our product");
  uint64_t budget = kResponseImageBudget;

  std::string page(int number) const { return (dir / fmt::format("page-{}.png", number)).string(); }

  // The colour decides the pixels, while compression_level changes only the bytes of the file.
  // Tests use this to tell pixel comparison from byte comparison.
  void render(int number, uint32_t colour, int compression_level = 6) const {
    write_file(page(number), documents::testing::write_solid_png(64, 48, colour, compression_level));
  }

  // One tool result through the delivery steps, in the turn's order.
  std::optional<json> process(std::string_view tool, const json& arguments, json& result,
                              const PreviewEncoder& encode = encode_nothing) {
    // The steps edit the same result in place and share state, so what a test reads from result is
    // the outcome of the whole chain.
    document_inspection_delta(state, tool, result, true);
    // view_image skips this step; view reports the loaded page through record_page_image_delivery
    // instead.
    if (tool != "view_image") track_document_delivery_state(state, tool, arguments, result, true);
    draft_delivery_readiness(state, tool, result, true);
    auto message = prepare_inline_previews(state, tool, result, true, budget, encode);
    page_image_delivery_status(state, tool, result, true);
    plan_checkpoint_notice(state, tool, result, true);
    return message;
  }

  // Builds a passing verify_document result by hand and runs it through process. Without a
  // fingerprint it takes the hash of the deck as it is on disk now; passing another one imitates a
  // verification of older content. The attached message, if wanted, comes back through the
  // pointer.
  json verify(int pages, std::optional<std::string> fingerprint = std::nullopt,
              const PreviewEncoder& encode = encode_nothing, std::optional<json>* message = nullptr) {
    json listed = json::array();
    for (int number = 1; number <= pages; ++number) listed.push_back(page(number));
    // Both lists start with all pages; the delivery steps then shorten inspection_pages in this
    // object.
    json result = {{"path", deck},
                   {"status", "awaiting_visual_inspection"},
                   {"fingerprint", fingerprint.value_or(common::sha256_hex(read_file(deck)))},
                   {"pages", listed},
                   {"inspection_pages", listed}};
    auto attached = process("verify_document", {{"path", deck}}, result, encode);
    if (message != nullptr) *message = std::move(attached);
    return result;
  }

  // The model loads a page with view_image and the host attaches it.
  void view(int number) {
    const json path = {{"path", page(number)}};
    json result = path;
    process("view_image", path, result);
    // The picture is read from disk at this moment, so a page rendered again has to be rendered
    // before view is called.
    record_page_image_delivery(state, "view_image", path, path, true, read_file(page(number)));
  }
};

json page_list(const DeckTurn& turn, std::initializer_list<int> numbers) {
  json pages = json::array();
  for (int number : numbers) pages.push_back(turn.page(number));
  return pages;
}

// Follows one deck through write, verification, viewing, a rewrite and a second verification,
// checking the gate after each stage.
TEST(PageInspectionTest, DeliveryWaitsForVerifiedAndSeenPagesOfTheCurrentFile) {
  DeckTurn turn;
  write_file(turn.deck, "deck v1");
  json written = {{"path", turn.deck}};
  turn.process("create_presentation", {{"path", turn.deck}}, written);
  EXPECT_EQ(delivery_gate_notice(turn.state),
            std::string(kBlocked) + "- " + turn.deck + ": the latest document write has not passed verify_document");

  // Each page gets its own colour, 0x10203001 to 0x10203003, so no page can pass as a copy of
  // another.
  for (int number = 1; number <= 3; ++number) turn.render(number, 0x10203000u + number);
  const json first = turn.verify(3);
  EXPECT_EQ(first["inspection_pages"], page_list(turn, {1, 2, 3}));
  EXPECT_EQ(first["reused_inspection_pages"], json::array());
  EXPECT_EQ(first["message"],
            "Rendered 3 pages; 3 require view_image, 0 reuse identical pixels already loaded in this run. Inspect all "
            "inspection_pages before delivery.");
  EXPECT_EQ(first["review_decision"]["image_inputs_complete"], false);
  EXPECT_EQ(delivery_gate_notice(turn.state),
            fmt::format("{}- {}: 3 rendered page(s) still require view_image: {}, {}, {}", kBlocked, turn.deck,
                        turn.page(1), turn.page(2), turn.page(3)));

  for (int number = 1; number <= 3; ++number) turn.view(number);
  EXPECT_EQ(delivery_gate_notice(turn.state), std::nullopt);

  // No tool call follows this write, yet the notice returns: the gate looks at the file itself and
  // not just at recorded tool results.
  write_file(turn.deck, "deck v2");
  EXPECT_EQ(delivery_gate_notice(turn.state),
            std::string(kBlocked) + "- " + turn.deck +
                ": file changed after verification; rerun verify_document and inspect all inspection_pages");

  // Pages 1 and 3 saved again with other compression (same pixels, other
  // bytes); page 2 shows something new.
  const std::string old_first_page = read_file(turn.page(1));
  turn.render(1, 0x10203001u, 9);
  turn.render(3, 0x10203003u, 0);
  turn.render(2, 0x77777777u);
  // Guards the premise of the reuse check: if the bytes were equal, reuse would not show that
  // pixels are compared.
  ASSERT_NE(read_file(turn.page(1)), old_first_page);

  // A verification that reports the file as it was before: nothing reused.
  const json stale = turn.verify(3, common::sha256_hex(std::string_view("deck v1")), encode_as_is);
  // The deck now holds "deck v2", so the "deck v1" hash does not match. Nothing is reused or
  // attached, although encode_as_is would accept the pages.
  EXPECT_EQ(stale["reused_inspection_pages"], json::array());
  EXPECT_FALSE(stale.contains("attached_preview_pages"));

  // With the current hash, pages 1 and 3 match pixels seen before the rewrite, so only page 2 is
  // left to view.
  const json second = turn.verify(3);
  EXPECT_EQ(second["inspection_pages"], page_list(turn, {2}));
  EXPECT_EQ(second["reused_inspection_pages"], json::array({1, 3}));
  EXPECT_EQ(delivery_gate_notice(turn.state),
            fmt::format("{}- {}: 1 rendered page(s) still require view_image: {}", kBlocked, turn.deck, turn.page(2)));
  turn.view(2);
  EXPECT_EQ(delivery_gate_notice(turn.state), std::nullopt);
}

TEST(PageInspectionTest, AttachesAtMostEightPreviewsWithinTheBudget) {
  struct Case {
    int pages;
    std::size_t attached;
    bool complete;
  };
  // With 10 pages, 8 are attached and 2 remain, so the gate stays closed; with 3 pages all fit and
  // it opens without view_image.
  for (const Case c : {Case{10, 8, false}, Case{3, 3, true}}) {
    DeckTurn turn;
    write_file(turn.deck, "deck");
    uint64_t encoded_bytes = 0;
    for (int number = 1; number <= c.pages; ++number) {
      turn.render(number, 0xA0000000u + number);
      // Adds up only the pages expected to be attached, as the others must not use the budget.
      encoded_bytes += number <= static_cast<int>(c.attached) ? read_file(turn.page(number)).size() : 0;
    }
    const tarvo::testing::TempDir logs;
    const documents::testing::DiagnosticsCapture diagnostics;
    auto timing = documents::task_timing_open(logs.path(), "chat", 1, "gpt-test", {nullptr, documents::kHeartbeatPeriod, diagnostics.sink()});
    std::optional<json> message;
    json result;
    {
      // The timing log is current only inside this block, so it has to enclose verify and end
      // before timing.finish.
      auto scope = documents::task_timing_set_current(timing.log());
      result = turn.verify(c.pages, std::nullopt, encode_as_is, &message);
    }
    timing.finish("ok");

    ASSERT_TRUE(message) << c.pages;
    EXPECT_EQ((*message)["role"], "user");
    const json& content = (*message)["content"];
    // Each attached page contributes two items, a text naming it and then its picture: 16 items
    // for 8 pages.
    ASSERT_EQ(content.size(), 2 * c.attached);
    EXPECT_EQ(content[0]["type"], "input_text");
    EXPECT_TRUE(content[0]["text"].get<std::string>().starts_with("Rendered document preview: " + turn.page(1) +
                                                                  ". Inspect this full-size page"));
    EXPECT_EQ(content[1],
              (json{{"type", "input_image"},
                    {"detail", "high"},
                    {"image_url", "data:image/png;base64," + common::base64_encode(read_file(turn.page(1)))}}));
    json attached = json::array();
    json remaining = json::array();
    for (int number = 1; number <= c.pages; ++number) {
      (number <= static_cast<int>(c.attached) ? attached : remaining).push_back(turn.page(number));
    }
    EXPECT_EQ(result["attached_preview_pages"], attached);
    EXPECT_EQ(result["inspection_pages"], remaining);
    EXPECT_EQ(result["message"],
              fmt::format("{} page previews attached to this model input; {} still require view_image. Inspect "
                          "attached pages before delivery or repairs.",
                          c.attached, c.pages - c.attached));
    EXPECT_EQ(turn.budget, kResponseImageBudget - encoded_bytes);
    EXPECT_EQ(result["review_decision"]["image_inputs_complete"], c.complete) << c.pages;
    // Checks the instruction by its length, so rewording either variant means updating these
    // numbers.
    EXPECT_EQ(result["review_decision"]["instruction"].get<std::string>().size(), c.complete ? 519u : 127u);
    EXPECT_EQ(delivery_gate_notice(turn.state).has_value(), !c.complete);

    const auto folder = documents::task_timing_folder(*timing.log());
    ASSERT_TRUE(folder);
    const auto events = documents::testing::read_events(*folder / documents::kEventsFileName);
    const auto marks = documents::testing::events_named(events, "document.inspection_delta");
    ASSERT_EQ(marks.size(), 1u);
    // The mark counts pages before previews are attached: required is 10 in the first case even
    // though only 2 remain afterwards.
    EXPECT_EQ(marks[0]["data"], (json{{"pages", c.pages}, {"required", c.pages}, {"reused", 0}}));
    std::vector<json> stage_ends;
    for (const auto& end : documents::testing::events_named(events, "stage.end")) {
      if (end["data"]["stage"] == "document.prepare_inline_previews") stage_ends.push_back(end["data"]);
    }
    ASSERT_EQ(stage_ends.size(), 1u);
    EXPECT_EQ(stage_ends[0]["outcome"], "ok");
    EXPECT_EQ(
        stage_ends[0]["metadata"],
        (json{{"attached_pages", c.attached}, {"remaining_pages", c.pages - c.attached}, {"bytes", encoded_bytes}}));
  }
}

TEST(PageInspectionTest, OnlyTheRenderedPixelsCountAsSeen) {
  DeckTurn turn;
  write_file(turn.deck, "deck");
  turn.render(1, 0x01020304u);
  turn.verify(1);
  const json path = {{"path", turn.page(1)}};
  // The colour differs by one from the rendered page, so the right path with other pixels leaves
  // the page pending.
  record_page_image_delivery(turn.state, "view_image", path, path, true, documents::testing::write_solid_png(64, 48, 0x01020305u));
  EXPECT_TRUE(turn.state.pending_page_views.contains(turn.deck));
  // Bytes that cannot be decoded do not count as a view of a rendered page either.
  record_page_image_delivery(turn.state, "view_image", path, path, true, "not an image");
  EXPECT_TRUE(turn.state.pending_page_views.contains(turn.deck));

  // A page that belongs to no rendering still counts as viewed.
  turn.state.pending_page_views["other.pdf"] = {"loose.png"};
  // Here no rendering exists to compare with, so the path alone settles it, and the deck entry
  // disappears with its last page.
  const json loose = {{"path", "loose.png"}};
  record_page_image_delivery(turn.state, "view_image", loose, loose, true, "not an image");
  EXPECT_FALSE(turn.state.pending_page_views.contains("other.pdf"));
}

}  // namespace
}  // namespace tarvo::assistant
