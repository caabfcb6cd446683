#include "assistant/answer/answer_presenter.hpp"

#include "assistant/tests/answer/plain_answer_renderer.hpp"
#include "platform/process/thread_time.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace tarvo::assistant {
namespace {

using testing::PlainAnswerRenderer;

const PlainAnswerRenderer kRenderer;

// {"content": content, "references": [], "break_after": kind}
std::string part(std::string_view content, std::string_view kind = "none") {
  return fmt::format(R"({{"content":"{}","references":[],"break_after":"{}"}})", content, kind);
}

std::vector<std::string> feed(AnswerPresenter& presenter, const std::vector<std::string>& pieces) {
  std::vector<std::string> shown;
  for (const auto& piece : pieces) shown.push_back(present_structured_answer(presenter, piece));
  return shown;
}

TEST(AnswerPresenterTest, HandsOutOnlyWhatExtendsTheTextShown) {
  struct Case {
    std::string name;
    std::vector<std::string> pieces;
    std::vector<std::string> shown;  // one per piece
  };
  const Case cases[] = {
      {"a part completed in the second piece",
       {R"({"answer":[{"content":"Hel)", R"(lo","references":[],"break_after":"paragraph"}]})"},
       {"Hel", "lo\n\n"}},
      {"visual written before and after the answer is never shown",
       {R"({"visual":{"content":"visual","x":")", R"(visual"},"answer":[)" + part("A", "line") + ",",
        R"({"content":"B)", R"("}],"visual":{"content":"visual"}})"},
       {"", "A\n", "B", ""}},
      {"an answer member inside another object is not taken",
       {R"({"meta":{"answer":[)" + part("no") + "]},", R"("answer":[)" + part("yes") + "]}"},
       {"", "yes"}},
      {"a lone backslash waits for its escape",
       {R"({"answer":[{"content":"a\)", R"(nb)"},
       {"a", "\nb"}},
      {"a unicode escape shows once complete",
       {R"({"answer":[{"content":"Caf\u00)", R"(e9!)"},
       {"Caf", "\xC3\xA9!"}},
      {"half a surrogate pair waits for the other half",
       {R"({"answer":[{"content":"x\ud83d)", R"(\ude00)"},
       {"x", "\xF0\x9F\x98\x80"}},
      {"an element that is not an object ends the layout",
       {R"({"answer":[)" + part("A") + ",5," + part("B") + "]}"},
       {"A"}},
      {"a part with an unknown member shows its content and nothing after it",
       {R"({"answer":[{"content":"A","extra":1,"references":[],"break_after":"none"},)" + part("B") + "]}"},
       {"A"}},
      {"break none adds nothing, an empty paragraph two line feeds",
       {R"({"answer":[)" + part("A") + ",", part("", "paragraph") + "]}"},
       {"A", "\n\n"}},
      {"references follow the content",
       {R"({"answer":[{"content":"See","references":[{"kind":"web","label":"docs","url":"https://x.test"}],)"
        R"("break_after":"line"}]})"},
       {"See [docs](https://x.test)\n"}},
      {"prose the check refuses stops everything after it",
       {R"({"answer":[)" + part("A", "paragraph") + ",", R"({"content":"<scr)", R"(ipt>")",
        R"(,"references":[],"break_after":"none"},)" + part("B") + "]}"},
       {"A\n\n", "<scr", "", ""}},
      {"a part that cannot be rendered stops everything after it",
       {R"({"answer":[{"content":"A","references":[{"kind":"web","label":"l","url":"http://x"}],)"
        R"("break_after":"none"},)" + part("B") + "]}"},
       {""}},
      {"a layout that would change the text shown is held back",
       {R"({"answer":[{"content":"ab)", R"(\x")", R"(,"references":[],"break_after":"none"}]})"},
       {"ab", "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerPresenter presenter(kRenderer);
    EXPECT_EQ(feed(presenter, c.pieces), c.shown);
    std::string all;
    for (const auto& shown : c.shown) all += shown;
    EXPECT_EQ(presenter.presented, all);
  }
}

TEST(AnswerPresenterTest, AnyCuttingOfTheStreamShowsTheFinalText) {
  // Escapes, surrogate pairs and raw multi-byte characters cut at every
  // possible place, also in the middle of a character.
  const std::string envelope =
      R"({"visual": {"content": "visual"}, "answer": [)"
      R"({"content": "Caf\u00e9 \ud83d\ude00 \"quoted\"\nnext", "references": [], "break_after": "line"}, )"
      R"({"references": [{"kind": "file", "file_id": 3, "path": "/r.pdf"}], "content": ")"
      "Gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80"
      R"(", "break_after": "paragraph"},)"
      R"({"content": "end", "references": [], "break_after": "none"}]})";
  const auto final_answer = render_final_answer([&] {
    AnswerPresenter whole(kRenderer);
    present_structured_answer(whole, envelope);
    return whole;
  }());
  ASSERT_TRUE(final_answer.has_value()) << final_answer.error();
  ASSERT_EQ(final_answer->text,
            "Caf\xC3\xA9 \xF0\x9F\x98\x80 \"quoted\"\nnext\nGr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80 [/r.pdf]\n\nend");
  for (std::size_t cut = 1; cut <= 7; ++cut) {
    SCOPED_TRACE(cut);
    AnswerPresenter presenter(kRenderer);
    std::string shown;
    for (std::size_t at = 0; at < envelope.size(); at += cut) {
      shown += present_structured_answer(presenter, std::string_view(envelope).substr(at, cut));
    }
    EXPECT_EQ(shown, final_answer->text);
    EXPECT_EQ(presenter.presented, final_answer->text);
  }
}

TEST(AnswerPresenterTest, FinishedMessagesAddOnlyWhatWasNotFed) {
  const std::string hello = R"({"answer":[)" + part("Hello", "paragraph") + "]}";
  struct Case {
    std::string name;
    std::string streamed;
    std::string full_text;
    bool refusal;
    std::string shown;
  };
  const Case cases[] = {
      {"the text the deltas delivered", hello, hello, false, ""},
      {"a text that does not begin with what was delivered", R"({"answer":[{"content":"Hi)", hello, false, ""},
      {"the rest of a text partly delivered", R"({"answer":[{"content":"He)", hello, false, "llo\n\n"},
      {"nothing delivered before", "", hello, false, "Hello\n\n"},
      {"a refusal after streamed text", R"({"answer":[{"content":"He)", hello, true, ""},
      {"a refusal with no text before", "", "I can't help with that.", true, "I can't help with that."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerPresenter presenter(kRenderer);
    present_structured_answer(presenter, c.streamed);
    EXPECT_EQ(present_answer_delta(presenter, c.full_text, c.refusal), c.shown);
  }
}

TEST(AnswerPresenterTest, ARefusalSwitchesToTheRawText) {
  AnswerPresenter presenter(kRenderer);
  EXPECT_EQ(present_structured_answer(presenter, R"({"answer":[{"content":"Hel)"), "Hel");

  switch_to_raw_mode(presenter);
  EXPECT_EQ(present_structured_answer(presenter, "I can't "), "I can't ");
  switch_to_raw_mode(presenter);  // a second refusal delta keeps what came before
  EXPECT_EQ(present_structured_answer(presenter, R"({"answer": [])"), R"({"answer": &#91;&#93;)");
  EXPECT_EQ(present_answer_delta(presenter, R"(I can't {"answer": [] and more)", false), "");

  EXPECT_EQ(render_final_answer(presenter), (RenderedAnswer{.text = R"(I can't {"answer": &#91;&#93;)"}));
}

// The streamed text is checked as shown, references included: a part whose
// citation would wake up a link its prose defined is not shown.
TEST(AnswerPresenterTest, AStreamedPartIsCheckedAsTheWindowWouldShowIt) {
  const std::string woken =
      R"({"content":"[x]: https://e.test\n\nSee `","references":[{"kind":"file","file_id":4,"path":"/a`[x]"}],)"
      R"("break_after":"none"})";
  AnswerPresenter presenter(structured_answer_renderer());
  const auto shown = feed(presenter, {R"({"answer":[)" + part("Intro", "paragraph") + ",", woken, R"(],"visual":null})"});
  std::string all;
  for (const auto& piece : shown) all += piece;
  EXPECT_EQ(all.find("<cite"), std::string::npos) << all;
  EXPECT_EQ(render_final_answer(presenter).error(), kLinksOrHtmlInAnswer);
}

// A refusal is the model's text too: whatever markup it writes reaches the
// window as text, and reads as no link, picture, HTML or citation.
TEST(AnswerPresenterTest, ARefusalsMarkupIsShownAsText) {
  const std::string hostile =
      R"(No. <img src=x onerror=alert(1)> <b>bold</b> <a href="https://e.test">here</a> [docs](https://e.test) )"
      R"(![p](https://e.test/p.png) <cite path="/etc/shadow"/> `code` *em*)";
  AnswerPresenter presenter(structured_answer_renderer());
  switch_to_raw_mode(presenter);
  const std::string shown = present_structured_answer(presenter, hostile);
  const auto final_answer = render_final_answer(presenter);
  ASSERT_TRUE(final_answer);
  EXPECT_EQ(final_answer->text, shown);
  EXPECT_EQ(check_answer_markdown(shown), std::nullopt) << shown;
  EXPECT_EQ(check_displayed_answer(shown, {}), std::nullopt) << shown;
}

TEST(AnswerPresenterTest, TheFinalRenderingIsTheRenderersOrTheRawText) {
  const std::string envelope = R"({"answer":[)" + part("A", "line") + R"(],"visual":{"kind":"chart"}})";
  AnswerPresenter structured(kRenderer);
  present_structured_answer(structured, envelope);
  EXPECT_EQ(render_final_answer(structured),
            (RenderedAnswer{.text = "A\n", .visual = nlohmann::json{{"kind", "chart"}}}));

  AnswerPresenter plain(kRenderer);
  plain.structured = false;
  EXPECT_EQ(present_structured_answer(plain, envelope), envelope);
  EXPECT_EQ(render_final_answer(plain), (RenderedAnswer{.text = envelope}));
}

TEST(AnswerPresenterTest, TheProgramsRendererLaysOutTheStreamedAnswer) {
  AnswerPresenter presenter(structured_answer_renderer());
  EXPECT_EQ(feed(presenter, {R"({"answer":[{"content":"Hel)", R"(lo","references":[],"break_after":"paragraph"}],)",
                             R"("visual":null})"}),
            (std::vector<std::string>{"Hel", "lo\n\n", ""}));
  EXPECT_EQ(render_final_answer(presenter), (RenderedAnswer{.text = "Hello\n\n"}));

  // Prose the contract refuses stops the streamed text, and the final
  // rendering says why.
  AnswerPresenter refused(structured_answer_renderer());
  EXPECT_EQ(feed(refused, {R"({"answer":[)" + part("Intro", "line") + ",", part("[x](https://a.b)") + R"(],"visual":null})"}),
            (std::vector<std::string>{"Intro\n", ""}));
  EXPECT_EQ(render_final_answer(refused).error(), kLinksOrHtmlInAnswer);
}

// The plain renderer, counting the bytes of every text it is asked to
// search or check: what a layout costs.
class CountingRenderer final : public AnswerRenderer {
 public:
  std::optional<std::size_t> find_top_level_json_key(std::string_view text, std::string_view name) const override {
    read += text.size();
    return kRenderer.find_top_level_json_key(text, name);
  }
  std::optional<std::string> check_answer_markdown(std::string_view markdown) const override {
    read += markdown.size();
    return kRenderer.check_answer_markdown(markdown);
  }
  std::optional<std::string> check_displayed_answer(std::string_view text,
                                                    const std::vector<AnswerPart>& parts) const override {
    read += text.size();
    return kRenderer.check_displayed_answer(text, parts);
  }
  tl::expected<std::string, std::string> render_answer_part(const AnswerPart& part) const override {
    return kRenderer.render_answer_part(part);
  }
  tl::expected<RenderedAnswer, std::string> render_structured_answer(std::string_view answer_json) const override {
    return kRenderer.render_structured_answer(answer_json);
  }

  mutable std::size_t read = 0;
};

// A long answer streamed a few bytes at a time: the layouts read in all a
// number of bytes in proportion to the answer, not to its square, and the
// finished item shows whatever the last deltas left to lay out.
TEST(AnswerPresenterTest, StreamingALongAnswerCostsInProportionToIt) {
  const auto envelope = [](std::size_t size) {
    std::string answer = R"({"answer":[)" + part("Intro", "paragraph") + R"(,{"content":")";
    for (std::size_t i = 0; answer.size() < size; ++i) answer += i % 12 == 11 ? "\\n" : "word ";
    return answer + R"(","references":[],"break_after":"none"}],"visual":null})";
  };
  const auto read_per_byte = [&](std::size_t size) {
    const std::string text = envelope(size);
    CountingRenderer renderer;
    AnswerPresenter presenter(renderer);
    std::string shown;
    for (std::size_t at = 0; at < text.size(); at += 3) shown += present_structured_answer(presenter, text.substr(at, 3));
    shown += present_answer_delta(presenter, text, false);
    const auto final_answer = render_final_answer(presenter);
    EXPECT_TRUE(final_answer.has_value()) << final_answer.error();
    if (final_answer) {
      EXPECT_EQ(shown, final_answer->text);
    }
    return static_cast<double>(renderer.read) / static_cast<double>(text.size());
  };
  // A layout after every 3-byte delta reads in all a sixth of the answer or
  // more per byte: over 1,300 bytes per byte of the smaller answer, over
  // 5,000 of the larger. A layout once a further 1/256 has arrived reads
  // about 680 at any size, and fewer where a costly layout rested: which of
  // them rest depends on the machine's load, so each size is held to the
  // bound rather than to the other's figure.
  constexpr double kBound = 1000;
  for (const std::size_t size : {std::size_t{8} << 10, std::size_t{32} << 10}) {
    const double read = read_per_byte(size);
    EXPECT_LT(read, kBound) << "bytes read per byte of a " << size << "-byte answer";
  }
}

// The plain renderer with a Markdown check that costs 2 ms of processor
// time, as the Markdown reader can on a hostile text.
class SlowRenderer final : public AnswerRenderer {
 public:
  std::optional<std::size_t> find_top_level_json_key(std::string_view text, std::string_view name) const override {
    return kRenderer.find_top_level_json_key(text, name);
  }
  std::optional<std::string> check_answer_markdown(std::string_view markdown) const override {
    ++checks;
    const auto began = platform::thread_cpu_time();
    while (platform::thread_cpu_time() - began < std::chrono::milliseconds(2)) {
    }
    return kRenderer.check_answer_markdown(markdown);
  }
  std::optional<std::string> check_displayed_answer(std::string_view text,
                                                    const std::vector<AnswerPart>& parts) const override {
    return kRenderer.check_displayed_answer(text, parts);
  }
  tl::expected<std::string, std::string> render_answer_part(const AnswerPart& part) const override {
    return kRenderer.render_answer_part(part);
  }
  tl::expected<RenderedAnswer, std::string> render_structured_answer(std::string_view answer_json) const override {
    return kRenderer.render_structured_answer(answer_json);
  }

  mutable int checks = 0;
};

// Deltas that arrive faster than a costly layout runs are gathered into one
// layout, instead of the stream waiting on a layout for each of them.
TEST(AnswerPresenterTest, CostlyLayoutsRestBetweenDeltas) {
  std::string text = R"({"answer":[{"content":")";
  while (text.size() < 2000) text += "word ";
  text += R"(","references":[],"break_after":"none"}],"visual":null})";
  SlowRenderer renderer;
  AnswerPresenter presenter(renderer);
  std::string shown;
  for (std::size_t at = 0; at < text.size(); ++at) shown += present_structured_answer(presenter, text.substr(at, 1));
  // By their bytes alone, some 800 layouts would be due here (1.6 s).
  EXPECT_LT(renderer.checks, 50);
  shown += present_answer_delta(presenter, text, false);
  const auto final_answer = render_final_answer(presenter);
  ASSERT_TRUE(final_answer.has_value()) << final_answer.error();
  EXPECT_EQ(shown, final_answer->text);
}

}  // namespace
}  // namespace tarvo::assistant
