#pragma once

// The fixed patterns of message routing, matched with PCRE2 in UTF mode with
// Unicode properties, so that \b, \s, \w, \p{Han} and (?i) see Unicode text,
// and with backtracking, leftmost-first alternation. A pattern that fails to
// compile, or a match that fails (invalid UTF-8, a resource limit), counts as
// no match: routing answers yes or no and never reports an error.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::documents {

// A match as byte offsets into the subject.
struct PatternMatch {
  size_t begin = 0;
  size_t end = 0;
};

class RoutingPattern {
 public:
  // The pattern as the routing tables write it; `(?-u:\b)`, a word boundary
  // that looks at ASCII word characters only, is rewritten into look-arounds
  // on [A-Za-z0-9_] before compiling.
  explicit RoutingPattern(std::string_view pattern);
  ~RoutingPattern();
  RoutingPattern(const RoutingPattern&) = delete;
  RoutingPattern& operator=(const RoutingPattern&) = delete;

  bool compiled() const { return code_ != nullptr; }

  bool matches(std::string_view subject) const { return find(subject).has_value(); }
  // The first match that starts at or after byte `start`.
  std::optional<PatternMatch> find(std::string_view subject, size_t start = 0) const;
  // Every non-overlapping match, left to right; after an empty match the
  // search resumes one character later.
  std::vector<PatternMatch> find_all(std::string_view subject) const;
  // The pieces between matches (the matches dropped), empty pieces included.
  std::vector<std::string_view> split(std::string_view subject) const;
  // The groups of the first match, the whole match first; a group that did
  // not take part is none. Empty when the pattern does not match.
  std::vector<std::optional<std::string_view>> groups(std::string_view subject) const;
  // The text of the named group in the first match, or none when the
  // pattern does not match or the group did not take part.
  std::optional<std::string_view> named_group(std::string_view subject, const char* name) const;

 private:
  struct Code;
  Code* code_ = nullptr;
};

// Rewrites each `(?-u:\b)` of a pattern into an ASCII word boundary.
std::string with_ascii_word_boundaries(std::string_view pattern);

}  // namespace tarvo::documents
