/*
 * Feeds tables of English and Chinese messages to the routing predicates and compares each answer
 * with the expected one. The tables begin with quote blanking and clause splitting and go on to
 * the predicates that judge a message. Predicates that read masked text get the output of
 * mask_quoted_text, and those that take a message get the row as written. The last test asks two
 * of the same predicates from several threads at once and counts wrong answers.
 */
#include "assistant/routing/app_interaction.hpp"
#include "assistant/routing/browser_surface.hpp"
#include "assistant/routing/capability_route.hpp"
#include "assistant/routing/message_text.hpp"
#include "common/text/unicode.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::assistant {
namespace {

// Length is counted in Unicode scalars, not bytes: 「浏览器」 is five scalars in fifteen bytes and
// becomes five one-byte spaces. In the first row the 15 spaces are the space on either side of the
// quotes, the two quote characters and the eleven characters of "open chrome".
TEST(MaskQuotedText, BlanksQuotedSpansKeepingLengthAndSurfaceNames) {
  struct Case {
    std::string text;
    std::string masked;
  };
  const std::vector<Case> cases = {
      // A quoted phrase to translate triggers nothing.
      {"translate “open chrome” into French", "translate" + std::string(15, ' ') + "into french"},
      // A quoted browser name right after a surface verb is kept.
      {"打开 “Chrome”", "打开  chrome "},
      {"use \"Edge\" now", "use  edge  now"},
      // Without such a verb before it, it is blanked like any quote.
      {"'Chrome' is fast", "         is fast"},
      {"「浏览器」", "     "},
      // An apostrophe inside a word is no quote.
      {"Don't", "don't"},
      {"l'été", "l'été"},
      // An unclosed quote blanks the rest; line feeds stay.
      {"say \"abc\ndef", "say     \n   "},
      // An escaped closing character does not end the span.
      {"a \"x\\\"y\" b", "a        b"},
      // The last character after a letter opens a span that runs to the end.
      {"chrome'", "chrome "},
  };
  for (const Case& c : cases) {
    const std::string masked = mask_quoted_text(c.text);
    EXPECT_EQ(masked, c.masked) << c.text;
    // Counts scalars because byte lengths shrink wherever a curly quote or a Han character turns
    // into a space. It also catches an expected text that was miscounted by hand.
    EXPECT_EQ(common::scalar_count(masked), common::scalar_count(c.text)) << c.text;
  }
}

// A negative word costs only the rest of its own clause: "search the docs without using the
// browser" keeps its head, and the clauses before a refusal stay. A message that opens with the
// negative word yields no clause at all.
TEST(RoutingClauses, SplitsAndCutsNegatedTails) {
  struct Case {
    std::string text;
    std::vector<std::string_view> clauses;
  };
  const std::vector<Case> cases = {
      {"open the report, but don't search the web", {"open the report"}},
      {"open the report then summarise it. Done", {"open the report", "summarise it", "Done"}},
      {"打开报告，不要联网", {"打开报告"}},
      {"读取文件然后不要上传", {"读取文件"}},
      {"search the docs without using the browser", {"search the docs"}},
      {"不要打开浏览器", {}},
      {"", {}},
  };
  // The returned views point into c.text, which the vector keeps alive; the comparison is by
  // content, not by address.
  for (const Case& c : cases) EXPECT_EQ(routing_clauses(c.text), c.clauses) << c.text;
  // The semicolon and the line feed both split, and each piece is trimmed before joining, so the
  // double space and the space after the line feed do not survive.
  EXPECT_EQ(routing_clause_text("open it;  read it\n now"), "open it read it now");
}

// The word "only" does not decide by itself: it must stand before the verb or the material, and
// "provided" or "pasted" material counts where "attached files" does not.
TEST(SuppliedContextRestriction, OnlyTheSuppliedMaterial) {
  struct Case {
    std::string text;
    bool restricted;
  };
  const std::vector<Case> cases = {
      {"仅根据下面的内容回答", true},
      {"只能参考上文", true},
      {"answer using only the provided notes", true},
      {"Only rely on the pasted text", true},
      {"only use the attached files", false},
      {"use the provided notes only", false},
      // Quoted words are no instruction.
      {"translate \"use only the provided text\"", false},
  };
  for (const Case& c : cases) {
    // The predicate expects masked text. Without the masking, the quoted instruction in the last
    // row would still be there to match.
    EXPECT_EQ(supplied_context_restricted(mask_quoted_text(c.text)), c.restricted) << c.text;
  }
}

// Three tables for three questions: which formats are named, whether a file of such a format is to
// be made, and whether the message is about the user's own files.
TEST(ArtifactPredicates, FormatsAuthoringAndLocalFiles) {
  struct FormatCase {
    std::string text;
    std::vector<std::string_view> labels;
  };
  const std::vector<FormatCase> formats = {
      // Table order, not the order of mention; "ppt" counts for pptx.
      {"turn this into a PPT and a Word document", {"docx", "pptx"}},
      {"导出PDF文件和Excel表格", {"xlsx", "pdf"}},
      {"save notes.md as rtf", {"rtf", "md"}},
      // Tokens are whole runs of ASCII letters and digits.
      {"pptx2 and docxs", {}},
      {"a summary", {}},
  };
  for (const FormatCase& c : formats) EXPECT_EQ(artifact_format_label(c.text), c.labels) << c.text;

  struct Case {
    std::string text;
    bool expected;
  };
  const std::vector<Case> authoring = {
      {"how to create a .docx", false},
      {"帮我生成一份word文档", true},
      {"create a summary", false},
      {"Convert report.xlsx to PDF", true},
      {"怎么制作PPT", false},
  };
  // Read through the whole capability route, so these rows also cover how the route prepares the
  // message. A how-to question about a format is no request to make a file, and neither is a
  // request that names no format.
  for (const Case& c : authoring) EXPECT_EQ(message_capability_route(c.text).artifact_authoring, c.expected) << c.text;

  const std::vector<Case> local = {
      {"find the invoice I recently downloaded", true},
      {"find the invoice I downloaded recently", false},
      {"my invoice on the official website", false},
      {"summarise the report in my workspace", true},
      {"我最近修改的合同", true},
      {"create a slide deck about cats", true},
      {"   ", false},
  };
  for (const Case& c : local) EXPECT_EQ(detect_local_artifact(c.text), c.expected) << c.text;
}

// The bound is the largest unsigned 64-bit value: 18446744073709551615 is read, one more makes the
// whole reference empty although the element number is fine. The colon after the element is
// required too.
TEST(SlideElementReference, ReadsBothNumbersOrNothing) {
  struct Case {
    std::string finding;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> reference;
  };
  const std::vector<Case> cases = {
      {"edit failed: slide 3, element 12: text not found", std::pair<std::uint64_t, std::uint64_t>{3, 12}},
      {"slide 18446744073709551615, element 1:", std::pair<std::uint64_t, std::uint64_t>{18446744073709551615u, 1}},
      {"slide 18446744073709551616, element 1:", std::nullopt},
      {"slide 1, element 123456789012345678901:", std::nullopt},
      {"slide 3, element 12 has no text", std::nullopt},
      // Digits of another script match the pattern but are no decimal number.
      {"slide ٣, element 1:", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<SlideElementRef> parsed = slide_element_reference(c.finding);
    // Stops the test on a mismatch, so that c.reference is dereferenced below only when it holds a
    // pair.
    ASSERT_EQ(parsed.has_value(), c.reference.has_value()) << c.finding;
    if (parsed) {
      EXPECT_EQ(parsed->slide, c.reference->first) << c.finding;
      EXPECT_EQ(parsed->element, c.reference->second) << c.finding;
    }
  }
}

// The second member of a choice says that the browser was refused. "don't use the browser" sets it
// and names no provider, while a later "use Edge" gives the provider and clears it. Names joined
// by "and" resolve to the first; two clauses that each open a different browser resolve to none.
TEST(BrowserSurface, ProviderOfTheMessage) {
  using P = BrowserProvider;
  struct Case {
    std::string text;
    BrowserProviderChoice choice;
  };
  const std::vector<Case> cases = {
      {"use Chrome, not Edge", {P::kChrome, false}},
      {"open Chrome and Edge", {P::kChrome, false}},
      {"用chrome打开，然后用edge打开", {std::nullopt, false}},
      {"don't use the browser", {std::nullopt, true}},
      {"don't use the browser, use Edge", {P::kEdge, false}},
      {"explain how Chrome works", {std::nullopt, false}},
      {"open a new Chrome tab", {P::kChrome, false}},
      {"open chrome.exe from the desktop", {std::nullopt, false}},
      {"open chrome. then search", {P::kChrome, false}},
      {"use the browser", {P::kAuto, false}},
      {"在谷歌浏览器里搜索天气", {P::kChrome, false}},
      // A second tab named as an alternative names two browsers.
      {"open a chrome tab or an edge tab", {std::nullopt, false}},
      // A quoted name to translate is no mention; one after "open" is.
      {"translate “open chrome” into French", {std::nullopt, false}},
      {"open “Edge”", {P::kEdge, false}},
      {"不要用浏览器", {std::nullopt, true}},
      {"", {std::nullopt, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(browser_provider_of_masked(mask_quoted_text(c.text)), c.choice) << c.text;
}

TEST(BrowserSurface, StartAndContinuation) {
  struct Case {
    std::string text;
    bool expected;
  };
  const std::vector<Case> starts = {
      {"open Chrome", true},
      {"请打开浏览器访问官网", true},
      {"open Chrome when I say so", false},
      {"open chrome settings file", false},
      {"明天打开浏览器", false},
      {"open the browser history", true},
  };
  for (const Case& c : starts) EXPECT_EQ(detect_browser_start(mask_quoted_text(c.text)), c.expected) << c.text;

  const std::vector<Case> continuations = {
      {"继续", true},
      {"resume browser control", true},
      {"continue explaining", false},
      {"continue in Chrome but don't use the browser", false},
      {"continue", false},
      {"continue in the dashboard tab", true},
      {"请继续在浏览器里操作", true},
  };
  for (const Case& c : continuations) {
    const std::string masked = mask_quoted_text(c.text);
    // Both arguments come from one masked text, so the provider choice describes the same words
    // that the continuation check reads.
    EXPECT_EQ(continues_in_browser(masked, browser_provider_of_masked(masked)), c.expected) << c.text;
  }
}

// The message goes in unmasked. Naming an app is not enough: asking how to do something, opening a
// document or using an API stays false, while clicking, typing or searching inside an app is true.
TEST(ExplicitAppInteraction, OperatesSomethingOnScreen) {
  struct Case {
    std::string text;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"how to open chrome settings", false},
      {"打开微信，点击「通讯录」", true},
      {"打开报告.docx", false},
      {"use computer use to fill the form", true},
      // The ASCII boundary after "cua" holds before Han text.
      {"请用cua完成这个表单", true},
      {"use cua_repl", false},
      {"用Chrome搜索天气", true},
      {"open the local file report.pdf", false},
      {"use the terminal app to run the script", false},
      {"在设置里切换深色模式", true},
      {"不要打开浏览器", false},
      {"", false},
      {"open chrome settings file", false},
      {"请打开浏览器访问官网", true},
      {"继续", true},
      {"open the report in file explorer.", true},
      {"用本地微信发消息", true},
      {"打开本地文件夹", false},
      {"control the desktop app", true},
      {"explain how to click a button", false},
      {"click the submit button in the app", true},
      {"use the python api to fetch data", false},
      {"use spotify to play jazz", true},
  };
  for (const Case& c : cases) EXPECT_EQ(detect_explicit_app_interaction(c.text), c.expected) << c.text;
}

// Its own suite, so that ctest runs it in a fresh process where the threads
// are the first to reach every pattern.
TEST(RoutingThreads, PredicatesAnswerAlikeOnManyThreadsAtOnce) {
  struct Case {
    std::string text;
    bool explicit_interaction;
    bool browser_negated;
  };
  const std::vector<Case> cases = {
      {"用Chrome搜索天气", true, false},
      {"open the local file report.pdf", false, false},
      {"打开微信，点击「通讯录」", true, false},
      {"don't use the browser", false, true},
  };
  constexpr int kThreads = 8;
  // Holds the threads until the last one arrives, so that they reach the first use of the patterns
  // together.
  std::latch start(kThreads);
  std::atomic<int> wrong{0};
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      for (int round = 0; round < 50; ++round) {
        for (const Case& c : cases) {
          // A row adds at most one to the count, whichever of its two answers is wrong.
          if (detect_explicit_app_interaction(c.text) != c.explicit_interaction ||
              browser_provider_of_masked(mask_quoted_text(c.text)).negated != c.browser_negated) {
            ++wrong;
          }
        }
      }
    });
  }
  // Destroying a jthread joins it, so the count below is read after the last thread has finished.
  threads.clear();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace tarvo::assistant
