/*
 * Compiles a glob into a small program of steps and runs it over a path by keeping the set of
 * steps that could come next. compile() decodes the pattern, Parser turns it into pieces and
 * collects the bracket classes, and Compiler lowers the pieces to steps in which splits and jumps
 * name other steps by index. matches() then reads the path one character at a time, asks accepts()
 * about each live step and follows splits and jumps without consuming input. Folding must agree on
 * both sides: literals are folded while compiling, path characters while matching.
 */
#include "protocol/deny_glob.hpp"

#include "common/text/unicode.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <optional>
#include <unordered_map>
#include <variant>

namespace tarvo::protocol {

using Op = DenyGlob::Step::Op;

namespace {

constexpr std::string_view kNested = "nested alternate groups are not allowed";
constexpr std::string_view kUnopened = "unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)";
constexpr std::string_view kUnclosed = "unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)";
constexpr std::string_view kRecursive = "invalid use of **; must be one path component";
constexpr std::string_view kDangling = "dangling '\\'";

// The pattern taken apart: a sequence of pieces, alternates holding
// sequences of their own.
struct Piece;
using Sequence = std::vector<Piece>;
// `ch` has a meaning for kLiteral alone, `class_index` for kClass and `alternatives` for
// kAlternates; the other kinds leave them at zero or empty.
struct Piece {
  enum class Kind { kLiteral, kOne, kStar, kGlobStar, kClass, kAlternates } kind;
  char32_t ch = 0;
  int class_index = 0;
  std::vector<Sequence> alternatives;
};

std::string utf8(char32_t c) {
  std::string out;
  common::append_utf8(out, c);
  return out;
}

// Simple case folding: one code point for another, as file names on
// Windows compare.
char32_t fold(char32_t c) { return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT)); }

// The code points that fold to the same one, that one among them, for every
// code point that some other folds to.
const std::unordered_map<char32_t, std::vector<char32_t>>& same_folding() {
  // Built once, on first use, by folding every code point, so the first caller pays for the whole
  // scan. For example "K" and the Kelvin sign both fold to "k", which gives the group under "k"
  // three members.
  static const auto groups = [] {
    std::unordered_map<char32_t, std::vector<char32_t>> found;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
      if (const char32_t folded = fold(c); folded != c) found[folded].push_back(c);
    }
    // The folded form folds to itself, so the scan above skipped it; without this a class such as
    // "[k]" would not accept "K" or "k" through its variants.
    for (auto& [folded, members] : found) members.push_back(folded);
    return found;
  }();
  return groups;
}

// Reads the pattern from left to right into pieces. Classes go straight into the caller's vector
// while pieces keep only their index, so that vector must outlive the parser and keep its order.
class Parser {
 public:
  Parser(std::u32string text, bool escapes, std::vector<DenyGlob::Class>& classes)
      : text_(std::move(text)), escapes_(escapes), classes_(classes) {}

  tl::expected<Sequence, std::string> parse() {
    Sequence top;
    std::vector<Sequence> alternatives;
    bool in_group = false;
    // Points at `top` outside a group and at `group_part` inside one, so the cases below can
    // append a piece without asking where they are.
    Sequence* current = &top;
    Sequence group_part;
    for (size_t i = 0; i < text_.size(); ++i) {
      const char32_t c = text_[i];
      // A case that has dealt with its character continues the loop; one that breaks out lets the
      // character fall through to the literal pushed after the switch. That is how a "," outside a
      // group becomes plain text.
      switch (c) {
        case '\\':
          if (!escapes_) break;
          if (i + 1 == text_.size()) return tl::unexpected(std::string(kDangling));
          current->push_back({Piece::Kind::kLiteral, text_[++i], 0, {}});
          continue;
        case '?':
          current->push_back({Piece::Kind::kOne, 0, 0, {}});
          continue;
        case '*': {
          if (i + 1 < text_.size() && text_[i + 1] == '*') {
            const bool starts = i == 0 || text_[i - 1] == '/' || (in_group && (text_[i - 1] == '{' || text_[i - 1] == ','));
            const size_t after = i + 2;
            const bool ends = after == text_.size() || text_[after] == '/' ||
                              (in_group && (text_[after] == ',' || text_[after] == '}'));
            if (!starts || !ends) return tl::unexpected(std::string(kRecursive));
            current->push_back({Piece::Kind::kGlobStar, 0, 0, {}});
            ++i;
          } else {
            current->push_back({Piece::Kind::kStar, 0, 0, {}});
          }
          continue;
        }
        case '[':
          if (auto end = parse_class(i)) {
            if (!*end) return tl::unexpected(range_error_);
            // parse_class has just appended the class, so it is the last one.
            current->push_back({Piece::Kind::kClass, 0, static_cast<int>(classes_.size() - 1), {}});
            i = **end;
            continue;
          }
          break;
        case '{':
          if (in_group) return tl::unexpected(std::string(kNested));
          in_group = true;
          group_part.clear();
          current = &group_part;
          continue;
        case ',':
          if (!in_group) break;
          // An empty part adds no alternative: "{a,,b}" yields two, and "{}" yields none, which
          // the compiler turns into a step that never matches.
          if (!group_part.empty()) alternatives.push_back(std::move(group_part));
          group_part.clear();
          continue;
        case '}':
          if (!in_group) return tl::unexpected(std::string(kUnopened));
          if (!group_part.empty()) alternatives.push_back(std::move(group_part));
          top.push_back({Piece::Kind::kAlternates, 0, 0, std::move(alternatives)});
          alternatives.clear();
          in_group = false;
          current = &top;
          continue;
        default:
          break;
      }
      current->push_back({Piece::Kind::kLiteral, c, 0, {}});
    }
    if (in_group) return tl::unexpected(std::string(kUnclosed));
    return top;
  }

 private:
  // For "[" at `open`: nothing when the class is never closed (the "[" is
  // then a literal); else the index of its "]", or an empty value with
  // range_error_ set.
  std::optional<std::optional<size_t>> parse_class(size_t open) {
    size_t first = open + 1;
    bool negated = false;
    if (first < text_.size() && (text_[first] == '!' || text_[first] == '^')) {
      negated = true;
      ++first;
    }
    // A "]" directly after the opening or its negation is a member, so the search for the end
    // starts behind it: "[]a]" holds "]" and "a". The member loop below still starts at `first` to
    // include it.
    const size_t from = first < text_.size() && text_[first] == ']' ? first + 1 : first;
    // No "]" lies past a scan that found none, so the brackets of a pattern
    // read the rest of it once in all, not once each.
    if (from >= unclosed_from_) return std::nullopt;
    size_t close = from;
    while (close < text_.size() && text_[close] != ']') ++close;
    if (close >= text_.size()) {
      unclosed_from_ = from;
      return std::nullopt;
    }
    DenyGlob::Class cls{{}, negated};
    for (size_t i = first; i < close; ++i) {
      const char32_t low = text_[i];
      // A range needs its upper end before the closing bracket. In "[a-c]" `close` is 4 and 1 + 2
      // < 4, giving a to c; in "[a-]" `close` is 3, so "a" and "-" are separate members.
      if (i + 2 < close && text_[i + 1] == '-') {
        const char32_t high = text_[i + 2];
        if (low > high) {
          range_error_ = fmt::format("invalid range; '{}' > '{}'", utf8(low), utf8(high));
          return std::optional<size_t>{};
        }
        cls.ranges.push_back({low, high});
        i += 2;
      } else {
        cls.ranges.push_back({low, low});
      }
    }
    classes_.push_back(std::move(cls));
    return std::optional<size_t>{close};
  }

  std::u32string text_;
  bool escapes_;
  std::vector<DenyGlob::Class>& classes_;
  std::string range_error_;
  // Start of the earliest scan that found no "]"; npos, which no index reaches, until one has
  // failed.
  size_t unclosed_from_ = std::u32string::npos;
};

// Appends steps in pattern order. Control runs on to the following step except at a split or jump,
// whose destinations are patched in once the code behind them has been emitted.
class Compiler {
 public:
  Compiler(std::vector<DenyGlob::Step>& program, bool fold_case) : program_(program), fold_case_(fold_case) {}

  // `slash_after`: the pieces are an alternative of a group that a "/"
  // follows.
  void sequence(const Sequence& pieces, bool slash_after = false) {
    for (size_t i = 0; i < pieces.size(); ++i) {
      const Piece& piece = pieces[i];
      switch (piece.kind) {
        case Piece::Kind::kLiteral:
          // Folded here because accepts() compares it with the folded path character; folding only
          // one side would make an upper-case pattern letter unmatchable.
          emit({Op::kChar, fold_case_ ? fold(piece.ch) : piece.ch, 0, 0});
          break;
        case Piece::Kind::kOne:
          emit({Op::kAnyButSeparator, 0, 0, 0});
          break;
        case Piece::Kind::kStar:
          repeat(Op::kAnyButSeparator);
          break;
        case Piece::Kind::kClass:
          emit({Op::kClass, 0, piece.class_index, 0});
          break;
        case Piece::Kind::kGlobStar: {
          const bool slash_follows = i + 1 < pieces.size() && is_slash(pieces[i + 1]);
          if (i + 1 == pieces.size() && slash_after) {
            // "**" closing an alternative, then the group's "/": as "**/",
            // nothing (that "/" skipped too), or any run up to that "/".
            const int split = emit({Op::kSplit, 0, 0, 0});
            program_[split].target = here();
            repeat(Op::kAny);
            skips_.push_back(split);
            break;
          }
          if (!slash_follows) {
            repeat(Op::kAny);
            break;
          }
          // "**/": nothing, or any run of components each ending in "/".
          const int split = emit({Op::kSplit, 0, 0, 0});
          program_[split].target = here();
          repeat(Op::kAny);
          emit({Op::kChar, '/', 0, 0});
          program_[split].alternative = here();
          // The "/" piece was emitted as part of the loop, so it must not be emitted again.
          ++i;
          break;
        }
        case Piece::Kind::kAlternates:
          alternates(piece.alternatives, i + 1 < pieces.size() && is_slash(pieces[i + 1]));
          break;
      }
    }
  }

  void finish() { emit({Op::kMatch, 0, 0, 0}); }

 private:
  static bool is_slash(const Piece& piece) { return piece.kind == Piece::Kind::kLiteral && piece.ch == '/'; }

  int here() const { return static_cast<int>(program_.size()); }
  // Returns an index, not a reference, since a later push_back may move the steps.
  int emit(DenyGlob::Step step) {
    program_.push_back(step);
    return here() - 1;
  }

  // Zero or more characters accepted by `op`.
  void repeat(Op op) {
    const int split = emit({Op::kSplit, 0, 0, 0});
    program_[split].target = here();
    emit({op, 0, 0, 0});
    emit({Op::kJump, 0, split, 0});
    program_[split].alternative = here();
  }

  void alternates(const std::vector<Sequence>& alternatives, bool slash_after) {
    if (alternatives.empty()) {
      // Without alternatives nothing can pass the group, so the whole pattern matches no path, not
      // even an empty one.
      emit({Op::kFail, 0, 0, 0});
      return;
    }
    const size_t skips = skips_.size();
    std::vector<int> jumps;
    for (size_t k = 0; k < alternatives.size(); ++k) {
      int split = -1;
      // The last alternative needs neither split nor jump, as it runs on into what follows.
      // "{a,b}c" becomes 0 split(1, 3), 1 "a", 2 jump 4, 3 "b", 4 "c", 5 match.
      if (k + 1 < alternatives.size()) {
        split = emit({Op::kSplit, 0, 0, 0});
        program_[split].target = here();
      }
      sequence(alternatives[k], slash_after);
      if (split >= 0) {
        jumps.push_back(emit({Op::kJump, 0, 0, 0}));
        program_[split].alternative = here();
      }
    }
    for (int jump : jumps) program_[jump].target = here();
    // Past the "/" that the caller emits next.
    for (size_t k = skips; k < skips_.size(); ++k) program_[skips_[k]].alternative = here() + 1;
    skips_.resize(skips);
  }

  std::vector<DenyGlob::Step>& program_;
  bool fold_case_;
  // Splits of a "**" closing an alternative, to be pointed past the "/"
  // after the group.
  std::vector<int> skips_;
};

std::u32string code_points(std::string_view text) {
  std::u32string out;
  size_t index = 0;
  while (index < text.size()) out.push_back(common::next_scalar(text, index));
  return out;
}

}  // namespace

tl::expected<DenyGlob, std::string> DenyGlob::compile(std::string_view pattern, platform::PathConvention convention) {
  const bool windows = convention == platform::PathConvention::kWindows;
  std::string text(pattern);
  if (windows) {
    // Replacing single bytes is enough: in UTF-8 the backslash byte never occurs inside a longer
    // sequence. The error text below therefore shows the pattern with "/" in place of "\".
    for (char& c : text) c = c == '\\' ? '/' : c;
  }
  DenyGlob glob;
  glob.windows_ = windows;
  Parser parser(code_points(text), !windows, glob.classes_);
  auto pieces = parser.parse();
  if (!pieces) return tl::unexpected(fmt::format("error parsing glob '{}': {}", text, pieces.error()));
  Compiler compiler(glob.program_, windows);
  compiler.sequence(*pieces);
  compiler.finish();
  return glob;
}

bool DenyGlob::accepts(const Step& step, const Character& c) const {
  switch (step.op) {
    case Op::kChar:
      return step.ch == c.compared;
    case Op::kAnyButSeparator:
      return c.value != '/';
    case Op::kAny:
      return true;
    case Op::kClass: {
      // Checked before the negation, or "[!a]" would accept a separator.
      if (c.value == '/') return false;
      const Class& cls = classes_[static_cast<size_t>(step.target)];
      // Ignoring case, a member of the class in any case will do.
      bool in = false;
      for (const char32_t variant : c.variants) {
        for (const auto& range : cls.ranges) in = in || (variant >= range.first && variant <= range.last);
      }
      // Negation applies after all variants were tried, so when case is ignored "[!a]" refuses "A"
      // as well as "a".
      return in != cls.negated;
    }
    // kMatch and kFail consume nothing, so a state at either one dies on the next character. Hence
    // pc + 1 in matches() stays inside the program, which ends in kMatch.
    default:
      return false;
  }
}

bool DenyGlob::matches(std::string_view path) const {
  // The states reachable after each character, each state held once per
  // step: time is the path's length times the program's.
  const size_t size = program_.size();
  std::vector<int> current;
  std::vector<int> next;
  std::vector<size_t> seen(size, 0);
  size_t generation = 0;
  std::vector<int> pending;
  // Adds `start` and whatever its splits and jumps lead to, so `states` holds only steps that test
  // a character or end the program. The stamp check also ends loops of jumps.
  const auto add = [&](std::vector<int>& states, int start) {
    pending.assign(1, start);
    while (!pending.empty()) {
      const int pc = pending.back();
      pending.pop_back();
      if (seen[static_cast<size_t>(pc)] == generation) continue;
      seen[static_cast<size_t>(pc)] = generation;
      const Step& step = program_[static_cast<size_t>(pc)];
      if (step.op == Op::kJump) {
        pending.push_back(step.target);
      } else if (step.op == Op::kSplit) {
        pending.push_back(step.alternative);
        pending.push_back(step.target);
      } else {
        states.push_back(pc);
      }
    }
  };
  // `seen` starts out as zeros, so generation 0 would make every step look visited already.
  // Raising the number later clears the marks without touching the vector.
  ++generation;
  add(current, 0);
  size_t index = 0;
  while (index < path.size() && !current.empty()) {
    char32_t value = common::next_scalar(path, index);
    if (windows_ && value == '\\') value = '/';
    Character c{value, value, std::span<const char32_t>(&value, 1)};
    if (windows_) {
      c.compared = fold(value);
      const auto& groups = same_folding();
      // Most characters without a case partner have no group and keep the one-element span over
      // `value`, which lives until the end of this round.
      if (const auto group = groups.find(c.compared); group != groups.end()) c.variants = group->second;
    }
    ++generation;
    next.clear();
    for (int pc : current) {
      if (accepts(program_[static_cast<size_t>(pc)], c)) add(next, pc + 1);
    }
    current.swap(next);
  }
  // The states ran out before the path did, so no step could take the rest.
  if (index < path.size()) return false;
  for (int pc : current) {
    if (program_[static_cast<size_t>(pc)].op == Op::kMatch) return true;
  }
  return false;
}

}  // namespace tarvo::protocol
