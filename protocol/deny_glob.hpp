#pragma once

// The glob dialect of deny-read patterns, compiled once and matched in time
// linear in the path (a state-set automaton, no backtracking), since the
// patterns come from outside. "*", "?" and classes never match "/"; "**" as
// a whole component matches any number of components; "{a,b}" alternates
// (not nested; an empty alternative is dropped); an unclosed "[" is a
// literal. Windows convention: "\" is a separator (in the pattern and in
// the path) and letter case is ignored (simple case folding); POSIX
// convention: "\" escapes the next character.

#include "platform/files/path_uri.hpp"

#include <tl/expected.hpp>

#include <span>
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
  // A character of the path: itself, the form kChar steps hold (folded on
  // Windows), and every code point equal to it but for case.
  struct Character {
    char32_t value;
    char32_t compared;
    std::span<const char32_t> variants;
  };
  bool accepts(const Step& step, const Character& c) const;

  std::vector<Step> program_;
  std::vector<Class> classes_;
  // Windows convention: "\" separates and letter case is ignored.
  bool windows_ = false;
};

}  // namespace tarvo::protocol
