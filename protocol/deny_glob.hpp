#pragma once

// The glob dialect of deny-read patterns, compiled once and matched in time
// linear in the path (a state-set automaton, no backtracking), since the
// patterns come from outside. "*", "?" and classes never match "/"; "**" as
// a whole component matches any number of components; "{a,b}" alternates
// (not nested; an empty alternative is dropped); an unclosed "[" is a
// literal. Windows convention: "\" is a separator and letter case is
// ignored; POSIX convention: "\" escapes the next character.

#include "platform/files/path_uri.hpp"

#include <tl/expected.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace tarvo::protocol {

class DenyGlob {
 public:
  // Fails with "error parsing glob '{pattern}': {reason}".
  static tl::expected<DenyGlob, std::string> compile(std::string_view pattern, platform::PathConvention convention);

  // Whether the whole of `path` matches.
  bool matches(std::string_view path) const;

  struct Range {
    char32_t first;
    char32_t last;
  };
  struct Class {
    std::vector<Range> ranges;
    bool negated = false;
  };
  struct Step {
    enum class Op { kChar, kAnyButSeparator, kAny, kClass, kSplit, kJump, kFail, kMatch };
    Op op;
    char32_t ch = 0;
    int target = 0;       // kSplit (first choice), kJump, kClass (class index)
    int alternative = 0;  // kSplit (second choice)
  };

 private:
  bool accepts(const Step& step, char32_t c) const;

  std::vector<Step> program_;
  std::vector<Class> classes_;
  bool ignore_case_ = false;
};

}  // namespace tarvo::protocol
