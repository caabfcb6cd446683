// Makes a body and a query from arbitrary bytes and compares the snippets of
// the full-text index's hit positions with FTS5's own snippet(), byte for
// byte: tarvo_snippet inside the match, and the search's road (the ranked
// statement's tarvo_window_hits, then BodySnippets after the match). The
// bodies run from a few tokens to tens of thousands, their hits anywhere,
// deep ones included, with sentence ends, text past ASCII and the input's
// own bytes between them, as UTF-8 the way the store keeps a body or as
// they came. Words and filler come in Latin with diacritics, Cyrillic, Greek,
// CJK, emoji and combining marks. The counts of stretches of the body from
// many places are compared with the tokens the tokenizer itself cuts there.

#include "common/text/unicode.hpp"
#include "search/fts/ascii_tokens.hpp"
#include "search/fts/body_snippet.hpp"
#include "search/fts/fts_tokenizer.hpp"
#include "search/fts/token_classes.hpp"
#include "search/fts/token_count.hpp"
#include "store/connection.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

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
constexpr std::array<std::string_view, 25> kWords = {
    "alpha", "budget", "zeta", "plan", "planning", "plans", "caf\xC3\xA9", "\xE4\xB8\xAD\xE6\x96\x87",
    "\xC3\xBC" "ber", "na\xC3\xAFve", "x\xC2\xB2", "Alpha",
    // Москва, λόγος, Größe, ß, ø, 日本, José, Martí, e and a combining acute,
    // a combining mark alone, español, français, 🎉
    "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0", "\xCE\xBB\xCF\x8C\xCE\xB3\xCE\xBF\xCF\x82",
    "Gr\xC3\xB6\xC3\x9F" "e", "\xC3\x9F", "\xC3\xB8", "\xE6\x97\xA5\xE6\x9C\xAC", "Jos\xC3\xA9", "Mart\xC3\xAD",
    "e\xCC\x81t\xCC\x83", "\xCC\x81", "espa\xC3\xB1ol", "fran\xC3\xA7" "ais", "\xF0\x9F\x8E\x89"};
constexpr std::array<std::string_view, 19> kGaps = {
    " ",  " ",  ". ", ": ", ".\n\n", ", ", "\t", " \xE2\x80\x94 ", ".", " (", ") ", "\xC2\xA0", "...", ":\r\n",
    // an ideographic space, a combining mark after a space, an emoji, ¿, a
    // NUL
    "\xE3\x80\x80", " \xCC\x81", "\xF0\x9F\x98\x80", "\xC2\xBF", std::string_view("\0", 1)};
// Filler words of other scripts: слово, λέξη, 字, wörter, a Latin letter
// with a combining mark.
constexpr std::array<std::string_view, 5> kScriptFiller = {
    "\xD1\x81\xD0\xBB\xD0\xBE\xD0\xB2\xD0\xBE", "\xCE\xBB\xCE\xAD\xCE\xBE\xCE\xB7", "\xE5\xAD\x97",
    "w\xC3\xB6rter", "mo\xCC\x82t"};
// Separators past ASCII for runs with no ASCII separator in them, which a
// count back from a body's end must cross: 、, a no-break space, an em dash.
constexpr std::array<std::string_view, 3> kPastAsciiSeparators = {"\xE3\x80\x81", "\xC2\xA0", "\xE2\x80\x94"};
constexpr std::array<std::string_view, 18> kQueries = {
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
    "\"x\xC2\xB2\" OR \"alpha\"*",
    "\"\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0\"",
    "\"\xC3\xB8\"",
    "\"Gr\xC3\xB6\xC3\x9F" "e\" OR \"\xC3\x9F\"",
    "\"\xE6\x97\xA5\xE6\x9C\xAC\"",
    "\"Jos\xC3\xA9\" \"Mart\xC3\xAD\"*",
    "\"e\xCC\x81t\xCC\x83\" OR \"espa\xC3\xB1ol\""};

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
// a run of many filler words (some with a sentence end), ASCII or of other
// scripts, or some of the input's own bytes, made UTF-8 or as they came.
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
        // Up to some 16,000 words, so a few steps put a hit deep in; with
        // 0x20, joined by separators past ASCII only.
        const unsigned run = (argument + 1) * (step & 0x80 ? 64 : 1);
        const bool scripts = (step & 0x40) != 0;
        const bool past_ascii_separators = (step & 0x20) != 0;
        for (unsigned k = 0; k < run && tokens < kMostTokens; ++k, ++tokens) {
          if (scripts) body += kScriptFiller[(k * 3 + step) % kScriptFiller.size()];
          body += fmt::format("w{}", (k * 7 + step) % 61);
          if (past_ascii_separators) {
            body += kPastAsciiSeparators[k % kPastAsciiSeparators.size()];
          } else {
            body += k % 29 == 28 ? ". " : k % 11 == 10 ? ", " : " ";
          }
        }
        break;
      }
      default:
        if (step & 0x40) {
          body += bytes.take(argument % 24);
        } else {
          body += tarvo::common::lossy_utf8(bytes.take(argument % 24));
        }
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

struct Cut {
  int start = 0;
  int end = 0;
};

int collect(void* context, int flags, const char*, int, int start, int end) {
  if ((flags & FTS5_TOKEN_COLOCATED) == 0) static_cast<std::vector<Cut>*>(context)->push_back({start, end});
  return SQLITE_OK;
}

const search::Tokenizer& index_tokenizer() {
  static const auto tokenizer = [] {
    auto opened = search::open_tokenizer(connection(), kTokenizer);
    if (!opened) fail("cannot make the tokenizer", opened.error().message());
    return std::move(*opened);
  }();
  return *tokenizer;
}

std::vector<Cut> cuts_of(std::string_view text) {
  std::vector<Cut> cuts;
  if (index_tokenizer().tokenize(text.data(), static_cast<int>(text.size()), &cuts, &collect) != SQLITE_OK) {
    fail("the tokenizer failed", text);
  }
  return cuts;
}

// A stretch's count must be the tokens the tokenizer cuts there: counted
// from the start and the end of many tokens, over whole chunks and short
// stretches, with and without a bound on the count. Where a count stops no
// token runs, and the tokenizer cuts the text from there as it cuts the
// whole body.
void compare_stretch_counts(std::string_view body) {
  const std::vector<Cut> cuts = cuts_of(body);
  search::CharacterClasses classes(search::shared_token_classes(kTokenizer), index_tokenizer());
  if (classes.rc() != SQLITE_OK) fail("cannot learn the tokenizer's classes", body.substr(0, 200));
  const auto* bytes = reinterpret_cast<const unsigned char*>(body.data());
  const int size = static_cast<int>(body.size());
  const auto starts_before = [&](int at) {
    return static_cast<int>(
        std::lower_bound(cuts.begin(), cuts.end(), at, [](const Cut& cut, int x) { return cut.start < x; }) -
        cuts.begin());
  };
  // Each way of counting a chunk of ASCII at once gives the count a byte at
  // a time, wherever the chunk lies.
  static const std::vector<search::AsciiChunkCounter> counters = search::ascii_chunk_counters();
  for (int from = 0; from + search::kAsciiChunk <= size; from += 1 + (from * 7 + 13) % 1500) {
    int expected = -1;
    const bool counted = counters.front().count(bytes + from, &expected);
    for (const search::AsciiChunkCounter& counter : counters) {
      int starts = -1;
      if (counter.count(bytes + from, &starts) != counted || (counted && starts != expected)) {
        fail(fmt::format("the {} count of a chunk differs from the count a byte at a time", counter.name).c_str(),
             body.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(search::kAsciiChunk)));
      }
    }
  }
  const std::size_t step = std::max<std::size_t>(1, cuts.size() / 24);
  for (std::size_t k = 0; k < cuts.size(); k += step + k % 3) {
    for (const int from : {cuts[k].start, cuts[k].end}) {
      for (const int length : {search::kAsciiChunk, 40 + from % 97}) {
        for (const int most : {1 << 30, 1 + from % 23}) {
          const int until = from + length;
          const search::CountedTokens counted =
              search::count_token_starts(bytes, from, until, size, most, classes);
          if (classes.rc() != SQLITE_OK) fail("cannot learn the tokenizer's classes", body.substr(0, 200));
          const auto detail = [&](int expected) {
            return fmt::format("from {} to {}, at most {}: counted {} to {}, the tokenizer {}\nbody ({} bytes): {:?}",
                               from, until, most, counted.starts, counted.end, expected, body.size(),
                               body.substr(static_cast<std::size_t>(from), 300));
          };
          if (counted.end == from) {
            if (counted.starts != 0) fail("a stretch counted nothing but tokens", detail(0));
            continue;
          }
          const int expected = starts_before(counted.end) - starts_before(from);
          if (counted.starts != expected || counted.starts > most || counted.end < from) {
            fail("a stretch's count differs from the tokenizer's", detail(expected));
          }
          const std::size_t next = static_cast<std::size_t>(starts_before(counted.end));
          if (next > 0 && cuts[next - 1].end > counted.end) fail("a stretch's count stops inside a token", detail(expected));
          // The text from where the count stopped to a token's end a little
          // further on, cut alone.
          std::size_t last = next;
          while (last < cuts.size() && cuts[last].end < counted.end + 48) ++last;
          if (last == cuts.size()) continue;
          const std::vector<Cut> alone = cuts_of(body.substr(static_cast<std::size_t>(counted.end),
                                                             static_cast<std::size_t>(cuts[last].end - counted.end)));
          bool same = alone.size() == last + 1 - next;
          for (std::size_t i = 0; same && i < alone.size(); ++i) {
            same = alone[i].start + counted.end == cuts[next + i].start && alone[i].end + counted.end == cuts[next + i].end;
          }
          if (!same) fail("a stretch's count stops inside a character", detail(expected));
        }
      }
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
  compare_stretch_counts(body);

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
