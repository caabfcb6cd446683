#include "search/fts/body_snippet.hpp"

#include "search/fts/ascii_tokens.hpp"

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

// The first read of a body, doubled at each later one up to kLongestRead:
// about 300 tokens of text, all an opening window needs, with its first
// page or two. Past that a read adds a fixed amount: a window deep inside
// a body is found by counting tokens from its start, and what a doubled read
// took beyond the window would only be copied.
constexpr int kFirstRead = 2 * 1024;
constexpr int kLongestRead = 8 * 1024;
// A token that ends this close to the end of what was read may go on past
// it (the next character can be up to four bytes), so it is taken again
// from the next, longer read.
constexpr int kLongestCharacter = 4;
// A token callback's answer that ends the tokenising early; never an error.
constexpr int kEnough = SQLITE_DONE;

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

void delete_blob(void* blob) { delete static_cast<BodyBlob*>(blob); }

using TokenCallback = int (*)(void*, int, const char*, int, int, int);

// The index's tokenizer over a piece of text: the full-text cursor's own
// inside the match, or one made from the tokenizer's name outside it.
class Tokenizer {
 public:
  virtual ~Tokenizer() = default;
  virtual int tokenize(const char* text, int size, void* context, TokenCallback on_token) const = 0;
};

class CursorTokenizer final : public Tokenizer {
 public:
  CursorTokenizer(const Fts5ExtensionApi* api, Fts5Context* fts) : api_(api), fts_(fts) {}
  int tokenize(const char* text, int size, void* context, TokenCallback on_token) const override {
    return api_->xTokenize(fts_, text, size, context, on_token);
  }

 private:
  const Fts5ExtensionApi* api_;
  Fts5Context* fts_;
};

// The body's tokens by position, read from its start only as far as asked.
// The tokens before the ones asked for are counted, never kept: the text up
// to them is passed over in blocks of ASCII, each block's token starts
// counted at once, and cut token by token only near the tokens asked for and
// where text past ASCII needs the index's tokenizer. Where the count stood
// every so many tokens is kept, so a token before the last one asked for is
// found again from just before it.
class BodyTokens {
 public:
  struct Token {
    int start = 0;
    int end = 0;
  };

  // Over a body read through `blob` (`size` bytes) into `buffer` (only its
  // room is used: the bytes it holds are written over, so a buffer kept from
  // body to body is not cleared at each read), or, with no blob, over
  // `buffer`, the entire body; text past ASCII is cut by `tokenizer`.
  BodyTokens(const Tokenizer& tokenizer, sqlite3_blob* blob, int size, std::string buffer)
      : tokenizer_(tokenizer), blob_(blob), size_(size), text_(std::move(buffer)) {
    read_ = blob_ ? 0 : static_cast<int>(text_.size());
  }

  // The buffer back, with its room, for the next body.
  std::string release_buffer() && { return std::move(text_); }

  // The tokens at positions `first` to `last`, fewer when the body ends
  // before `last`, in `out`.
  int span(int first, int last, std::vector<Token>& out) {
    out.clear();
    if (first > last) return SQLITE_OK;
    if (first >= recent_from_ && first < next_) {
      // The first tokens asked for were cut last: they are taken from there,
      // and the count goes on from where it stands.
      for (; first < next_ && first <= last; ++first) out.push_back(recent_[first % kRecent]);
      if (first > last) return SQLITE_OK;
    }
    seek(first);
    wanted_first_ = first;
    wanted_last_ = last;
    found_ = &out;
    const int rc = cut_until(last);
    found_ = nullptr;
    return rc;
  }

  // FTS5's sentence start: the first token, and every token after white
  // space that follows a '.' or a ':'. The text before `token` is read.
  bool starts_sentence(int position, const Token& token) const {
    if (position == 0) return true;
    int i = token.start - 1;
    char c = 0;
    for (; i >= 0; --i) {
      c = text_[static_cast<std::size_t>(i)];
      if (!is_blank(static_cast<unsigned char>(c))) break;
    }
    return i != token.start - 1 && (c == '.' || c == ':');
  }

  // Reads the body to its end.
  int read_all() {
    while (read_ < size_) {
      if (const int read = read_more(); read != SQLITE_OK) return read;
    }
    return SQLITE_OK;
  }

  std::string_view text() const { return std::string_view(text_.data(), static_cast<std::size_t>(read_)); }

 private:
  // Where the count stood: `position` tokens lie before byte `at`, which is
  // not inside a token.
  struct Mark {
    int position = 0;
    int at = 0;
  };
  // Tokens between two kept marks, and the bytes of text counted at once.
  static constexpr int kMarkEvery = 256;
  static constexpr int kBlock = kAsciiBlock;
  static constexpr int kChunk = kAsciiChunk;
  // The last tokens cut are kept: the spans before neighbouring hits
  // overlap, and going back to a mark would count them again.
  static constexpr int kRecent = 32;

  // Goes back to the last kept mark at or before `position` when the count is
  // already past it.
  void seek(int position) {
    if (position >= next_) return;
    auto mark = std::upper_bound(marks_.begin(), marks_.end(), position,
                                 [](int p, const Mark& m) { return p < m.position; });
    const Mark from = mark == marks_.begin() ? Mark{} : *(mark - 1);
    next_ = from.position;
    resume_ = from.at;
    recent_from_ = next_;
    complete_ = false;
  }

  // Cuts tokens from `next_` on until the one at `last` is taken or the body
  // ends.
  int cut_until(int last) {
    while (next_ <= last && !complete_) {
      const int read = read_;
      const bool everything = read == size_;
      const Stop stop = take_ascii_tokens(last, everything);
      if (stop == Stop::kCounted) break;
      if (stop == Stop::kBeyondAscii) {
        // Only the run of text up to the next ASCII separator goes through
        // the tokenizer: no token goes on past one, so the fast cut takes
        // over again after it.
        int end = resume_ + 1;
        while (end < read && kAsciiKinds[static_cast<unsigned char>(text_[static_cast<std::size_t>(end)])] !=
                                 kSeparator) {
          ++end;
        }
        if (end < read || everything) {
          wanted_ = last;
          ran_out_ = false;
          base_ = resume_;
          const int rc = tokenizer_.tokenize(text_.data() + resume_, end - resume_, this, &BodyTokens::on_token);
          if (rc != SQLITE_OK && rc != kEnough) return rc;
          if (next_ > last) break;
          if (!ran_out_) {
            resume_ = end;
            continue;
          }
        }
      }
      if (everything) {
        complete_ = true;
        break;
      }
      if (const int more = read_more(); more != SQLITE_OK) return more;
    }
    return SQLITE_OK;
  }

  int read_more() {
    const int have = read_;
    const int want = std::min(size_, have + std::clamp(have, kFirstRead, kLongestRead));
    if (text_.size() < static_cast<std::size_t>(want)) text_.resize(static_cast<std::size_t>(want));
    read_ = want;
    return sqlite3_blob_read(blob_, text_.data() + have, want - have, have);
  }

  static int on_token(void* self, int flags, const char*, int, int start, int end) {
    auto& body = *static_cast<BodyTokens*>(self);
    if (flags & FTS5_TOKEN_COLOCATED) return SQLITE_OK;
    start += body.base_;
    end += body.base_;
    const int read = body.read_;
    if (read < body.size_ && end > read - kLongestCharacter) {
      body.ran_out_ = true;
      return kEnough;
    }
    body.take(start, end);
    return body.next_ > body.wanted_ ? kEnough : SQLITE_OK;
  }

  void take(int start, int end) {
    if (found_ && next_ >= wanted_first_ && next_ <= wanted_last_) found_->push_back({start, end});
    recent_[next_ % kRecent] = {start, end};
    ++next_;
    recent_from_ = std::max(recent_from_, next_ - kRecent);
    resume_ = end;
    if (next_ % kMarkEvery == 0 && (marks_.empty() || marks_.back().position < next_)) {
      marks_.push_back({next_, end});
    }
  }

  // Where the fast cut stopped: past token `last`, at the end of what was
  // read (a token that may go on past it not taken), or at a character past
  // ASCII, `resume_` then at the start of the token or run it begins.
  enum class Stop { kCounted, kEndOfText, kBeyondAscii };

  // Counts the tokens of whole blocks of ASCII from byte `at` on, up to
  // the start of token `below` at most, and moves `at` past them. A token
  // running out of a block, and a block with a byte past ASCII, are left to
  // the cut token by token.
  void count_blocks(const unsigned char* bytes, int read, int& at, int below) {
    int count = next_;
    int pos = at;
    // A token starts where a token byte follows one that is not, the byte
    // before the block included; every block after the first follows a byte
    // that is not part of a token.
    std::uint64_t before = pos > 0 && is_ascii_token_byte(bytes[pos - 1]) ? 1 : 0;
    // Far from the first token asked for, whole chunks are counted at once;
    // a chunk ends before the token that runs out of it. The chunk that
    // would reach that token, one past ASCII, and one with no separator
    // are left to the blocks below.
    while (pos + kChunk < read && count < below) {
      int end = pos + kChunk;
      while (end > pos && is_ascii_token_byte(bytes[end - 1])) --end;
      if (end == pos) break;
      int starts = 0;
      if (!count_ascii_token_starts(bytes + pos, before != 0, &starts)) break;
      // The token running out of the chunk starts at `end`, after a separator.
      if (end < pos + kChunk) --starts;
      const int counted = count + starts;
      if (counted > below) break;
      note_mark(count, counted, end);
      count = counted;
      pos = end;
      before = 0;
    }
    while (pos + kBlock < read && count < below) {
      const std::uint64_t token = ascii_token_mask(bytes + pos);
      if (token == kPastAscii) break;
      std::uint64_t starts = token & ~((token << 1) | before);
      int counted = count + bit_count(starts);
      const int running = std::countl_one(token);
      if (running == kBlock) break;
      int after = pos + kBlock - running;
      if (running > 0) --counted;
      if (counted > below) {
        // The first token asked for starts in this block: the count stops
        // at its start, and the cut takes it.
        for (int skipped = count; skipped < below; ++skipped) starts &= starts - 1;
        counted = below;
        after = pos + std::countr_zero(starts);
      }
      note_mark(count, counted, after);
      count = counted;
      pos = after;
      before = 0;
    }
    if (count != next_) {
      next_ = count;
      recent_from_ = count;
    }
    at = pos;
  }

  // The index's tokenizer (porter over unicode61) cuts ASCII text into the
  // runs of letters and digits, one token each; stemming changes a token's
  // text, never where it starts or ends. Those runs are found here directly,
  // much faster than through the tokenizer, up to a byte that is not ASCII:
  // the run around it (a token that runs into it included) is the
  // tokenizer's to cut.
  Stop take_ascii_tokens(int last, bool everything) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
    const int read = read_;
    int at = resume_;
    while (next_ <= last) {
      // Before the first token asked for, whole blocks of ASCII are only
      // counted.
      const int counted_below = wanted_first_within(last);
      count_blocks(bytes, read, at, counted_below);
      while (at < read && kAsciiKinds[bytes[at]] == kSeparator) ++at;
      if (at < read && kAsciiKinds[bytes[at]] == kBeyondAscii) {
        resume_ = at;
        return Stop::kBeyondAscii;
      }
      if (at == read) {
        resume_ = at;
        return Stop::kEndOfText;
      }
      const int start = at;
      while (at < read && kAsciiKinds[bytes[at]] == kTokenByte) ++at;
      if (at < read && kAsciiKinds[bytes[at]] == kBeyondAscii) {
        resume_ = start;
        return Stop::kBeyondAscii;
      }
      if (at == read && !everything) {
        // The token may go on past what was read.
        resume_ = start;
        return Stop::kEndOfText;
      }
      take(start, at);
    }
    return Stop::kCounted;
  }

  // Keeps where the count stands, `counted` tokens before byte `at`, when
  // it passed a multiple of kMarkEvery since `count`.
  void note_mark(int count, int counted, int at) {
    if (static_cast<unsigned>(counted) / kMarkEvery > static_cast<unsigned>(count) / kMarkEvery &&
        (marks_.empty() || marks_.back().position < counted)) {
      marks_.push_back({counted, at});
    }
  }

  // The first position whose span is wanted, or `last` when none is.
  int wanted_first_within(int last) const { return found_ ? wanted_first_ : last; }

  static bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  const Tokenizer& tokenizer_;
  sqlite3_blob* blob_;
  int size_;
  // The body's first `read_` bytes; what lies past them is room only.
  std::string text_;
  int read_ = 0;
  // The position of the next token to cut, and where its cut starts: just
  // after the last token taken.
  int next_ = 0;
  int resume_ = 0;
  // Where the running tokenising started.
  int base_ = 0;
  int wanted_ = 0;
  bool ran_out_ = false;
  bool complete_ = false;
  // The spans asked for, from `wanted_first_` to `wanted_last_`.
  std::vector<Token>* found_ = nullptr;
  int wanted_first_ = 0;
  int wanted_last_ = 0;
  std::vector<Mark> marks_;
  // The tokens from `recent_from_` to the one before `next_`, each at its
  // position modulo kRecent.
  std::array<Token, kRecent> recent_{};
  int recent_from_ = 0;
};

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

  auto* blob = static_cast<BodyBlob*>(api->xGetAuxdata(fts, 0));
  if (blob == nullptr) {
    blob = new BodyBlob{sqlite3_context_db_handle(context), nullptr, std::string(text_of(values[0])),
                        std::string(text_of(values[1]))};
    if (const int set = api->xSetAuxdata(fts, blob, &delete_blob); set != SQLITE_OK) {
      sqlite3_result_error_code(context, set);
      return;
    }
  }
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
  BodyTokens body(tokenizer, blob->blob, size, std::move(whole));
  const Hits hits(api, fts);
  int body_tokens = 0;
  if (const int sized = api->xColumnSize(fts, 0, &body_tokens); sized != SQLITE_OK) {
    sqlite3_result_error_code(context, sized);
    return;
  }
  std::string out;
  if (const int written = write_snippet(hits, body, body_tokens, marks, out); written != SQLITE_OK) {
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

tl::expected<fts5_api*, store::StoreError> fts5_of(store::Connection& connection) {
  fts5_api* api = nullptr;
  // Asked at every search, so through the connection's cache. The pointer
  // is bound on the raw statement: it is not a value the wrapper's binders
  // know.
  auto statement = connection.prepare("SELECT fts5(?1)");
  if (!statement) return tl::unexpected(std::move(statement).error());
  sqlite3_bind_pointer(statement->handle(), 1, &api, "fts5_api_ptr", nullptr);
  (void)sqlite3_step(statement->handle());
  if (api == nullptr) return tl::unexpected(store::StoreError::sqlite("the full-text module is not available"));
  return api;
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

namespace {

// The index's tokenizer made outside any match, from its name.
class NamedTokenizer final : public Tokenizer {
 public:
  NamedTokenizer(fts5_tokenizer methods, Fts5Tokenizer* instance) : methods_(methods), instance_(instance) {}
  NamedTokenizer(const NamedTokenizer&) = delete;
  NamedTokenizer& operator=(const NamedTokenizer&) = delete;
  ~NamedTokenizer() override { methods_.xDelete(instance_); }

  int tokenize(const char* text, int size, void* context, TokenCallback on_token) const override {
    return methods_.xTokenize(instance_, context, FTS5_TOKENIZE_AUX, text, size, on_token);
  }

 private:
  fts5_tokenizer methods_;
  Fts5Tokenizer* instance_;
};

}  // namespace

struct BodySnippets::State {
  BodyBlob blob;
  std::unique_ptr<NamedTokenizer> tokenizer;
  // The text read of the last body, kept for its room.
  std::string buffer;
};

BodySnippets::BodySnippets(std::unique_ptr<State> state) : state_(std::move(state)) {}
BodySnippets::BodySnippets(BodySnippets&&) noexcept = default;
BodySnippets& BodySnippets::operator=(BodySnippets&&) noexcept = default;
BodySnippets::~BodySnippets() = default;

tl::expected<BodySnippets, store::StoreError> BodySnippets::open(store::Connection& connection, std::string table,
                                                                 std::string column,
                                                                 std::span<const char* const> tokenizer) {
  if (tokenizer.empty()) return tl::unexpected(store::StoreError::sqlite("no tokenizer named for the snippets"));
  auto api = fts5_of(connection);
  if (!api) return tl::unexpected(std::move(api).error());
  void* context = nullptr;
  fts5_tokenizer methods{};
  if ((*api)->xFindTokenizer(*api, tokenizer.front(), &context, &methods) != SQLITE_OK) {
    return tl::unexpected(store::StoreError::sqlite(fmt::format("no such tokenizer: {}", tokenizer.front())));
  }
  Fts5Tokenizer* instance = nullptr;
  const auto arguments = tokenizer.subspan(1);
  if (methods.xCreate(context, const_cast<const char**>(arguments.data()), static_cast<int>(arguments.size()),
                      &instance) != SQLITE_OK) {
    return tl::unexpected(store::StoreError::sqlite(fmt::format("tokenizer {} could not be made", tokenizer.front())));
  }
  auto state = std::make_unique<State>();
  state->tokenizer = std::make_unique<NamedTokenizer>(methods, instance);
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
  BodyTokens body(*state_->tokenizer, state_->blob.blob, size, std::move(state_->buffer));
  std::string out;
  const int written = write_snippet(hits, body, body_tokens, marks, out);
  state_->buffer = std::move(body).release_buffer();
  if (written != SQLITE_OK) return tl::unexpected(store::StoreError::sqlite(sqlite3_errstr(written)));
  return out;
}

}  // namespace tarvo::search
