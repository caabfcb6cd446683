/*
 * Splits text into search terms, builds the full-text expression from them, and classifies
 * statements by fixed cue lists. Terms come from runs of alphanumeric characters: a run with a CJK
 * character yields character pairs, another yields one lowercased word. The classifiers look for
 * cues anywhere in the text or only at its start. No state is kept between calls, so equal text
 * gives equal results when indexing and when searching.
 */
#include "memory/knowledge/memory_terms.hpp"

#include "common/text/unicode.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

namespace tarvo::memory {

namespace {

// Compared with whole lowercased words: "use" is dropped, "used" stays. Changing this list changes
// the terms, so kSearchIndexVersion must change too, or stored facts keep their old ones.
constexpr std::array<std::string_view, 18> kStopWords = {
    "the", "and", "for", "you", "how", "can", "use", "are", "with",
    "what", "that", "this", "your", "have", "does", "about", "please", "remember",
};

// Searched as substrings of lowercased text, so "prefer" also covers "preferred" and "preference".
// New entries must be lowercase to match.
constexpr std::array<std::string_view, 16> kPreferenceCues = {
    "prefer", "always", "default", "future", "remember", "usually", "every time", "以后",
    "今后",   "默认",   "记住",    "一直",   "每次",     "通常",    "偏好",       "喜欢",
};

constexpr std::array<std::string_view, 9> kRetractionCues = {
    "forget", "no longer", "stop remembering", "remove my", "忘记", "忘掉", "不再", "不要记", "删除记忆",
};

// Openings of a quote that asks for something now, tested in this order;
// several end in a space so that "pleased" is not "please ".
constexpr std::array<std::string_view, 30> kRequestPrefixes = {
    "help me", "can you ", "could you ", "please ",     "find ",      "search ", "open ",    "use chrome",
    "use the browser", "analyze ", "summarize ", "create ", "show ", "list ", "what ", "how ",
    "帮我",    "请帮",     "查找",       "查询",        "搜索",       "打开",    "分析",     "整理",
    "创建",    "告诉我",   "使用chrome", "使用 chrome", "用chrome",   "用 chrome",
};

// Openings of a statement that reports a request rather than a fact.
constexpr std::array<std::string_view, 10> kRequestStatements = {
    "the user wants", "user wants", "the user asks", "user asks", "the user requests",
    "user requests",  "用户想",     "用户希望",      "用户请求",  "用户要求",
};

bool contains_any(std::string_view text, std::span<const std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text.find(w) != text.npos; });
}

bool starts_with_any(std::string_view text, std::span<const std::string_view> openings) {
  return std::any_of(openings.begin(), openings.end(), [&](std::string_view o) { return text.starts_with(o); });
}

// Kana and Hangul lie outside this range, so a run made only of them is treated as one word.
bool is_cjk(char32_t c) { return c >= 0x3400 && c <= 0x9FFF; }

// The text is a view into the caller's string, which must outlive the run.
struct Run {
  std::string_view text;
  // Byte offset of every character, and the end.
  std::vector<std::size_t> bounds;
  // A single CJK character is enough to have the whole run split into pairs, Latin letters
  // included.
  bool has_cjk = false;
};

// The maximal runs of word characters, in order.
std::vector<Run> word_runs(std::string_view text) {
  std::vector<Run> runs;
  std::optional<Run> current;
  std::size_t start = 0;
  for (std::size_t index = 0; index < text.size();) {
    const std::size_t at = index;
    // next_scalar moves `index` past the character, which is why the loop header has no increment.
    const char32_t c = common::next_scalar(text, index);
    if (!common::is_alphanumeric(c)) {
      if (current) runs.push_back(std::move(*current));
      current.reset();
      continue;
    }
    if (!current) {
      current.emplace();
      start = at;
    }
    current->bounds.push_back(at - start);
    current->has_cjk = current->has_cjk || is_cjk(c);
    // Only the view is widened for each character; nothing is copied, so a long run stays linear
    // in cost.
    current->text = text.substr(start, index - start);
  }
  // A run that reaches the end of the text has no separator to close it.
  if (current) runs.push_back(std::move(*current));
  // With the end added, a run of n characters has n + 1 bounds, which the pair loop relies on.
  for (Run& run : runs) run.bounds.push_back(run.text.size());
  return runs;
}

void add_run_terms(const Run& run, std::vector<std::string>& terms) {
  if (run.has_cjk) {
    // Neighbouring pairs, as written: no lowercasing in such a run.
    for (std::size_t i = 0; i + 2 < run.bounds.size(); ++i) {
      // For "a中b" the bounds are 0, 1, 4, 5, giving "a中" and "中b". A run of one character has two
      // bounds and yields no term.
      terms.emplace_back(run.text.substr(run.bounds[i], run.bounds[i + 2] - run.bounds[i]));
    }
    return;
  }
  // The size is in bytes: a lone "a" is dropped, while "é", two bytes in UTF-8, is kept.
  if (run.text.size() < 2) return;
  std::string lowered = common::to_lower_full(run.text);
  if (std::find(kStopWords.begin(), kStopWords.end(), lowered) != kStopWords.end()) return;
  terms.push_back(std::move(lowered));
}

}  // namespace

std::vector<std::string> memory_search_terms(std::string_view text) {
  std::vector<std::string> kept;
  std::vector<std::string> candidates;
  for (const Run& run : word_runs(text)) {
    candidates.clear();
    add_run_terms(run, candidates);
    for (std::string& term : candidates) {
      // This linear search stays cheap because `kept` never holds more than 64 terms.
      if (std::find(kept.begin(), kept.end(), term) != kept.end()) continue;
      kept.push_back(std::move(term));
      if (kept.size() == kMaxSearchTerms) return kept;
    }
  }
  return kept;
}

bool has_preference_cue(std::string_view lowered) { return contains_any(lowered, kPreferenceCues); }

// The order of the tests decides: "Please always use tabs" begins like a request, but its cue
// "always" is found first and makes it durable. Without a cue, "open the file" is rejected by its
// opening. The statement's own opening counts only when the quote has settled nothing, as with an
// empty quote.
bool is_durable_statement(std::string_view statement, std::string_view quote) {
  const std::string q = common::to_lower_full(common::trim_white_space(quote));
  if (has_preference_cue(q)) return true;
  if (starts_with_any(q, kRequestPrefixes)) return false;
  const std::string s = common::to_lower_full(common::trim_white_space(statement));
  return !starts_with_any(s, kRequestStatements);
}

bool has_retraction_cue(std::string_view text) { return contains_any(common::to_lower_full(text), kRetractionCues); }

// The terms go and rust become "go" OR "rust". A quote inside a term is doubled, as FTS5 strings
// require. No terms give an empty expression, so recall returns before calling this with none.
std::string memory_match_expression(const std::vector<std::string>& terms) {
  std::string expression;
  for (const std::string& term : terms) {
    if (!expression.empty()) expression += " OR ";
    expression += '"';
    for (char c : term) {
      if (c == '"') expression += '"';
      expression += c;
    }
    expression += '"';
  }
  return expression;
}

}  // namespace tarvo::memory
