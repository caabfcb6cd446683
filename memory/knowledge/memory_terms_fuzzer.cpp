// Feeds arbitrary bytes, as a model's or a user's text, to the search terms a
// fact is indexed under and a question is matched by, and to the cue tests:
// every term is UTF-8, not empty, distinct and at most 64; a word term
// is a lowercase form found in the lowercased text, a pair term two word
// characters found as written; every plain word and every pair of ideographs
// is kept while room remains; each term, and the expression recall joins
// them into, is accepted by FTS5 with the store's tokenizer and finds the
// fact indexed under them; and the time grows with the text, not faster.

#include "common/fuzzing/processor_time.hpp"
#include "common/text/unicode.hpp"
#include "memory/knowledge/memory_terms.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using tarvo::fuzzing::processor_seconds_of;

namespace {

using tarvo::memory::memory_search_terms;

void fail(const char* what, std::string_view input, std::string_view detail) {
  std::fprintf(stderr, "%s\ninput (%zu bytes): %.*s\ndetail: %.*s\n", what, input.size(),
               static_cast<int>(std::min<std::size_t>(input.size(), 400)), input.data(),
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// The full-text table of facts as the store declares it (store/schema_groups_sql.cpp:
// memory_facts_fts, the default unicode61 tokenizer), without the external
// content, and a view of its words.
sqlite3* database() {
  static sqlite3* db = [] {
    sqlite3* opened = nullptr;
    if (sqlite3_open(":memory:", &opened) != SQLITE_OK) std::abort();
    if (sqlite3_exec(opened,
                     "CREATE VIRTUAL TABLE facts USING fts5(topic_key, statement, search_terms);"
                     "CREATE VIRTUAL TABLE words USING fts5vocab(facts, 'row');",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
      std::abort();
    }
    return opened;
  }();
  return db;
}

// The rows the expression matches; a refused expression aborts.
int matching_rows(std::string_view input, const std::string& expression) {
  sqlite3* db = database();
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT rowid FROM facts WHERE facts MATCH ?1", -1, &statement, nullptr) != SQLITE_OK) {
    std::abort();
  }
  sqlite3_bind_text(statement, 1, expression.data(), static_cast<int>(expression.size()), SQLITE_TRANSIENT);
  int rows = 0;
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(statement)) == SQLITE_ROW) ++rows;
  if (step != SQLITE_DONE) fail("FTS5 refused the expression", input, expression + ": " + sqlite3_errmsg(db));
  sqlite3_finalize(statement);
  return rows;
}

int count_of(const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(database(), sql, -1, &statement, nullptr) != SQLITE_OK) std::abort();
  if (sqlite3_step(statement) != SQLITE_ROW) std::abort();
  const int count = sqlite3_column_int(statement, 0);
  sqlite3_finalize(statement);
  return count;
}

// The fact indexed under the terms, joined with spaces as learning stores
// them (memory/knowledge/knowledge_facts.cpp), is found by its own terms
// unless none of them holds a word of the tokenizer.
void check_full_text(std::string_view input, const std::vector<std::string>& terms) {
  sqlite3* db = database();
  std::string stored;
  for (const std::string& term : terms) {
    if (!stored.empty()) stored += ' ';
    stored += term;
  }
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(db, "INSERT INTO facts(rowid, search_terms) VALUES (1, ?1)", -1, &insert, nullptr) !=
      SQLITE_OK) {
    std::abort();
  }
  sqlite3_bind_text(insert, 1, stored.data(), static_cast<int>(stored.size()), SQLITE_TRANSIENT);
  if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
  sqlite3_finalize(insert);

  for (const std::string& term : terms) matching_rows(input, tarvo::memory::memory_match_expression({term}));
  const std::string expression = tarvo::memory::memory_match_expression(terms);
  if (!terms.empty() && matching_rows(input, expression) == 0 && count_of("SELECT count(*) FROM words") > 0) {
    fail("a fact is not found by its own terms", input, expression);
  }
  if (sqlite3_exec(db, "DELETE FROM facts", nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
}

bool is_ideograph(char32_t c) { return c >= 0x4E00 && c <= 0x9FFF; }

// The final form of sigma is chosen by the letters around it, so a word
// lowered alone may end in "ς" where the whole text, lowered, has "σ".
std::string without_final_sigma(std::string text) {
  for (std::size_t at = text.find("\xCF\x82"); at != text.npos; at = text.find("\xCF\x82", at)) text[at + 1] = '\x83';
  return text;
}

bool is_ascii_alphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  return out;
}

// Terms a reader of the text can name without the Unicode tables: runs of
// ASCII letters and digits between ASCII bytes that are neither, and pairs of
// neighbouring ideographs.
std::vector<std::string> evident_terms(std::string_view input) {
  static constexpr std::string_view kStopWords[] = {
      "the", "and", "for", "you", "how", "can", "use", "are", "with", "what", "that", "this", "your", "have",
      "does", "about", "please", "remember"};
  std::vector<std::string> evident;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= input.size(); ++i) {
    if (i < input.size() && (is_ascii_alphanumeric(input[i]) || static_cast<unsigned char>(input[i]) >= 0x80)) continue;
    const std::string_view run = input.substr(start, i - start);
    start = i + 1;
    if (run.size() < 2 || !std::all_of(run.begin(), run.end(), is_ascii_alphanumeric)) continue;
    const std::string lowered = ascii_lower(run);
    if (std::find(std::begin(kStopWords), std::end(kStopWords), lowered) == std::end(kStopWords)) {
      evident.push_back(lowered);
    }
  }
  std::size_t index = 0;
  std::size_t previous_at = 0;
  char32_t previous = 0;
  while (index < input.size()) {
    const std::size_t at = index;
    const char32_t c = tarvo::common::next_scalar(input, index);
    if (is_ideograph(previous) && is_ideograph(c) && tarvo::common::is_alphanumeric(previous) &&
        tarvo::common::is_alphanumeric(c)) {
      evident.emplace_back(input.substr(previous_at, index - previous_at));
    }
    previous = c;
    previous_at = at;
  }
  return evident;
}

void check_terms(std::string_view input, const std::vector<std::string>& terms) {
  if (terms.size() > tarvo::memory::kMaxSearchTerms) fail("too many terms", input, std::to_string(terms.size()));
  const std::string lowered = without_final_sigma(tarvo::common::to_lower_full(input));
  for (std::size_t i = 0; i < terms.size(); ++i) {
    const std::string& term = terms[i];
    if (term.empty()) fail("an empty term", input, "");
    if (!tarvo::common::is_valid_utf8(term)) fail("a term is not UTF-8", input, term);
    if (std::find(terms.begin(), terms.begin() + static_cast<std::ptrdiff_t>(i), term) !=
        terms.begin() + static_cast<std::ptrdiff_t>(i)) {
      fail("a term is repeated", input, term);
    }
    std::size_t index = 0;
    std::size_t characters = 0;
    bool word_characters = true;
    while (index < term.size()) {
      const bool word_character = tarvo::common::is_alphanumeric(tarvo::common::next_scalar(term, index));
      word_characters = word_characters && word_character;
      ++characters;
    }
    const bool pair = characters == 2 && word_characters && input.find(term) != input.npos;
    const bool word =
        tarvo::common::to_lower_full(term) == term && lowered.find(without_final_sigma(term)) != lowered.npos;
    if (!pair && !word) fail("a term is neither a lowered word of the text nor a pair as written", input, term);
  }
  if (terms.size() < tarvo::memory::kMaxSearchTerms) {
    for (const std::string& term : evident_terms(input)) {
      if (std::find(terms.begin(), terms.end(), term) == terms.end()) fail("a term is missing", input, term);
    }
  }
}

std::string repeated(std::string_view text, std::size_t size) {
  std::string out;
  if (text.empty()) return out;
  out.reserve(size + text.size());
  while (out.size() < size) out += text;
  return out;
}

// Work on 16 times the text takes no more than about 16 times as long: a
// quadratic cost would take 256 times.
void check_linear(std::string_view what, std::string_view unit, std::size_t small) {
  const std::string little = repeated(unit, small);
  const std::string large = repeated(unit, 16 * small);
  const auto work = [](const std::string& text) {
    return [&text] {
      (void)memory_search_terms(text);
      (void)tarvo::memory::is_durable_statement(text, text);
      (void)tarvo::memory::has_retraction_cue(text);
    };
  };
  double best_little = 1e9;
  for (int round = 0; round < 3; ++round) best_little = std::min(best_little, processor_seconds_of(work(little)));
  const double best_large = processor_seconds_of(work(large));
  if (best_large > 64 * best_little + 0.05) {
    fail("time grows faster than the text", what,
         std::to_string(best_little) + " s for " + std::to_string(little.size()) + " bytes, " +
             std::to_string(best_large) + " s for " + std::to_string(large.size()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A megabyte of each shape that could cost more than its size, and a
  // quarter of one of some more.
  check_linear("ideographs", "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97", 1 << 16);
  check_linear("one long word", "Word", 1 << 16);
  check_linear("separators", " .,", 1 << 16);
  check_linear("one ideograph", "\xE4\xB8\xAD", 1 << 14);
  check_linear("mixed run", "a\xE4\xB8\xAD" "B\xCE\xA3", 1 << 14);
  check_linear("many words", "w1 w2 w3 the ", 1 << 14);
  check_linear("invalid bytes", "\xFF\xC3", 1 << 14);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> terms = memory_search_terms(input);
  if (memory_search_terms(input) != terms) fail("not deterministic", input, "");
  check_terms(input, terms);
  check_full_text(input, terms);

  const std::string lowered = tarvo::common::to_lower_full(input);
  if (tarvo::memory::has_preference_cue(lowered) != tarvo::memory::has_preference_cue(lowered)) {
    fail("preference cue not deterministic", input, "");
  }
  const bool retraction = tarvo::memory::has_retraction_cue(input);
  if (retraction != tarvo::memory::has_retraction_cue(input)) fail("retraction cue not deterministic", input, "");
  const std::size_t half = size / 2;
  const bool durable = tarvo::memory::is_durable_statement(input.substr(0, half), input.substr(half));
  if (durable != tarvo::memory::is_durable_statement(input.substr(0, half), input.substr(half))) {
    fail("durable statement not deterministic", input, "");
  }

  // For one text in eight: sixteen times the text, at 1 KiB or more, costs
  // about sixteen times as much.
  if (size > 0 && std::hash<std::string_view>()(input) % 8 == 0) {
    const std::size_t small = std::max<std::size_t>(1024, size);
    const std::string little = repeated(input, small);
    const std::string large = repeated(input, 16 * small);
    const auto work = [](const std::string& text) {
      return [&text] {
        (void)memory_search_terms(text);
        (void)tarvo::memory::is_durable_statement(text, text);
        (void)tarvo::memory::has_retraction_cue(text);
      };
    };
    const double t_little = processor_seconds_of(work(little));
    const double t_large = processor_seconds_of(work(large));
    if (t_large > 64 * t_little + 0.05) {
      fail("time grows faster than the text", input, std::to_string(t_little) + " s, then " + std::to_string(t_large));
    }
  }
  return 0;
}
