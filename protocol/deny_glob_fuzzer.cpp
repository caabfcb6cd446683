// Feeds arbitrary bytes to the deny-read glob dialect. The first byte picks
// the convention (its low bit: Windows), the first line after it is the
// pattern, each further line a path. Compiling never fails but with a
// reason, and exactly when the plain reader below refuses the pattern;
// matches() decides as a plain backtracking matcher of the same dialect
// does, for both conventions; and the time of compiling grows with the
// pattern, that of matching with the path times the pattern, not faster.

#include "common/fuzzing/processor_time.hpp"
#include "common/text/unicode.hpp"
#include "protocol/deny_glob.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using tarvo::fuzzing::processor_seconds_of;

namespace {

using tarvo::platform::PathConvention;
using tarvo::protocol::DenyGlob;

[[noreturn]] void fail(const char* what, std::string_view pattern, std::string_view path, std::string_view detail) {
  std::fprintf(stderr, "%s\npattern: %.*s\npath: %.*s\n%.*s\n", what,
               static_cast<int>(std::min<std::size_t>(pattern.size(), 300)), pattern.data(),
               static_cast<int>(std::min<std::size_t>(path.size(), 300)), path.data(), static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

std::u32string code_points(std::string_view text) {
  std::u32string out;
  std::size_t index = 0;
  while (index < text.size()) out.push_back(tarvo::common::next_scalar(text, index));
  return out;
}

// The reference: the pattern read into tokens, groups spelled out into every
// brace-free sequence, and each sequence tried against the path by trying
// every split of it.

struct Token {
  enum class Kind { kLiteral, kOne, kStar, kGlobStar, kClass };
  Kind kind;
  char32_t ch = 0;
  std::vector<std::pair<char32_t, char32_t>> ranges;
  bool negated = false;
  // A "**" that ends an alternative of a group.
  bool ends_alternative = false;
};
using Sequence = std::vector<Token>;

struct Reference {
  // The brace-free sequences the pattern stands for; empty when a group has
  // no alternative left.
  std::vector<Sequence> sequences;
  // Too many sequences to try, or a "**" closing an alternative that a
  // group follows: not compared.
  bool skipped = false;
};

constexpr std::size_t kMaxSequences = 64;

// Nothing when the dialect refuses the pattern.
std::optional<Reference> read_pattern(std::u32string text, bool windows) {
  if (windows) std::replace(text.begin(), text.end(), U'\\', U'/');
  struct Part {
    bool group;
    std::vector<Sequence> alternatives;  // one for a plain part
  };
  std::vector<Part> parts;
  bool in_group = false;
  Sequence* current = nullptr;
  const auto plain = [&]() -> Sequence& {
    if (in_group) return *current;
    if (parts.empty() || parts.back().group) parts.push_back({false, {Sequence()}});
    return parts.back().alternatives.front();
  };
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t c = text[i];
    if (c == '\\' && !windows) {
      if (i + 1 == n) return std::nullopt;
      plain().push_back({Token::Kind::kLiteral, text[++i]});
    } else if (c == '?') {
      plain().push_back({Token::Kind::kOne});
    } else if (c == '*' && i + 1 < n && text[i + 1] == '*') {
      // A whole component: after the start, a "/" or (in a group) the opening
      // or a comma; before the end, a "/" or (in a group) a comma or the close.
      const bool starts = i == 0 || text[i - 1] == '/' || (in_group && (text[i - 1] == '{' || text[i - 1] == ','));
      const bool ends = i + 2 == n || text[i + 2] == '/' || (in_group && (text[i + 2] == ',' || text[i + 2] == '}'));
      if (!starts || !ends) return std::nullopt;
      Token token{Token::Kind::kGlobStar};
      token.ends_alternative = in_group && i + 2 < n && text[i + 2] != '/';
      plain().push_back(token);
      ++i;
    } else if (c == '*') {
      plain().push_back({Token::Kind::kStar});
    } else if (c == '[') {
      std::size_t first = i + 1;
      const bool negated = first < n && (text[first] == '!' || text[first] == '^');
      if (negated) ++first;
      // A "]" right after the opening is a member.
      const std::size_t close = text.find(U']', first < n && text[first] == ']' ? first + 1 : first);
      if (close == text.npos) {
        plain().push_back({Token::Kind::kLiteral, '['});
        continue;
      }
      Token token{Token::Kind::kClass};
      token.negated = negated;
      for (std::size_t k = first; k < close; ++k) {
        if (k + 2 < close && text[k + 1] == '-') {
          if (text[k] > text[k + 2]) return std::nullopt;
          token.ranges.emplace_back(text[k], text[k + 2]);
          k += 2;
        } else {
          token.ranges.emplace_back(text[k], text[k]);
        }
      }
      plain().push_back(token);
      i = close;
    } else if (c == '{') {
      if (in_group) return std::nullopt;
      in_group = true;
      parts.push_back({true, {Sequence()}});
      current = &parts.back().alternatives.back();
    } else if (c == ',' && in_group) {
      parts.back().alternatives.emplace_back();
      current = &parts.back().alternatives.back();
    } else if (c == '}') {
      if (!in_group) return std::nullopt;
      in_group = false;
    } else {
      plain().push_back({Token::Kind::kLiteral, c});
    }
  }
  if (in_group) return std::nullopt;

  Reference reference;
  reference.sequences.emplace_back();
  for (std::size_t p = 0; p < parts.size(); ++p) {
    Part& part = parts[p];
    // An empty alternative is dropped.
    std::erase_if(part.alternatives, [](const Sequence& s) { return s.empty(); });
    for (const Sequence& alternative : part.alternatives) {
      if (alternative.back().ends_alternative && p + 1 < parts.size() && parts[p + 1].group) reference.skipped = true;
    }
    std::vector<Sequence> spelled;
    for (const Sequence& head : reference.sequences) {
      for (const Sequence& alternative : part.alternatives) {
        spelled.push_back(head);
        spelled.back().insert(spelled.back().end(), alternative.begin(), alternative.end());
      }
    }
    reference.sequences = std::move(spelled);
    if (reference.sequences.size() > kMaxSequences) {
      reference.skipped = true;
      break;
    }
  }
  return reference;
}

// Every code point grouped by its simple case folding.
const std::map<char32_t, std::vector<char32_t>>& same_folding() {
  static const auto table = [] {
    std::map<char32_t, std::vector<char32_t>> grouped;
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
      const UChar32 folded = u_foldCase(c, U_FOLD_CASE_DEFAULT);
      if (folded != c) grouped[static_cast<char32_t>(folded)].push_back(static_cast<char32_t>(c));
    }
    for (auto& [folded, members] : grouped) members.push_back(folded);
    return grouped;
  }();
  return table;
}

// The code points equal to `c` but for letter case, `c` among them.
std::vector<char32_t> case_variants(char32_t c, bool ignore_case) {
  if (!ignore_case) return {c};
  const auto folded = static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
  const auto found = same_folding().find(folded);
  return found == same_folding().end() ? std::vector<char32_t>{c} : found->second;
}

bool accepts(const Token& token, char32_t c, bool ignore_case) {
  switch (token.kind) {
    case Token::Kind::kLiteral:
      for (char32_t variant : case_variants(c, ignore_case)) {
        if (variant == token.ch) return true;
      }
      return false;
    case Token::Kind::kOne:
      return c != '/';
    case Token::Kind::kClass: {
      if (c == '/') return false;
      bool in = false;
      for (char32_t variant : case_variants(c, ignore_case)) {
        for (const auto& [first, last] : token.ranges) in = in || (variant >= first && variant <= last);
      }
      return in != token.negated;
    }
    default:
      return false;
  }
}

class Backtracker {
 public:
  Backtracker(const Sequence& tokens, const std::u32string& path, bool ignore_case)
      : tokens_(tokens), path_(path), ignore_case_(ignore_case),
        memo_((tokens.size() + 1) * (path.size() + 1), -1) {}

  // Whether tokens from `t` on match the path from `p` on to its end.
  bool match(std::size_t t, std::size_t p) {
    signed char& known = memo_[t * (path_.size() + 1) + p];
    if (known < 0) known = decide(t, p) ? 1 : 0;
    return known == 1;
  }

 private:
  bool decide(std::size_t t, std::size_t p) {
    const std::size_t n = path_.size();
    if (t == tokens_.size()) return p == n;
    const Token& token = tokens_[t];
    switch (token.kind) {
      case Token::Kind::kStar:
        // Any run of characters but "/".
        for (std::size_t k = p;; ++k) {
          if (match(t + 1, k)) return true;
          if (k == n || path_[k] == '/') return false;
        }
      case Token::Kind::kGlobStar: {
        const bool slash_follows = t + 1 < tokens_.size() && tokens_[t + 1].kind == Token::Kind::kLiteral &&
                                   tokens_[t + 1].ch == '/';
        if (!slash_follows) {
          // Any run of characters at all.
          for (std::size_t k = p; k <= n; ++k) {
            if (match(t + 1, k)) return true;
          }
          return false;
        }
        // "**/": no component at all, or any run of characters ending in "/".
        if (match(t + 2, p)) return true;
        for (std::size_t k = p + 1; k <= n; ++k) {
          if (path_[k - 1] == '/' && match(t + 2, k)) return true;
        }
        return false;
      }
      default:
        return p < n && accepts(token, path_[p], ignore_case_) && match(t + 1, p + 1);
    }
  }

  const Sequence& tokens_;
  const std::u32string& path_;
  bool ignore_case_;
  std::vector<signed char> memo_;
};

bool reference_matches(const Reference& reference, std::string_view path, bool windows) {
  std::u32string points = code_points(path);
  // Windows convention: "\" separates as "/" does.
  if (windows) std::replace(points.begin(), points.end(), U'\\', U'/');
  for (const Sequence& sequence : reference.sequences) {
    if (Backtracker(sequence, points, windows).match(0, 0)) return true;
  }
  return false;
}

std::string repeated(std::string_view text, std::size_t size) {
  std::string out;
  if (text.empty()) return out;
  while (out.size() < size) out += text;
  return out;
}

// Sixteen times the pattern compiles in about sixteen times as long (a
// quadratic cost would take 256 times); sixteen times the path is matched in
// about sixteen times as long, and so is it by sixteen times the pattern.
void check_scaling(std::string_view pattern, std::string_view path, PathConvention convention) {
  const std::string little = repeated(pattern, std::max<std::size_t>(64, pattern.size()));
  const std::string large = repeated(pattern, 16 * little.size());
  const double compile_little = processor_seconds_of([&] { (void)DenyGlob::compile(little, convention); }, 2);
  const double compile_large = processor_seconds_of([&] { (void)DenyGlob::compile(large, convention); }, 2);
  if (compile_large > 64 * compile_little + 0.02) {
    fail("compiling grows faster than the pattern", pattern, path,
         std::to_string(compile_little) + " s, then " + std::to_string(compile_large) + " s");
  }
  const auto glob = DenyGlob::compile(pattern, convention);
  if (!glob || path.empty()) return;
  const std::string short_path = repeated(path, 256);
  const std::string long_path = repeated(path, 16 * short_path.size());
  const double match_short = processor_seconds_of([&] { (void)glob->matches(short_path); }, 2);
  const double match_long = processor_seconds_of([&] { (void)glob->matches(long_path); }, 2);
  if (match_long > 64 * match_short + 0.02) {
    fail("matching grows faster than the path", pattern, path,
         std::to_string(match_short) + " s, then " + std::to_string(match_long) + " s");
  }
  const auto large_glob = DenyGlob::compile(large, convention);
  if (!large_glob) return;
  const auto little_glob = DenyGlob::compile(little, convention);
  const double match_little = processor_seconds_of([&] { (void)little_glob->matches(short_path); }, 2);
  const double match_large = processor_seconds_of([&] { (void)large_glob->matches(short_path); }, 2);
  if (match_large > 64 * match_little + 0.02) {
    fail("matching grows faster than the pattern", pattern, path,
         std::to_string(match_little) + " s, then " + std::to_string(match_large) + " s");
  }
}

void check(std::string_view pattern, const std::vector<std::string_view>& paths, PathConvention convention) {
  const bool windows = convention == PathConvention::kWindows;
  const auto glob = DenyGlob::compile(pattern, convention);
  const std::u32string points = code_points(pattern);
  const std::optional<Reference> reference = read_pattern(points, windows);
  if (!glob) {
    if (!glob.error().starts_with("error parsing glob '")) {
      fail("a refusal without its reason", pattern, "", glob.error());
    }
    if (reference) fail("a pattern of the dialect is refused", pattern, "", glob.error());
    return;
  }
  if (!reference) fail("a pattern outside the dialect is accepted", pattern, "", "");
  if (reference->skipped || points.size() > 40) return;
  for (std::string_view path : paths) {
    if (path.size() > 48) continue;
    const bool matched = glob->matches(path);
    if (matched != glob->matches(path)) fail("not deterministic", pattern, path, "");
    if (matched != reference_matches(*reference, path, windows)) {
      fail(matched ? "matches where the reference does not" : "does not match where the reference does", pattern,
           path, windows ? "windows" : "posix");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)same_folding();
  // A long path against patterns full of stars, globstars and groups.
  for (const char* pattern : {"*a*a*a*a*a*a*a*a*a*a*b", "/**/**/**/**/**/**/x", "{a,b}{a,b}{a,b}{a,b}*{a,b}*{a,b}c",
                              "/{**/a,b/**,*}/{**,c}/**/*.{a,b,c}", "[a-z]*[!b]*?*?*?*{aa,ab,a*}*z"}) {
    for (const char* path : {"a", "a/", "ab/", "/a/b"}) check_scaling(pattern, path, PathConvention::kPosix);
  }
  // Patterns of many groups, classes and unclosed brackets.
  for (const char* pattern : {"{a,b,,c}", "[a-c]", "[", "[!", "{", "{[", "*", "**/", "\\"}) {
    check_scaling(pattern, "", PathConvention::kPosix);
    check_scaling(pattern, "", PathConvention::kWindows);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const PathConvention convention = (data[0] & 1) != 0 ? PathConvention::kWindows : PathConvention::kPosix;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t line = rest.find('\n');
  const std::string_view pattern = rest.substr(0, line);
  std::vector<std::string_view> paths;
  if (line != rest.npos) {
    std::string_view tail = rest.substr(line + 1);
    while (true) {
      const std::size_t end = tail.find('\n');
      paths.push_back(tail.substr(0, end));
      if (end == tail.npos) break;
      tail.remove_prefix(end + 1);
    }
  }
  // The pattern names itself too: a path written as the pattern is.
  paths.push_back(pattern);
  check(pattern, paths, convention);
  // One input in eight also measures the growth of the time.
  if ((data[0] & 0x0E) == 0 && pattern.size() <= 256) check_scaling(pattern, paths.front(), convention);
  return 0;
}
