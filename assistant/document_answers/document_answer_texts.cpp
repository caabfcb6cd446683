// The summary lines and search texts of document answers; see
// document_answer_texts.hpp.

#include "assistant/document_answers/document_answer_texts.hpp"

#include "common/text/ascii.hpp"
#include "common/text/unicode.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

namespace tarvo::assistant {
namespace {

// Gives the English ending for a count: 1 takes none, while 0 and 2 both take "s".
std::string_view plural(std::size_t count) { return count == 1 ? "" : "s"; }

// Without a plan the language is unknown and the English texts are used.
bool chinese(const std::optional<QueryPlan>& plan) { return plan && is_chinese_language(plan->language); }

documents::AnswerStyle style_of(const std::optional<QueryPlan>& plan) { return plan ? plan->answer_style : documents::AnswerStyle::kList; }

// The second and third paths, joined by `separator`; empty for one hit.
std::string other_paths(std::span<const RankedPath> hits, std::string_view separator) {
  std::string joined;
  // Starts at 1 because the caller names the first hit itself. Five hits give the paths at 1 and
  // 2; the rest are left out.
  for (std::size_t i = 1; i < hits.size() && i < 3; ++i) {
    if (i > 1) joined += separator;
    joined += hits[i].path;
  }
  return joined;
}

}  // namespace

// ASCII case is ignored, so "ZH" and "zh-CN" count as Chinese, as does "mixed"; "zh_CN" and "zho"
// do not.
bool is_chinese_language(std::string_view language) {
  const std::string lower = common::ascii_lower(language);
  return lower == "zh" || (lower.size() > 2 && lower.starts_with("zh-")) || lower == "mixed";
}

std::string semantic_answer_summary(const std::optional<QueryPlan>& plan, std::string_view question,
                                    std::span<const RankedPath> hits) {
  const bool zh = chinese(plan);
  const std::size_t n = hits.size();
  // `hits` must hold at least one entry, since front() on an empty span is undefined. Callers with
  // no hits use no_semantic_match_message.
  const RankedPath& first = hits.front();
  switch (style_of(plan)) {
    case documents::AnswerStyle::kOneLine:
      return fmt::format(fmt::runtime(zh ? kOneLineSummaryZh : kOneLineSummary), question, first.path, first.score);
    case documents::AnswerStyle::kList:
      // The Chinese texts take no plural ending, so they get one argument fewer than the English
      // ones. The templates are checked only at run time, so a change to their placeholders must
      // be matched here.
      if (zh) return fmt::format(fmt::runtime(kListSummaryZh), n, question);
      return fmt::format(fmt::runtime(kListSummary), n, plural(n), question);
    case documents::AnswerStyle::kCount:
      if (zh) return fmt::format(fmt::runtime(kCountSummaryZh), n);
      return fmt::format(fmt::runtime(kCountSummary), n, plural(n));
    case documents::AnswerStyle::kSummary: {
      const std::string others = other_paths(hits, zh ? "、" : ", ");
      // With a single hit there is nothing more to point to, and the whole phrase is left out.
      const std::string also =
          others.empty() ? std::string() : fmt::format(fmt::runtime(zh ? kAlsoSeeZh : kAlsoSee), others);
      if (zh) return fmt::format(fmt::runtime(kParagraphSummaryZh), n, first.path, also);
      return fmt::format(fmt::runtime(kParagraphSummary), n, plural(n), first.path, also);
    }
  }
  // Reached only by a style value outside the four cases.
  return {};
}

std::string no_semantic_match_message(const std::optional<QueryPlan>& plan) {
  // Without a plan there is no refined query to quote.
  if (!plan) return std::string(kNoSemanticMatch);
  return fmt::format(fmt::runtime(chinese(plan) ? kNoSemanticMatchOfZh : kNoSemanticMatchOf), plan->refined_query);
}

std::string keyword_answer_summary(std::string_view question, std::span<const RankedPath> hits) {
  if (hits.size() == 1) return fmt::format(fmt::runtime(kOneKeywordMatch), question, hits.front().path);
  // The last number counts the hits besides the one named: 4 hits give 3. As above, `hits` must
  // not be empty.
  return fmt::format(fmt::runtime(kTopKeywordMatch), question, hits.front().path, hits.front().score,
                     hits.size() - 1);
}

std::string no_keyword_match_message(std::string_view question) {
  return fmt::format(fmt::runtime(kNoKeywordMatch), question);
}

// Tries three sources in turn: the plan's hints, the question without its stopwords, then the
// whole question.
std::string keyword_text(const std::optional<QueryPlan>& plan, std::string_view trimmed_question) {
  if (plan) {
    const std::string hints = fmt::format("{}", fmt::join(plan->keyword_hints, " "));
    if (!common::trim_white_space_view(hints).empty()) return hints;
  }
  std::string kept;
  for (std::string_view word : common::split_white_space(trimmed_question)) {
    // Binary search needs the stopword list sorted in byte order and in lower case; an entry out
    // of place could be missed. Only the comparison is lower-cased, so kept words retain their
    // spelling.
    if (std::binary_search(kKeywordStopwords.begin(), kKeywordStopwords.end(), common::to_lower_full(word))) continue;
    if (!kept.empty()) kept += ' ';
    kept += word;
  }
  // A question made up of stopwords alone is searched whole, so that the search text is not empty.
  if (common::trim_white_space_view(kept).empty()) return std::string(trimmed_question);
  return kept;
}

std::string semantic_hit_snippet(std::string_view text) {
  // Cuts by Unicode scalars and not bytes, so a multi-byte character is not split.
  std::string extract(common::scalar_prefix(text, kSnippetCharacters));
  std::replace(extract.begin(), extract.end(), '\n', ' ');
  std::string snippet = common::trim_white_space(extract);
  // Measures the original text, because trimming may have shortened the extract. A text of exactly
  // the limit gets no ellipsis.
  if (common::scalar_count(text) > kSnippetCharacters) snippet += "\xE2\x80\xA6";
  return snippet;
}

}  // namespace tarvo::assistant
