/*
 * Splits a text in one pass from left to right, with i at the next unread character. The quote and
 * backslash branches add to the word being built, and end_word files it at a separator or at the
 * end of the text. Pieces that touch join into one word: a'b c'd gives the single word "ab cd".
 */
#include "execpolicy/shell_words.hpp"

namespace tarvo::execpolicy {

namespace {

bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\n'; }

bool escapable_in_double_quotes(char c) { return c == '$' || c == '`' || c == '"' || c == '\\'; }

}  // namespace

std::optional<std::vector<std::string>> split_shell_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  // A pair of empty quotes makes a word, so "in a word" is not "word is
  // non-empty".
  bool in_word = false;
  size_t i = 0;
  const auto end_word = [&] {
    // Between words this files nothing, so a run of separators adds no empty words, while '' still
    // adds one.
    if (in_word) words.push_back(std::move(word));
    word.clear();
    in_word = false;
  };
  while (i < text.size()) {
    const char c = text[i++];
    if (is_separator(c)) {
      end_word();
    } else if (c == '#' && !in_word) {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (c == '\'') {
      const size_t close = text.find('\'', i);
      if (close == std::string_view::npos) return std::nullopt;
      word.append(text.substr(i, close - i));
      i = close + 1;
      in_word = true;
    } else if (c == '"') {
      for (;;) {
        if (i >= text.size()) return std::nullopt;
        const char d = text[i++];
        if (d == '"') break;
        if (d != '\\') {
          word += d;
          continue;
        }
        if (i >= text.size()) return std::nullopt;
        const char escaped = text[i++];
        if (escaped == '\n') continue;
        // Before any other character the backslash is kept as text, so "\d" gives both characters.
        if (!escapable_in_double_quotes(escaped)) word += '\\';
        word += escaped;
      }
      in_word = true;
    } else if (c == '\\') {
      if (i >= text.size()) return std::nullopt;
      const char escaped = text[i++];
      // in_word stays as it was: a line continuation by itself starts no word, so a # right after
      // it can still open a comment.
      if (escaped == '\n') continue;
      word += escaped;
      in_word = true;
    } else {
      word += c;
      in_word = true;
    }
  }
  end_word();
  return words;
}

}  // namespace tarvo::execpolicy
