// Cutting a body's tokens: stretches far from the tokens asked for are only
// counted, from the start or back from the end, the rest cut character by
// character, each character read as unicode61 reads it and taken by the
// tokenizer's classes; a token or a character that may go on past what was
// read is taken again from the next, longer read.

#include "search/fts/body_tokens.hpp"

#include "search/fts/ascii_tokens.hpp"
#include "search/fts/token_count.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace tarvo::search {

namespace {

// The first read of a body, doubled at each later one up to kLongestRead:
// about 300 tokens of text, all an opening window needs, with its first
// page or two. Past that a read adds a fixed amount: a window deep inside
// a body is found by counting tokens from its start, and what a doubled read
// took beyond the window would only be copied.
constexpr int kFirstRead = 2 * 1024;
constexpr int kLongestRead = 8 * 1024;

bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The bytes read before a blank that may go on to a '.' or a ':'.
constexpr int kSentenceLookBack = 256;

}  // namespace

BodyTokens::BodyTokens(CharacterClasses& classes, sqlite3_blob* blob, int size, int body_tokens,
                       std::string buffer)
    : classes_(classes), blob_(blob), size_(size), body_tokens_(body_tokens), text_(std::move(buffer)) {
  if (!blob_) {
    size_ = static_cast<int>(text_.size());
    read_stretches_.push_back({0, size_});
    read_ = size_;
  }
}

int BodyTokens::span(int first, int last, std::vector<Token>& out) {
  out.clear();
  if (rc_ != SQLITE_OK) return rc_;
  if (first > last) return SQLITE_OK;
  if (first >= recent_from_ && first < next_) {
    // The first tokens asked for were cut last: they are taken from there,
    // and the count goes on from where it stands.
    for (; first < next_ && first <= last; ++first) out.push_back(recent_[first % kRecent]);
    if (first > last) return SQLITE_OK;
  }
  anchor_near_end(first);
  if (rc_ != SQLITE_OK) return rc_;
  seek(first);
  wanted_first_ = first;
  wanted_last_ = last;
  found_ = &out;
  const int rc = cut_until(last);
  found_ = nullptr;
  return rc;
}

bool BodyTokens::starts_sentence(int position, const Token& token) {
  if (position == 0) return true;
  int i = token.start - 1;
  int read_from = read_start(token.start);
  char c = 0;
  for (; i >= 0; --i) {
    if (i < read_from) {
      // Blanks up to the start of what was read: the text before them is
      // read too.
      read_from = std::max(0, i + 1 - kSentenceLookBack);
      if (const int read = ensure(read_from, i + 1); read != SQLITE_OK) {
        rc_ = read;
        return false;
      }
    }
    c = text_[static_cast<std::size_t>(i)];
    if (!is_blank(static_cast<unsigned char>(c))) break;
  }
  return i != token.start - 1 && (c == '.' || c == ':');
}

int BodyTokens::read_all() {
  if (rc_ != SQLITE_OK) return rc_;
  return ensure(resume_, size_);
}

// Moves the count to the last kept mark at or before `position` when the
// count is already past it, or when that mark lies ahead of the count.
void BodyTokens::seek(int position) {
  auto mark = std::upper_bound(marks_.begin(), marks_.end(), position,
                               [](int p, const Mark& m) { return p < m.position; });
  const Mark from = mark == marks_.begin() ? Mark{} : *(mark - 1);
  if (position >= next_ && from.position <= next_) return;
  next_ = from.position;
  resume_ = from.at;
  read_ = read_end(resume_);
  recent_from_ = next_;
  complete_ = false;
}

// Keeps a mark counted back from the body's end for the token at
// `position` when that costs less than counting up to it from where the
// count would start.
void BodyTokens::anchor_near_end(int position) {
  if (body_tokens_ <= 0 || position >= body_tokens_ || size_ <= 0) return;
  auto mark = std::upper_bound(marks_.begin(), marks_.end(), position,
                               [](int p, const Mark& m) { return p < m.position; });
  int from = mark == marks_.begin() ? 0 : (mark - 1)->position;
  if (position >= next_) from = std::max(from, next_);
  const int after = (mark == marks_.end() ? body_tokens_ : mark->position) - position;
  if (static_cast<std::int64_t>(after) + after / 4 + kEndCountMargin >= position - from) return;
  count_from_end(position);
}

// Counts back from the body's end, or from the first mark past `position`,
// a stretch at a time, each counted forward from a place where no token
// runs (just past an ASCII separator, which never goes with a character or
// a token before it), until the stretches hold the tokens from `position`
// on; keeps a mark where the last one starts. A body whose count falls
// short of the index's keeps no mark, and is counted from its start.
void BodyTokens::count_from_end(int position) {
  auto mark = std::upper_bound(marks_.begin(), marks_.end(), position,
                               [](int p, const Mark& m) { return p < m.position; });
  int end = mark == marks_.end() ? size_ : mark->at;
  int after = body_tokens_ - (mark == marks_.end() ? body_tokens_ : mark->position);
  const int wanted = body_tokens_ - position;
  // Each stretch from the bytes per token, of the body and then of what was
  // counted back, a little more, so it mostly holds all that is still
  // wanted: what it holds past the token is counted again on the way to it.
  const auto stretch_for = [&](std::int64_t tokens, std::int64_t bytes, std::int64_t per) {
    const std::int64_t guess = tokens * bytes / std::max<std::int64_t>(per, 1);
    return static_cast<int>(std::min<std::int64_t>(end, guess + guess / 32 + kAsciiBlock * 4));
  };
  int from = end - stretch_for(wanted - after, size_, body_tokens_);
  for (;;) {
    from = std::max(0, from);
    if (const int read = ensure(from, end); read != SQLITE_OK) {
      rc_ = read;
      return;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
    // A separator that is the stretch's last byte leaves nothing to count:
    // the stretch then grows as if it held none.
    int clean = from == 0 ? 0 : -1;
    for (int i = from; i + 1 < end && clean < 0; ++i) {
      if (bytes[i] < 0x80 && classes_.ascii(bytes[i]) == TokenClass::kSeparator) clean = i + 1;
    }
    if (clean >= 0) {
      after += count_between(bytes, clean, end);
      if (classes_.rc() != SQLITE_OK) return;
      end = clean;
      if (after >= wanted) {
        if (after <= body_tokens_) add_mark(body_tokens_ - after, clean);
        return;
      }
      if (clean == 0) return;
      from = end - std::max(kAsciiChunk, stretch_for(wanted - after, size_ - end, after));
    } else {
      from = end - std::max(4 * kAsciiChunk, 2 * (end - from));
    }
  }
}

// The tokens that start in [from, end), both places where no token runs:
// whole chunks at once, the rest a character at a time.
int BodyTokens::count_between(const unsigned char* bytes, int from, int end) {
  int counted = 0;
  int at = from;
  while (end - at >= kAsciiChunk + kAsciiBlock) {
    const CountedTokens stretch =
        count_token_starts(bytes, at, at + kAsciiChunk, end, std::numeric_limits<int>::max(), classes_);
    if (stretch.end == at) break;
    counted += stretch.starts;
    at = stretch.end;
  }
  bool in_token = false;
  while (at < end) {
    TokenClass kind = TokenClass::kSeparator;
    int next = at + 1;
    if (bytes[at] < 0x80) {
      kind = classes_.ascii(bytes[at]);
    } else {
      std::uint32_t code = 0;
      next = read_character(bytes, at, end, &code);
      kind = classes_.of(code);
    }
    if (kind == TokenClass::kToken && !in_token) ++counted;
    in_token = kind == TokenClass::kToken || (in_token && kind == TokenClass::kJoining);
    at = next;
  }
  return counted;
}

// Cuts tokens from `next_` on until the one at `last` is taken or the body
// ends.
int BodyTokens::cut_until(int last) {
  while (next_ <= last && !complete_) {
    const bool everything = read_ == size_;
    const bool counted = take_tokens(last, everything);
    if (classes_.rc() != SQLITE_OK) return classes_.rc();
    if (counted) break;
    if (everything) {
      complete_ = true;
      break;
    }
    if (const int more = read_more(); more != SQLITE_OK) return more;
  }
  return SQLITE_OK;
}

int BodyTokens::read_more() {
  const int have = read_;
  const int want = std::min(size_, have + std::clamp(have, kFirstRead, kLongestRead));
  if (const int read = ensure(have, want); read != SQLITE_OK) return read;
  read_ = read_end(have);
  return SQLITE_OK;
}

// Reads the bytes of [from, to) that were not read yet.
int BodyTokens::ensure(int from, int to) {
  from = std::max(from, 0);
  to = std::min(to, size_);
  if (from >= to) return SQLITE_OK;
  if (text_.size() < static_cast<std::size_t>(to)) text_.resize(static_cast<std::size_t>(to));
  int at = from;
  for (std::size_t i = 0; i <= read_stretches_.size() && at < to; ++i) {
    if (i < read_stretches_.size() && read_stretches_[i].end <= at) continue;
    const int gap_end = i < read_stretches_.size() ? std::min(to, read_stretches_[i].start) : to;
    if (at < gap_end) {
      if (const int read = sqlite3_blob_read(blob_, text_.data() + at, gap_end - at, at); read != SQLITE_OK) {
        return read;
      }
    }
    at = i < read_stretches_.size() ? std::max(at, read_stretches_[i].end) : to;
  }
  // The stretches in order, those that touch merged.
  auto place = std::lower_bound(read_stretches_.begin(), read_stretches_.end(), from,
                                [](const Stretch& s, int start) { return s.start < start; });
  place = read_stretches_.insert(place, {from, to});
  if (place != read_stretches_.begin() && (place - 1)->end >= place->start) --place;
  auto next = place + 1;
  while (next != read_stretches_.end() && next->start <= place->end) {
    place->end = std::max(place->end, next->end);
    ++next;
  }
  read_stretches_.erase(place + 1, next);
  return SQLITE_OK;
}

// The end of the stretch read that holds byte `at`, or `at` when none does.
int BodyTokens::read_end(int at) const {
  for (const Stretch& stretch : read_stretches_) {
    if (stretch.start <= at && at < stretch.end) return stretch.end;
  }
  return at;
}

// The start of the stretch read that holds the byte before `at`, or `at`
// when none does.
int BodyTokens::read_start(int at) const {
  for (const Stretch& stretch : read_stretches_) {
    if (stretch.start < at && at <= stretch.end) return stretch.start;
  }
  return at;
}

// Takes the tokens from `resume_` on, up to token `last`: true past it,
// false at the end of what was read, `resume_` then where the next cut
// starts (a token that may go on past what was read is not taken).
bool BodyTokens::take_tokens(int last, bool everything) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
  const int read = read_;
  int at = resume_;
  while (next_ <= last) {
    // Before the first token asked for, the text is only counted, and read
    // further when it ends too soon for that.
    if (!count_stretches(bytes, read, everything, at, wanted_first_within(last))) {
      resume_ = at;
      return false;
    }
    Token token;
    if (!next_token(bytes, read, everything, at, token)) {
      resume_ = at;
      return false;
    }
    take(token.start, token.end);
    at = token.end;
  }
  return true;
}

// Counts the tokens from byte `at` on, a stretch at a time, up to the start
// of token `below` at most, and moves `at` past them. Until the body is
// read to its end only whole chunks are counted, the ones the vectors take
// at once: false when the count stopped short of `below` for want of text.
// Then the last block's worth of the body, and a stretch that is one token,
// are left to the cut token by token.
bool BodyTokens::count_stretches(const unsigned char* bytes, int read, bool everything, int& at, int below) {
  int count = next_;
  int pos = at;
  bool text_left = true;
  while (count < below) {
    if (!everything && pos + kAsciiChunk + kAsciiBlock > read) {
      text_left = false;
      break;
    }
    const int until = std::min(pos + kAsciiChunk, read - kAsciiBlock);
    const CountedTokens counted = count_token_starts(bytes, pos, until, read, below - count, classes_);
    if (counted.end == pos) break;
    note_mark(count, count + counted.starts, counted.end);
    count += counted.starts;
    pos = counted.end;
  }
  if (count != next_) {
    next_ = count;
    recent_from_ = count;
  }
  at = pos;
  return text_left;
}

// The class of the character at `at`, `next` after it; -1 in `next` when the
// character may go on past what was read.
TokenClass BodyTokens::class_at(const unsigned char* bytes, int at, int read, bool everything, int* next) {
  if (bytes[at] < 0x80) {
    *next = at + 1;
    return classes_.ascii(bytes[at]);
  }
  std::uint32_t code = 0;
  *next = read_character(bytes, at, read, &code);
  if (*next == read && !everything) {
    *next = -1;
    return TokenClass::kSeparator;
  }
  return classes_.of(code);
}

// The next token from `at`, as the tokenizer cuts it: from a character that
// is part of a token over every one that is or goes on with one. False at
// the end of what was read, `at` then past the separators read, or at the
// start of a token that may go on.
bool BodyTokens::next_token(const unsigned char* bytes, int read, bool everything, int& at, Token& token) {
  int next = 0;
  for (;;) {
    if (at >= read) return false;
    const TokenClass kind = class_at(bytes, at, read, everything, &next);
    if (next < 0) return false;
    if (kind == TokenClass::kToken) break;
    at = next;
  }
  int end = next;
  while (end < read) {
    const TokenClass kind = class_at(bytes, end, read, everything, &next);
    if (next < 0) return false;
    if (kind == TokenClass::kSeparator) break;
    end = next;
  }
  if (end == read && !everything) return false;
  token = {at, end};
  return true;
}

void BodyTokens::take(int start, int end) {
  if (found_ && next_ >= wanted_first_ && next_ <= wanted_last_) found_->push_back({start, end});
  recent_[next_ % kRecent] = {start, end};
  ++next_;
  recent_from_ = std::max(recent_from_, next_ - kRecent);
  resume_ = end;
  if (next_ % kMarkEvery == 0) add_mark(next_, end);
}

// Keeps a mark in position order, unless one stands at that position.
void BodyTokens::add_mark(int position, int at) {
  auto place = std::lower_bound(marks_.begin(), marks_.end(), position,
                                [](const Mark& m, int p) { return m.position < p; });
  if (place == marks_.end() || place->position != position) marks_.insert(place, {position, at});
}

// Keeps where the count stands, `counted` tokens before byte `at`, when it
// passed a multiple of kMarkEvery since `count`.
void BodyTokens::note_mark(int count, int counted, int at) {
  if (static_cast<unsigned>(counted) / kMarkEvery > static_cast<unsigned>(count) / kMarkEvery) {
    add_mark(counted, at);
  }
}

}  // namespace tarvo::search
