// Makes a body and a query from arbitrary bytes and compares the snippets of
// the full-text index's hit positions with FTS5's own snippet(), byte for
// byte: tarvo_snippet inside the match, and the search's road (the ranked
// statement's tarvo_window_hits, then BodySnippets after the match). The
// bodies run from a few tokens to tens of thousands, their hits anywhere,
// deep ones included, with sentence ends, text past ASCII and the input's
// own bytes (as UTF-8, the way the store keeps a body) between them. The
// counts of whole chunks of ASCII are compared with a count a byte at a time.

#include "common/text/unicode.hpp"
#include "search/fts/ascii_tokens.hpp"
#include "search/fts/body_snippet.hpp"
#include "store/connection.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

namespace search = tarvo::search;
namespace store = tarvo::store;

// The body's size, past which no more is added: far past any window, and
// quick enough for FTS5 to cut twice per input under the sanitizers.
constexpr std::size_t kMostTokens = 60'000;
constexpr std::size_t kMostBytes = 512 * 1024;

// The store's own declaration of the index (store/schema_sql.cpp), its
// content table and the triggers that keep the two together.
constexpr const char* kSchema =
    "CREATE TABLE bodies(file_id INTEGER PRIMARY KEY, body TEXT, path TEXT);"
    "CREATE VIRTUAL TABLE bodies_fts USING fts5(body, path UNINDEXED, content='bodies', content_rowid='file_id',"
    " tokenize='porter unicode61');"
    "CREATE TRIGGER bodies_ai AFTER INSERT ON bodies BEGIN"
    " INSERT INTO bodies_fts(rowid, body, path) VALUES (new.file_id, new.body, new.path); END;"
    "CREATE TRIGGER bodies_ad AFTER DELETE ON bodies BEGIN"
    " INSERT INTO bodies_fts(bodies_fts, rowid, body, path) VALUES ('delete', old.file_id, old.body, old.path); END;";
constexpr const char* kTokenizer[] = {"porter", "unicode61"};

// Words the queries look for, the stems and prefixes among them, and words
// past ASCII; then the other words of a body.
constexpr std::array<std::string_view, 12> kWords = {
    "alpha", "budget", "zeta", "plan", "planning", "plans", "caf\xC3\xA9", "\xE4\xB8\xAD\xE6\x96\x87",
    "\xC3\xBC" "ber", "na\xC3\xAFve", "x\xC2\xB2", "Alpha"};
constexpr std::array<std::string_view, 14> kGaps = {
    " ",  " ",  ". ", ": ", ".\n\n", ", ", "\t", " \xE2\x80\x94 ", ".", " (", ") ", "\xC2\xA0", "...", ":\r\n"};
constexpr std::array<std::string_view, 12> kQueries = {
    R"("alpha")",
    R"("budget")",
    R"("alpha" "budget")",
    R"("plan"*)",
    R"("alpha budget")",
    R"("alpha" OR "zeta")",
    "\"caf\xC3\xA9\"",
    R"("alpha" "budget" "zeta")",
    R"(NEAR("alpha" "zeta", 4))",
    R"("plan" OR "planning")",
    "\"\xE4\xB8\xAD\xE6\x96\x87\"",
    "\"x\xC2\xB2\" OR \"alpha\"*"};

struct Marks {
  const char* open;
  const char* close;
  const char* ellipsis;
};
constexpr std::array<Marks, 3> kMarks = {{{"[", "]", "\xE2\x80\xA6"}, {"", "", ""}, {"<b>", "</b>", "..."}}};

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s\n%.*s\n", what, static_cast<int>(std::min<std::size_t>(detail.size(), 2000)),
               detail.data());
  std::abort();
}

store::Connection& connection() {
  static store::Connection* opened = [] {
    auto made = store::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!made) fail("cannot open the database", made.error().message());
    auto* connection = new store::Connection(std::move(*made));
    if (auto schema = connection->execute_batch(kSchema); !schema) fail("no schema", schema.error().message());
    if (auto registered = search::register_snippet_function(*connection); !registered) {
      fail("no snippet functions", registered.error().message());
    }
    return connection;
  }();
  return *opened;
}

// Reads the input a byte at a time; zeros once it is spent.
class Bytes {
 public:
  explicit Bytes(std::string_view data) : data_(data) {}
  bool empty() const { return at_ >= data_.size(); }
  unsigned next() { return empty() ? 0 : static_cast<unsigned char>(data_[at_++]); }
  std::string_view take(std::size_t count) {
    const std::string_view taken = data_.substr(at_, count);
    at_ += taken.size();
    return taken;
  }

 private:
  std::string_view data_;
  std::size_t at_ = 0;
};

// The body the input describes, a step of two bytes at a time: a word, a gap,
// a run of many filler words (some with a sentence end), or some of the
// input's own bytes.
std::string body_of(Bytes& bytes) {
  std::string body;
  std::size_t tokens = 0;
  while (!bytes.empty() && tokens < kMostTokens && body.size() < kMostBytes) {
    const unsigned step = bytes.next();
    const unsigned argument = bytes.next();
    switch (step % 4) {
      case 0:
        body += kWords[argument % kWords.size()];
        body += ' ';
        ++tokens;
        break;
      case 1:
        body += kGaps[argument % kGaps.size()];
        break;
      case 2: {
        // Up to some 16,000 words, so a few steps put a hit deep in.
        const unsigned run = (argument + 1) * (step & 0x80 ? 64 : 1);
        for (unsigned k = 0; k < run && tokens < kMostTokens; ++k, ++tokens) {
          body += fmt::format("w{}", (k * 7 + step) % 61);
          body += k % 29 == 28 ? ". " : k % 11 == 10 ? ", " : " ";
        }
        break;
      }
      default:
        body += tarvo::common::lossy_utf8(bytes.take(argument % 24));
        ++tokens;
        break;
    }
  }
  return body;
}

std::string text_of(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column))) : std::string();
}

// The chunks of ASCII counted at once must count what a byte at a time
// counts: every chunk of the body from a few starts, and one past ASCII
// refused.
void compare_chunk_counts(std::string_view body) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(body.data());
  const std::size_t chunk = search::kAsciiChunk;
  for (std::size_t from = 0; from + chunk <= body.size(); from += chunk / 3 + from % 7) {
    const bool before = from > 0 && search::is_ascii_token_byte(bytes[from - 1]);
    int expected = 0;
    bool past_ascii = false;
    bool was_token = before;
    for (std::size_t i = from; i < from + chunk; ++i) {
      past_ascii = past_ascii || bytes[i] >= 0x80;
      const bool token = search::is_ascii_token_byte(bytes[i]);
      expected += token && !was_token;
      was_token = token;
    }
    int counted = -1;
    const bool counts = search::count_ascii_token_starts(bytes + from, before, &counted);
    if (counts == past_ascii || (counts && counted != expected)) {
      fail("a chunk's count differs from a byte at a time",
           fmt::format("at {}: {} tokens, counted {} ({}), past ASCII {}", from, expected, counted, counts,
                       past_ascii));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes bytes(std::string_view(reinterpret_cast<const char*>(data), size));
  const int tokens = static_cast<int>(bytes.next() % 48) + 1;
  const std::string_view query = kQueries[bytes.next() % kQueries.size()];
  const Marks& marks = kMarks[bytes.next() % kMarks.size()];
  const std::string body = body_of(bytes);
  compare_chunk_counts(body);

  store::Connection& db = connection();
  if (auto added = db.execute("INSERT INTO bodies(file_id, body, path) VALUES (1, ?1, 'p')", body); !added) {
    fail("cannot store the body", added.error().message());
  }
  auto statement = db.prepare(
      "SELECT rowid, snippet(bodies_fts, 0, ?2, ?3, ?4, ?5), "
      "tarvo_snippet(bodies_fts, 'bodies', 'body', ?2, ?3, ?4, ?5), tarvo_window_hits(bodies_fts) "
      "FROM bodies_fts WHERE bodies_fts MATCH ?1");
  if (!statement) fail("cannot prepare", statement.error().message());
  if (auto bound = statement->bind_all(query, marks.open, marks.close, marks.ellipsis, tokens); !bound) {
    fail("cannot bind", bound.error().message());
  }
  auto snippets = search::BodySnippets::open(db, "bodies", "body", kTokenizer);
  if (!snippets) fail("cannot open the snippets", snippets.error().message());
  const search::SnippetMarks after_match{marks.open, marks.close, marks.ellipsis, tokens};
  for (;;) {
    auto row = statement->step();
    if (!row) fail("the match failed", row.error().message());
    if (!*row) break;
    sqlite3_stmt* handle = statement->handle();
    const std::string expected = text_of(handle, 1);
    const std::string inside = text_of(handle, 2);
    const std::string_view window(static_cast<const char*>(sqlite3_column_blob(handle, 3)),
                                  static_cast<std::size_t>(sqlite3_column_bytes(handle, 3)));
    const auto detail = [&](std::string_view ours) {
      return fmt::format("query {} / {} tokens / marks {:?}\nFTS5: {:?}\nours: {:?}\nbody ({} bytes): {:?}", query,
                         tokens, std::string_view(marks.open), expected, ours, body.size(), body.substr(0, 1500));
    };
    if (inside != expected) fail("tarvo_snippet differs from FTS5's snippet", detail(inside));
    auto made = snippets->snippet(sqlite3_column_int64(handle, 0), window, after_match);
    if (!made) fail("the snippet after the match failed", made.error().message());
    if (*made != expected) fail("the snippet after the match differs from FTS5's snippet", detail(*made));
  }
  if (auto removed = db.execute("DELETE FROM bodies"); !removed) fail("cannot remove the body", removed.error().message());
  return 0;
}
