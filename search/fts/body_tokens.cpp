// Cutting a body's tokens: stretches far from the tokens asked for are only
// counted, the rest cut character by character, each character read as
// unicode61 reads it and taken by the tokenizer's classes; a token or a
// character that may go on past what was read is taken again from the next,
// longer read.

#include "search/fts/body_tokens.hpp"

#include "search/fts/ascii_tokens.hpp"
#include "search/fts/token_count.hpp"

#include <algorithm>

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

}  // namespace

BodyTokens::BodyTokens(CharacterClasses& classes, sqlite3_blob* blob, int size, std::string buffer)
    : classes_(classes), blob_(blob), size_(size), text_(std::move(buffer)) {
  read_ = blob_ ? 0 : static_cast<int>(text_.size());
}

int BodyTokens::span(int first, int last, std::vector<Token>& out) {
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

bool BodyTokens::starts_sentence(int position, const Token& token) const {
  if (position == 0) return true;
  int i = token.start - 1;
  char c = 0;
  for (; i >= 0; --i) {
    c = text_[static_cast<std::size_t>(i)];
    if (!is_blank(static_cast<unsigned char>(c))) break;
  }
  return i != token.start - 1 && (c == '.' || c == ':');
}

int BodyTokens::read_all() {
  while (read_ < size_) {
    if (const int read = read_more(); read != SQLITE_OK) return read;
  }
  return SQLITE_OK;
}

// Goes back to the last kept mark at or before `position` when the count is
// already past it.
void BodyTokens::seek(int position) {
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
  if (text_.size() < static_cast<std::size_t>(want)) text_.resize(static_cast<std::size_t>(want));
  read_ = want;
  return sqlite3_blob_read(blob_, text_.data() + have, want - have, have);
}

// Takes the tokens from `resume_` on, up to token `last`: true past it,
// false at the end of what was read, `resume_` then where the next cut
// starts (a token that may go on past what was read is not taken).
bool BodyTokens::take_tokens(int last, bool everything) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
  const int read = read_;
  int at = resume_;
  while (next_ <= last) {
    // Before the first token asked for, the text is only counted.
    count_stretches(bytes, read, at, wanted_first_within(last));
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
// of token `below` at most, and moves `at` past them. The last block's
// worth of what was read, and a stretch that is one token, are left to the
// cut token by token.
void BodyTokens::count_stretches(const unsigned char* bytes, int read, int& at, int below) {
  int count = next_;
  int pos = at;
  while (count < below) {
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
  if (next_ % kMarkEvery == 0 && (marks_.empty() || marks_.back().position < next_)) {
    marks_.push_back({next_, end});
  }
}

// Keeps where the count stands, `counted` tokens before byte `at`, when it
// passed a multiple of kMarkEvery since `count`.
void BodyTokens::note_mark(int count, int counted, int at) {
  if (static_cast<unsigned>(counted) / kMarkEvery > static_cast<unsigned>(count) / kMarkEvery &&
      (marks_.empty() || marks_.back().position < counted)) {
    marks_.push_back({counted, at});
  }
}

}  // namespace tarvo::search
