#pragma once

// The words of a document answer: the summary line in English or Chinese
// that states what was found, the messages for no match, and the two
// pieces of a question the searches are made from (the keyword text without
// filler words, and the snippet of a file found by meaning). The texts are
// named here once so the answering and its tests share them.

#include "assistant/records/query_plan.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarvo::assistant {

inline constexpr std::string_view kEmptyQuestionSummary = "empty question";

// Summary lines of a semantic answer, by answer style.
inline constexpr std::string_view kOneLineSummary = "Best match for \"{}\" is {} (cosine {:.2f}).";
inline constexpr std::string_view kOneLineSummaryZh = "最匹配\"{}\"的文件是 {}（相似度 {:.2f}）。";
inline constexpr std::string_view kListSummary = "Top {} file{} semantically matching \"{}\":";
inline constexpr std::string_view kListSummaryZh = "按语义相似度排序，前 {} 个与\"{}\"相关：";
inline constexpr std::string_view kCountSummary = "Found {} related file{}.";
inline constexpr std::string_view kCountSummaryZh = "找到 {} 个相关文件。";
inline constexpr std::string_view kParagraphSummary = "{} related file{} found; the closest match is {}. {}";
inline constexpr std::string_view kParagraphSummaryZh = "共 {} 个相关文件；最相关的是 {}。{}";
inline constexpr std::string_view kAlsoSee = "Also see {}.";
inline constexpr std::string_view kAlsoSeeZh = "其它还包括 {}。";

inline constexpr std::string_view kNoSemanticMatch = "No files semantically match the question.";
inline constexpr std::string_view kNoSemanticMatchOf = "No files semantically match \"{}\".";
inline constexpr std::string_view kNoSemanticMatchOfZh = "没有找到与\"{}\"语义相关的文件。";

// Keyword answers are always English.
inline constexpr std::string_view kOneKeywordMatch = "One file matches \"{}\" by keyword: {}.";
inline constexpr std::string_view kTopKeywordMatch =
    "Top keyword match for \"{}\" is {} (BM25 {:.2f}). {} additional file(s) below.";
inline constexpr std::string_view kNoKeywordMatch =
    "No files match \"{}\". Try `tarvo scan` first, or set sign in to Tarvo to enable semantic search.";

// Characters of a file's text kept in a semantic hit's snippet.
inline constexpr std::size_t kSnippetCharacters = 220;

// Lower-case words left out of a keyword query, sorted for lookup.
inline constexpr std::array<std::string_view, 116> kKeywordStopwords = {
    "a", "about", "all", "an", "and", "any", "are", "as", "at", "be", "been", "being", "but", "by", "can", "could",
    "did", "do", "does", "doing", "don", "down", "during", "each", "few", "file", "files", "find", "for", "from",
    "had", "has", "have", "he", "her", "here", "him", "his", "how", "i", "if", "in", "into", "is", "it", "its",
    "just", "like", "look", "looking", "looks", "made", "make", "many", "me", "more", "most", "much", "my", "no",
    "not", "now", "of", "off", "on", "once", "one", "only", "or", "other", "our", "out", "over", "said", "same",
    "see", "she", "should", "show", "so", "some", "something", "such", "that", "the", "their", "them", "then",
    "there", "these", "they", "this", "those", "through", "to", "too", "under", "up", "us", "very", "was", "we",
    "were", "what", "when", "where", "which", "while", "who", "whom", "why", "will", "with", "would", "you", "your"};

// Whether the plan's language asks for Chinese: "zh", "zh-" followed by
// anything, or "mixed", in any ASCII case.
bool is_chinese_language(std::string_view language);

// The summary of a semantic answer with at least one hit; `hits` gives the
// paths and scores best first.
struct RankedPath {
  std::string_view path;
  double score = 0;
};
std::string semantic_answer_summary(const std::optional<QueryPlan>& plan, std::string_view question,
                                    std::span<const RankedPath> hits);

// The summary when the semantic search found nothing.
std::string no_semantic_match_message(const std::optional<QueryPlan>& plan);

// The summary of a keyword answer with at least one hit.
std::string keyword_answer_summary(std::string_view question, std::span<const RankedPath> hits);

// The summary when neither keyword search found anything.
std::string no_keyword_match_message(std::string_view question);

// The text the keyword search is given: the plan's keyword hints joined by
// spaces when they are not blank; else the trimmed question's words that
// are not stop words (compared in Unicode lower case, punctuation
// included); else the trimmed question itself.
std::string keyword_text(const std::optional<QueryPlan>& plan, std::string_view trimmed_question);

// A semantic hit's snippet of the file's text: its first 220 characters,
// line feeds as spaces, trimmed, with "…" when the text is longer.
std::string semantic_hit_snippet(std::string_view text);

}  // namespace tarvo::assistant
