// Feeds arbitrary bytes, as a user's or a model's search text, to the builders
// of full-text match expressions: FTS5 must accept each expression, which is
// UTF-8, near the text's size, stable, and finds a row holding a plain word.

#include "common/text/unicode.hpp"
#include "memory/conversations/messages.hpp"
#include "memory/text_helpers.hpp"
#include "search/fts/body_text.hpp"

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The callers of fts_query_terms take at most this many terms and join them
// with OR (memory/graph/document_graph_query.cpp, memory/knowledge/episodes.cpp).
constexpr std::size_t kQueryTerms = 16;

sqlite3* database() {
  static sqlite3* db = [] {
    sqlite3* opened = nullptr;
    if (sqlite3_open(":memory:", &opened) != SQLITE_OK) std::abort();
    // The tokenizer every full-text table of the store declares (store/schema_sql.cpp).
    if (sqlite3_exec(opened, "CREATE VIRTUAL TABLE t USING fts5(body, tokenize='porter unicode61')", nullptr,
                     nullptr, nullptr) != SQLITE_OK) {
      std::abort();
    }
    return opened;
  }();
  return db;
}

void fail(const char* what, std::string_view input, const std::string& expression, const char* error) {
  std::fprintf(stderr, "%s\ninput: %.*s\nexpression: %s\nerror: %s\n", what, static_cast<int>(input.size()),
               input.data(), expression.c_str(), error ? error : "");
  std::abort();
}

// The number of rows the expression matches; any failure of the statement aborts.
int matches(std::string_view input, const std::string& expression) {
  sqlite3* db = database();
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT rowid FROM t WHERE t MATCH ?1", -1, &statement, nullptr) != SQLITE_OK) {
    std::abort();
  }
  sqlite3_bind_text(statement, 1, expression.data(), static_cast<int>(expression.size()), SQLITE_TRANSIENT);
  int rows = 0;
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(statement)) == SQLITE_ROW) ++rows;
  if (step != SQLITE_DONE) fail("FTS5 refused the expression", input, expression, sqlite3_errmsg(db));
  sqlite3_finalize(statement);
  return rows;
}

void check(std::string_view input, const std::string& expression, const std::string& again, bool plain_word) {
  if (expression != again) fail("not deterministic", input, expression, again.c_str());
  if (!tarvo::common::is_valid_utf8(expression)) fail("not UTF-8", input, expression, nullptr);
  // At worst every other byte is a one-byte term: two quotes, a '*' and " OR "
  // between terms.
  if (expression.size() > 4 * input.size() + 4) fail("expression too long", input, expression, nullptr);
  if (expression.empty()) {
    if (plain_word) fail("a plain word gave no expression", input, expression, nullptr);
    return;
  }
  const int rows = matches(input, expression);
  if (plain_word && rows == 0) fail("a plain word does not find its own row", input, expression, nullptr);
}

std::string joined(const std::vector<std::string>& terms) {
  std::string expression;
  for (const std::string& term : terms) {
    if (!expression.empty()) expression += " OR ";
    expression += term;
  }
  return expression;
}

// ASCII letters and digits, with '-' or '_' only between them.
bool is_plain_word(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  bool alphanumeric = false;
  for (const char c : text) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letter && c != '-' && c != '_') return false;
    alphanumeric = alphanumeric || letter;
  }
  return alphanumeric && text.front() != '-' && text.front() != '_' && text.back() != '-' && text.back() != '_';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const bool plain_word = is_plain_word(input);
  sqlite3* db = database();
  if (plain_word) {
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(db, "INSERT INTO t(rowid, body) VALUES (1, ?1)", -1, &insert, nullptr) != SQLITE_OK) {
      std::abort();
    }
    sqlite3_bind_text(insert, 1, input.data(), static_cast<int>(input.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_finalize(insert);
  }

  check(input, tarvo::search::fts_match_expression(input), tarvo::search::fts_match_expression(input), plain_word);
  check(input, tarvo::search::fts_any_term_expression(input), tarvo::search::fts_any_term_expression(input),
        plain_word);
  const std::vector<std::string> terms = tarvo::memory::fts_query_terms(input, kQueryTerms);
  if (terms.size() > kQueryTerms) fail("too many terms", input, joined(terms), nullptr);
  for (const std::string& term : terms) check(input, term, term, plain_word);
  check(input, joined(terms), joined(tarvo::memory::fts_query_terms(input, kQueryTerms)), plain_word);
  check(input, tarvo::memory::message_search_terms(input), tarvo::memory::message_search_terms(input), plain_word);

  if (plain_word && sqlite3_exec(db, "DELETE FROM t", nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  return 0;
}
