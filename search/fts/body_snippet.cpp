// The snippet's window and its text: the hits' scores, the window FTS5
// would pick, and the window's tokens written with the hits marked; the
// body's tokens come from search/fts/body_tokens.hpp.

#include "search/fts/body_snippet.hpp"

#include "search/fts/body_tokens.hpp"
#include "search/fts/fts_tokenizer.hpp"
#include "search/fts/token_classes.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::search {

namespace {

struct Instance {
  int phrase = 0;
  int offset = 0;
};

// The open row of the content table, one per query: moving the handle to
// the next row is much cheaper than opening one.
struct BodyBlob {
  sqlite3* db = nullptr;
  sqlite3_blob* blob = nullptr;
  std::string table;
  std::string column;

  ~BodyBlob() {
    if (blob) sqlite3_blob_close(blob);
  }

  // The body's size, or -1 when the row's value cannot be read that way.
  int open(sqlite3_int64 rowid) {
    const int moved = blob ? sqlite3_blob_reopen(blob, rowid)
                           : sqlite3_blob_open(db, "main", table.c_str(), column.c_str(), rowid, 0, &blob);
    if (moved != SQLITE_OK) {
      if (blob) sqlite3_blob_close(blob);
      blob = nullptr;
      return -1;
    }
    return sqlite3_blob_bytes(blob);
  }
};

// What a query's snippets keep from row to row inside the match: the open
// row, and the classes learnt of the table's tokenizer, whose name and
// arguments a cursor does not tell.
struct MatchState {
  BodyBlob blob;
  TokenClasses classes;
};

void delete_match_state(void* state) { delete static_cast<MatchState*>(state); }

// The room a body is read into, kept on the thread from row to row and
// search to search: grown anew each time, past some 128 KiB it was mapped
// afresh, its pages faulted in one by one and unmapped again, which cost a
// search more than counting its bodies did.
std::string& body_buffer() {
  thread_local std::string buffer;
  return buffer;
}

// The hits of the row in the first column, wherever they lie in the body,
// in position order, with the sizes of their phrases.
class Hits {
 public:
  Hits() = default;
  Hits(const Fts5ExtensionApi* api, Fts5Context* fts) {
    int count = 0;
    if (api->xInstCount(fts, &count) != SQLITE_OK) return;
    for (int i = 0; i < count; ++i) {
      int phrase = 0;
      int column = 0;
      int offset = 0;
      if (api->xInst(fts, i, &phrase, &column, &offset) != SQLITE_OK) break;
      if (column == 0) hits_.push_back({phrase, offset});
    }
    const int phrases = api->xPhraseCount(fts);
    for (int p = 0; p < phrases; ++p) sizes_.push_back(api->xPhraseSize(fts, p));
  }

  // From the words of a window-hits value (see window_hits_function): the
  // body's token count, the phrase count, each phrase's size, then each hit
  // as its phrase and offset. False when the value is not of that shape.
  bool read(std::span<const std::int32_t> words, int* body_tokens) {
    if (words.size() < 2) return false;
    const auto phrases = static_cast<std::size_t>(words[1]);
    if (words[1] < 0 || words.size() < 2 + phrases || (words.size() - 2 - phrases) % 2 != 0) return false;
    *body_tokens = words[0];
    sizes_.assign(words.begin() + 2, words.begin() + 2 + static_cast<std::ptrdiff_t>(phrases));
    for (std::size_t i = 2 + phrases; i < words.size(); i += 2) {
      if (words[i] < 0 || static_cast<std::size_t>(words[i]) >= phrases) return false;
      hits_.push_back({words[i], words[i + 1]});
    }
    return true;
  }

  const std::vector<Instance>& all() const { return hits_; }
  int size_of(int phrase) const { return sizes_[static_cast<std::size_t>(phrase)]; }

  // FTS5's score of the window of `tokens` tokens from `start`: 1000 for
  // each phrase that first shows in it, 1 for each repeat; and the start
  // that would centre its hits in a body of `body_tokens` tokens.
  int score(int start, int tokens, int body_tokens, int* centred) const {
    // The phrases seen: one bit each for a query of up to 64 phrases.
    const bool few = sizes_.size() <= 64;
    std::uint64_t seen_bits = 0;
    if (!few) seen_.assign(sizes_.size(), 0);
    const std::int64_t end = static_cast<std::int64_t>(start) + tokens;
    auto hit = std::lower_bound(hits_.begin(), hits_.end(), start,
                                [](const Instance& h, int offset) { return h.offset < offset; });
    int total = 0;
    int first = -1;
    int last = 0;
    for (; hit != hits_.end() && hit->offset < end; ++hit) {
      bool was_seen = false;
      if (few) {
        const std::uint64_t bit = std::uint64_t{1} << hit->phrase;
        was_seen = (seen_bits & bit) != 0;
        seen_bits |= bit;
      } else {
        was_seen = seen_[static_cast<std::size_t>(hit->phrase)] != 0;
        seen_[static_cast<std::size_t>(hit->phrase)] = 1;
      }
      total += was_seen ? 1 : 1000;
      if (first < 0) first = hit->offset;
      last = hit->offset + size_of(hit->phrase);
    }
    if (centred) {
      std::int64_t adjusted = first - (tokens - (last - first)) / 2;
      if (adjusted + tokens > body_tokens) adjusted = body_tokens - tokens;
      if (adjusted < 0) adjusted = 0;
      *centred = static_cast<int>(adjusted);
    }
    return total;
  }

 private:
  std::vector<Instance> hits_;
  std::vector<int> sizes_;
  // The phrases a window has scored, for a query of more than 64 phrases.
  mutable std::vector<char> seen_;
};

// FTS5's coalesced phrase instances: overlapping hits are one run.
class Runs {
 public:
  explicit Runs(const Hits& hits) : hits_(hits) { next(); }

  void next() {
    start = -1;
    end = -1;
    const auto& all = hits_.all();
    for (; index_ < all.size(); ++index_) {
      const Instance& hit = all[index_];
      const int hit_end = hit.offset - 1 + hits_.size_of(hit.phrase);
      if (start < 0) {
        start = hit.offset;
        end = hit_end;
      } else if (hit.offset <= end) {
        end = std::max(end, hit_end);
      } else {
        break;
      }
    }
  }

  int start = -1;
  int end = -1;

 private:
  const Hits& hits_;
  std::size_t index_ = 0;
};

std::string_view text_of(sqlite3_value* value) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  return text ? std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(value))) : std::string_view();
}

// The window's first token: the best-scoring one over every hit and every
// sentence start before a hit, as FTS5 picks it. The scores come from the
// hits alone, and they bound where a sentence start could still win: only
// one within the window's width before a hit, or at the hit before it, since
// any other holds no hit in its window. So the text is cut only at the few
// hits whose sentence start could win, and only there.
int best_window_start(const Hits& hits, BodyTokens& body, int tokens, int body_tokens, int* rc) {
  int best_score = 0;
  int best_start = 0;
  const std::vector<Instance>& all = hits.all();
  // from_hit[k]: the score of the window from hit k; highest[k]: the
  // highest score of a window from hit k or a later one, or from the hit
  // before it; no candidate from hit k on scores more (below).
  std::vector<int> from_hit(all.size(), 0);
  std::vector<int> highest(all.size(), 0);
  int after = 0;
  for (std::size_t k = all.size(); k-- > 0;) {
    from_hit[k] = hits.score(all[k].offset, tokens, body_tokens, nullptr);
    highest[k] = std::max(after, from_hit[k]);
    if (k + 1 < all.size()) highest[k + 1] = std::max(highest[k + 1], from_hit[k]);
    after = std::max(after, from_hit[k]);
  }
  const auto bonus = [](int start) { return start == 0 ? 120 : 100; };
  const auto sentence_score = [&](int start) {
    return hits.score(start, tokens, body_tokens, nullptr) + bonus(start);
  };
  std::vector<BodyTokens::Token> near;
  // The hit before this one; the first hit's sentence start lies from the
  // body's start.
  int previous = 0;
  for (std::size_t k = 0; k < all.size(); ++k) {
    const Instance& hit = all[k];
    // The candidates still to come are the windows of this hit and the later
    // ones, and those of the sentence starts from the hit before this one
    // on (an earlier one was weighed already): none holds a hit before that
    // one, so none scores above highest[k]. A sentence start adds 100, 120
    // at the body's start, which only a window from the body's start gets,
    // and only a higher score replaces the best.
    if (best_score >= highest[k] + (previous > 0 ? 100 : 120)) break;
    if (from_hit[k] > best_score) {
      int centred = 0;
      best_score = hits.score(hit.offset, tokens, body_tokens, &centred);
      best_start = centred;
    }
    const int from = previous;
    previous = hit.offset;
    if (body_tokens <= tokens || from >= hit.offset) continue;
    // The window from `from`, the hit before this one's, or the body's
    // start for the first hit.
    const int from_score = (k > 0 ? from_hit[k - 1] : hits.score(0, tokens, body_tokens, nullptr)) + bonus(from);
    // The sentence start before this hit is either the one before the
    // previous hit, already weighed, or lies in [from, hit.offset), where no
    // hit leaves a window that moves right from just past `from`: the best
    // such window starts at `from` or just before the hit.
    if (std::max(from_score, sentence_score(hit.offset - 1)) <= best_score) continue;
    // FTS5 takes the last sentence start at or before the hit, and none at
    // the hit itself. One that lies after `from` and the window's width or
    // more before the hit has no hit in its window (100 at most, below any
    // hit's 1,000), so only the tokens from `nearest` to the hit are cut.
    const int nearest = std::max(from, hit.offset - tokens + 1);
    if ((*rc = body.span(nearest, hit.offset, near)) != SQLITE_OK) return 0;
    int sentence = -1;
    for (int i = static_cast<int>(near.size()) - 1; i >= 0 && sentence < 0; --i) {
      if (body.starts_sentence(nearest + i, near[static_cast<std::size_t>(i)])) sentence = nearest + i;
    }
    if (sentence < 0 && nearest > from && from_score > best_score) {
      // A sentence start at `from` is this hit's own unless another lies
      // between; one before `from` was weighed at the previous hit.
      if ((*rc = body.span(from, from, near)) != SQLITE_OK) return 0;
      if (!near.empty() && body.starts_sentence(from, near.front())) {
        if ((*rc = body.span(from + 1, nearest - 1, near)) != SQLITE_OK) return 0;
        bool between = false;
        for (std::size_t i = 0; i < near.size() && !between; ++i) {
          between = body.starts_sentence(from + 1 + static_cast<int>(i), near[i]);
        }
        if (!between) sentence = from;
      }
    }
    if (sentence < 0 || sentence >= hit.offset) continue;
    if (const int candidate = sentence_score(sentence); candidate > best_score) {
      best_score = candidate;
      best_start = sentence;
    }
  }
  return best_start;
}

// The snippet of a body from its hits: the best window, its tokens with the
// hits marked, as FTS5's highlighter writes them. Only the window's tokens
// are cut. An SQLite code when the body cannot be read.
int write_snippet(const Hits& hits, BodyTokens& body, int body_tokens, const SnippetMarks& marks, std::string& out) {
  const int tokens = marks.tokens;
  int rc = SQLITE_OK;
  const int range_start = best_window_start(hits, body, tokens, body_tokens, &rc);
  const int range_end = range_start + tokens - 1;
  const bool ranged = range_end > 0;
  const bool to_the_end = range_end >= body_tokens - 1;
  const int first = ranged ? range_start : 0;
  std::vector<BodyTokens::Token> shown;
  if (rc == SQLITE_OK) rc = body.span(first, ranged ? range_end : std::numeric_limits<int>::max(), shown);
  if (rc == SQLITE_OK && to_the_end) rc = body.read_all();
  if (rc != SQLITE_OK) return rc;

  const std::string_view text = body.text();
  // FTS5 writes each piece, a mark or the text since the last piece, as a C
  // string, so a piece ends at its first NUL; the pieces after it go on.
  const auto append = [&](std::string_view piece) { out.append(piece.substr(0, piece.find('\0'))); };
  if (range_start > 0) append(marks.ellipsis);
  Runs run(hits);
  while (run.start >= 0 && run.start < range_start) run.next();
  int copied = 0;
  const auto copy_to = [&](int offset) {
    append(text.substr(static_cast<std::size_t>(copied), static_cast<std::size_t>(offset - copied)));
    copied = offset;
  };
  const int last = first + static_cast<int>(shown.size()) - 1;
  for (int position = first; position <= last; ++position) {
    const auto& token = shown[static_cast<std::size_t>(position - first)];
    if (ranged && range_start > 0 && position == range_start) copied = token.start;
    if (position == run.start) {
      copy_to(token.start);
      append(marks.open);
    }
    if (position == run.end) {
      if (ranged && run.start < range_start) append(marks.open);
      copy_to(token.end);
      append(marks.close);
      run.next();
    }
    if (ranged && position == range_end) {
      copy_to(token.end);
      if (position >= run.start && position < run.end) append(marks.close);
    }
  }
  // The rest of the text only when the window reaches the body's end; a
  // window of one token at its start is not cut at all, but ends as FTS5
  // ends it, after the last hit, with the ellipsis.
  if (to_the_end) {
    copy_to(static_cast<int>(text.size()));
  } else {
    append(marks.ellipsis);
  }
  return SQLITE_OK;
}

void snippet_function(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int count,
                      sqlite3_value** values) {
  if (count != 6) {
    sqlite3_result_error(context, "wrong number of arguments to function tarvo_snippet()", -1);
    return;
  }
  const SnippetMarks marks{std::string(text_of(values[2])), std::string(text_of(values[3])),
                           std::string(text_of(values[4])), sqlite3_value_int(values[5])};

  auto* state = static_cast<MatchState*>(api->xGetAuxdata(fts, 0));
  if (state == nullptr) {
    state = new MatchState{{sqlite3_context_db_handle(context), nullptr, std::string(text_of(values[0])),
                            std::string(text_of(values[1]))},
                           {}};
    if (const int set = api->xSetAuxdata(fts, state, &delete_match_state); set != SQLITE_OK) {
      sqlite3_result_error_code(context, set);
      return;
    }
  }
  BodyBlob* blob = &state->blob;
  int size = blob->open(api->xRowid(fts));
  std::string whole;
  if (size < 0) {
    // A value the handle cannot open (a NULL body among them) is read whole.
    const char* text = nullptr;
    int bytes = 0;
    if (const int read = api->xColumnText(fts, 0, &text, &bytes); read != SQLITE_OK) {
      sqlite3_result_error_code(context, read);
      return;
    }
    if (text == nullptr) {
      sqlite3_result_null(context);
      return;
    }
    whole.assign(text, static_cast<std::size_t>(bytes));
    size = bytes;
  }
  const CursorTokenizer tokenizer(api, fts);
  CharacterClasses classes(state->classes, tokenizer);
  if (classes.rc() != SQLITE_OK) {
    sqlite3_result_error_code(context, classes.rc());
    return;
  }
  int body_tokens = 0;
  if (const int sized = api->xColumnSize(fts, 0, &body_tokens); sized != SQLITE_OK) {
    sqlite3_result_error_code(context, sized);
    return;
  }
  const bool read_whole = blob->blob == nullptr;
  BodyTokens body(classes, blob->blob, size, body_tokens, read_whole ? std::move(whole) : std::move(body_buffer()));
  const Hits hits(api, fts);
  std::string out;
  const int written = write_snippet(hits, body, body_tokens, marks, out);
  if (!read_whole) body_buffer() = std::move(body).release_buffer();
  if (written != SQLITE_OK) {
    sqlite3_result_error_code(context, written);
    return;
  }
  sqlite3_result_text64(context, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// tarvo_window_hits(fts_table): what a snippet needs of the row's match,
// as 32-bit words: the body's token count, the phrase count, each phrase's
// size, then each hit in the body as its phrase and offset.
void window_hits_function(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int count,
                          sqlite3_value**) {
  if (count != 0) {
    sqlite3_result_error(context, "wrong number of arguments to function tarvo_window_hits()", -1);
    return;
  }
  int body_tokens = 0;
  if (const int sized = api->xColumnSize(fts, 0, &body_tokens); sized != SQLITE_OK) {
    sqlite3_result_error_code(context, sized);
    return;
  }
  const int phrases = api->xPhraseCount(fts);
  int instances = 0;
  if (const int counted = api->xInstCount(fts, &instances); counted != SQLITE_OK) {
    sqlite3_result_error_code(context, counted);
    return;
  }
  // Called for every match before the limit: the words are gathered in one
  // buffer per thread, which the result copies.
  thread_local std::vector<std::int32_t> words;
  words.clear();
  words.reserve(2 + static_cast<std::size_t>(phrases) + 2 * static_cast<std::size_t>(instances));
  words.push_back(body_tokens);
  words.push_back(phrases);
  for (int p = 0; p < phrases; ++p) words.push_back(api->xPhraseSize(fts, p));
  for (int i = 0; i < instances; ++i) {
    int phrase = 0;
    int column = 0;
    int offset = 0;
    if (const int read = api->xInst(fts, i, &phrase, &column, &offset); read != SQLITE_OK) {
      sqlite3_result_error_code(context, read);
      return;
    }
    if (column != 0) continue;
    words.push_back(phrase);
    words.push_back(offset);
  }
  sqlite3_result_blob64(context, words.data(), words.size() * sizeof(std::int32_t), SQLITE_TRANSIENT);
}

}  // namespace

tl::expected<void, store::StoreError> register_snippet_function(store::Connection& connection) {
  auto api = fts5_of(connection);
  if (!api) return tl::unexpected(std::move(api).error());
  if ((*api)->xCreateFunction(*api, kSnippetFunction, nullptr, &snippet_function, nullptr) != SQLITE_OK ||
      (*api)->xCreateFunction(*api, kWindowHitsFunction, nullptr, &window_hits_function, nullptr) != SQLITE_OK) {
    return tl::unexpected(store::StoreError::sqlite(sqlite3_errmsg(connection.handle())));
  }
  return {};
}

struct BodySnippets::State {
  BodyBlob blob;
  std::unique_ptr<NamedTokenizer> tokenizer;
  std::unique_ptr<CharacterClasses> classes;
};

BodySnippets::BodySnippets(std::unique_ptr<State> state) : state_(std::move(state)) {}
BodySnippets::BodySnippets(BodySnippets&&) noexcept = default;
BodySnippets& BodySnippets::operator=(BodySnippets&&) noexcept = default;
BodySnippets::~BodySnippets() = default;

tl::expected<BodySnippets, store::StoreError> BodySnippets::open(store::Connection& connection, std::string table,
                                                                 std::string column,
                                                                 std::span<const char* const> tokenizer) {
  auto named = open_tokenizer(connection, tokenizer);
  if (!named) return tl::unexpected(std::move(named).error());
  auto state = std::make_unique<State>();
  state->tokenizer = std::move(*named);
  state->classes = std::make_unique<CharacterClasses>(shared_token_classes(tokenizer), *state->tokenizer);
  if (const int rc = state->classes->rc(); rc != SQLITE_OK) {
    return tl::unexpected(store::StoreError::sqlite(
        fmt::format("the characters of tokenizer {} could not be learnt: {}", tokenizer.front(), sqlite3_errstr(rc))));
  }
  state->blob.db = connection.handle();
  state->blob.table = std::move(table);
  state->blob.column = std::move(column);
  return BodySnippets(std::move(state));
}

tl::expected<std::string, store::StoreError> BodySnippets::snippet(std::int64_t rowid, std::string_view window_hits,
                                                                   const SnippetMarks& marks) {
  std::vector<std::int32_t> words(window_hits.size() / sizeof(std::int32_t));
  if (!words.empty()) std::memcpy(words.data(), window_hits.data(), words.size() * sizeof(std::int32_t));
  Hits hits;
  int body_tokens = 0;
  if (window_hits.size() % sizeof(std::int32_t) != 0 || !hits.read(words, &body_tokens)) {
    return tl::unexpected(store::StoreError::sqlite("malformed window hits"));
  }
  const int size = state_->blob.open(rowid);
  if (size < 0) return std::string();
  BodyTokens body(*state_->classes, state_->blob.blob, size, body_tokens, std::move(body_buffer()));
  std::string out;
  const int written = write_snippet(hits, body, body_tokens, marks, out);
  body_buffer() = std::move(body).release_buffer();
  if (written != SQLITE_OK) return tl::unexpected(store::StoreError::sqlite(sqlite3_errstr(written)));
  return out;
}

}  // namespace tarvo::search
