// The words of document answers: the language choice, the summary lines by
// answer style, the keyword text without filler words, the snippet of a
// semantic hit and the plan's filter.

#include "assistant/document_answers/document_answer_texts.hpp"
#include "assistant/document_answers/document_question.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarvo::assistant {
namespace {

// Pins the exact wording of document answers in English and Chinese, along with the text and
// filter handed to the searches. Plans are built here with a fixed refined query, and each test
// varies the style, language, hints or filter fields it is about. Tables of cases call the
// functions directly, with no store or backend, so an altered space or punctuation mark shows up
// as a failure.
QueryPlan plan(documents::AnswerStyle style, std::string language = "en") {
  return QueryPlan{.refined_query = "budget plans", .answer_style = style, .language = std::move(language)};
}

// A binary search needs the order. Once the list is known to be sorted, equal words must be
// neighbours, so the second check is enough to rule out duplicates.
TEST(DocumentAnswerTexts, TheStopListIsSortedForLookup) {
  EXPECT_TRUE(std::is_sorted(kKeywordStopwords.begin(), kKeywordStopwords.end()));
  EXPECT_EQ(std::adjacent_find(kKeywordStopwords.begin(), kKeywordStopwords.end()), kKeywordStopwords.end());
}

// Case is ignored, and "zh" must stand alone or be followed by a hyphen: "zh-" counts, while "zhx"
// and "zh_CN" do not. "z" and "" check input shorter than the prefix.
TEST(DocumentAnswerTexts, ChineseIsChosenByTheLanguageCode) {
  struct Case {
    const char* language;
    bool chinese;
  };
  const Case cases[] = {{"zh", true},     {"ZH-Hant", true}, {"zh-", true}, {"Mixed", true}, {"zh_CN", false},
                        {"zhx", false},   {"en", false},     {"", false},   {"z", false}};
  for (const Case& c : cases) EXPECT_EQ(is_chinese_language(c.language), c.chinese) << c.language;
}

// Without a plan the wording is that of the English list style. Scores are rounded to two places,
// so 0.876 is shown as 0.88.
TEST(DocumentAnswerTexts, SemanticSummariesFollowTheStyleAndLanguage) {
  const std::vector<RankedPath> one = {{"/d/a.txt", 0.876}};
  const std::vector<RankedPath> five = {
      {"/d/a.txt", 0.9}, {"/d/b.txt", 0.8}, {"/d/c.txt", 0.7}, {"/d/d.txt", 0.6}, {"/d/e.txt", 0.5}};
  struct Case {
    std::optional<QueryPlan> plan;
    // Points at one of the two lists above, which outlive the table.
    const std::vector<RankedPath>* hits;
    std::string summary;
  };
  // The summary style names the closest file and at most two more, so five hits mention a, b and c
  // only. With a single hit the text ends in the space that would precede "Also see".
  const Case cases[] = {
      {std::nullopt, &one, "Top 1 file semantically matching \"q\":"},
      {plan(documents::AnswerStyle::kList), &five, "Top 5 files semantically matching \"q\":"},
      {plan(documents::AnswerStyle::kList, "zh"), &five, "按语义相似度排序，前 5 个与\"q\"相关："},
      {plan(documents::AnswerStyle::kOneLine), &one, "Best match for \"q\" is /d/a.txt (cosine 0.88)."},
      {plan(documents::AnswerStyle::kOneLine, "mixed"), &one, "最匹配\"q\"的文件是 /d/a.txt（相似度 0.88）。"},
      {plan(documents::AnswerStyle::kCount), &one, "Found 1 related file."},
      {plan(documents::AnswerStyle::kCount, "zh-Hans"), &five, "找到 5 个相关文件。"},
      {plan(documents::AnswerStyle::kSummary), &one, "1 related file found; the closest match is /d/a.txt. "},
      {plan(documents::AnswerStyle::kSummary), &five,
       "5 related files found; the closest match is /d/a.txt. Also see /d/b.txt, /d/c.txt."},
      {plan(documents::AnswerStyle::kSummary, "zh"), &five, "共 5 个相关文件；最相关的是 /d/a.txt。其它还包括 /d/b.txt、/d/c.txt。"},
  };
  for (const Case& c : cases) EXPECT_EQ(semantic_answer_summary(c.plan, "q", *c.hits), c.summary);
}

TEST(DocumentAnswerTexts, NoMatchAndKeywordLines) {
  // With no plan there is no refined query to quote, so the message speaks of "the question".
  EXPECT_EQ(no_semantic_match_message(std::nullopt), "No files semantically match the question.");
  EXPECT_EQ(no_semantic_match_message(plan(documents::AnswerStyle::kList)), "No files semantically match \"budget plans\".");
  EXPECT_EQ(no_semantic_match_message(plan(documents::AnswerStyle::kList, "zh")), "没有找到与\"budget plans\"语义相关的文件。");
  // BM25 scores from SQLite are negative, and lower means a better match, so -3.214 leads and is
  // shown as -3.21. The count of additional files leaves out the one already named.
  const std::vector<RankedPath> two = {{"/d/a.txt", -3.214}, {"/d/b.txt", -1.0}};
  EXPECT_EQ(keyword_answer_summary("q", std::span(two).first(1)), "One file matches \"q\" by keyword: /d/a.txt.");
  EXPECT_EQ(keyword_answer_summary("q", two),
            "Top keyword match for \"q\" is /d/a.txt (BM25 -3.21). 1 additional file(s) below.");
  EXPECT_EQ(no_keyword_match_message("q"),
            "No files match \"q\". Try `tarvo scan` first, or set sign in to Tarvo to enable semantic search.");
}

// Usable hints win over the question. Otherwise stop words are removed from the question, and if
// nothing is left the question is used whole.
TEST(DocumentAnswerTexts, KeywordTextDropsStopWordsOrFallsBack) {
  QueryPlan hinted = plan(documents::AnswerStyle::kList);
  // The leading space is kept when the hints are joined, which explains the two spaces in
  // "quarterly  budget".
  hinted.keyword_hints = {"quarterly", " budget"};
  QueryPlan blank_hints = plan(documents::AnswerStyle::kList);
  blank_hints.keyword_hints = {" ", ""};
  struct Case {
    std::optional<QueryPlan> plan;
    const char* question;
    const char* text;
  };
  // Words are matched without regard to case but keep their own spelling, hence "Budget". "files?"
  // stays because its question mark makes it a different word from the one on the stop list.
  const Case cases[] = {
      {std::nullopt, "find the files about budget", "budget"},
      {std::nullopt, "Find THE Files About Budget", "Budget"},
      {std::nullopt, "what is this", "what is this"},
      {std::nullopt, "files? about budget", "files? budget"},
      {hinted, "find the files about budget", "quarterly  budget"},
      {blank_hints, "find the files about budget", "budget"},
  };
  for (const Case& c : cases) EXPECT_EQ(keyword_text(c.plan, c.question), c.text) << c.question;
}

// The limit counts characters, not bytes: 220 of the wide ones take 660 bytes and still pass
// uncut. The mark is added only when something was removed, so exactly 220 characters come back
// unchanged.
TEST(DocumentAnswerTexts, SnippetsKeep220CharactersAndMarkACut) {
  const std::string ni = "\xE4\xBD\xA0";  // one character of three bytes
  std::string wide;
  for (int i = 0; i < 220; ++i) wide += ni;
  struct Case {
    std::string text;
    std::string snippet;
  };
  const Case cases[] = {
      {std::string(220, 'a'), std::string(220, 'a')},
      {std::string(221, 'a'), std::string(220, 'a') + "\xE2\x80\xA6"},
      {wide, wide},
      {wide + ni, wide + "\xE2\x80\xA6"},
      {"\n\nfirst\nsecond\r\n", "first second"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(semantic_hit_snippet(c.text), c.snippet) << c.text;
}

// Time limits are whole days in seconds: 7 for a week, 31 for a month, 93 for a quarter and 365
// for a year. For the week, 1000000000 - 604800 gives 999395200.
TEST(DocumentAnswerTexts, ThePlanNarrowsTheSemanticSearch) {
  constexpr std::int64_t kNow = 1'000'000'000;
  QueryPlan recent = plan(documents::AnswerStyle::kList);
  recent.recency = documents::QueryRecency::kWeek;
  // Spaces and leading dots are stripped and letters lowered. "." becomes empty and is dropped, so
  // it cannot turn into a filter for files without an extension.
  recent.extension_any = {".PDF", " ..docx ", "."};
  EXPECT_EQ(document_search_filter(recent, kNow).modified_since, kNow - 604800);
  EXPECT_EQ(document_search_filter(recent, kNow).extensions, (std::vector<std::string>{"pdf", "docx"}));
  for (const auto& [recency, seconds] : {std::pair{documents::QueryRecency::kMonth, 2678400}, std::pair{documents::QueryRecency::kQuarter, 8035200},
                                        std::pair{documents::QueryRecency::kYear, 31536000}}) {
    recent.recency = recency;
    EXPECT_EQ(document_search_filter(recent, kNow).modified_since, kNow - seconds);
  }
  // kAncient sets no lower bound, just like kAny and a missing plan.
  recent.recency = documents::QueryRecency::kAncient;
  EXPECT_EQ(document_search_filter(recent, kNow).modified_since, std::nullopt);
  recent.recency = documents::QueryRecency::kAny;
  EXPECT_EQ(document_search_filter(recent, kNow).modified_since, std::nullopt);
  EXPECT_EQ(document_search_filter(std::nullopt, kNow).modified_since, std::nullopt);
  EXPECT_TRUE(document_search_filter(std::nullopt, kNow).extensions.empty());
}

}  // namespace
}  // namespace tarvo::assistant
