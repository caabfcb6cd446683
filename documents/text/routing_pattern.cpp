#include "documents/text/routing_pattern.hpp"

#include "common/logging/logging.hpp"
#include "common/text/unicode.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace tarvo::documents {

namespace {

// Matches between an ASCII word character and anything else, the way a byte
// boundary of a non-Unicode engine does; Han text next to Latin letters stays
// a boundary here while \b under Unicode properties sees none.
constexpr std::string_view kAsciiWordBoundary =
    "(?:(?<=[A-Za-z0-9_])(?![A-Za-z0-9_])|(?<![A-Za-z0-9_])(?=[A-Za-z0-9_]))";
constexpr std::string_view kAsciiBoundaryConstruct = "(?-u:\\b)";

struct MatchData {
  explicit MatchData(const pcre2_code* code) : data(pcre2_match_data_create_from_pattern(code, nullptr)) {}
  explicit MatchData(uint32_t pairs) : data(pcre2_match_data_create(pairs, nullptr)) {}
  ~MatchData() { pcre2_match_data_free(data); }
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;
  pcre2_match_data* data;
};

// Where the whole match is found: one block per thread, reused by every
// pattern, since a route runs hundreds of short matches and each would
// otherwise allocate its own.
pcre2_match_data* thread_match_data() {
  thread_local MatchData match(1u);
  return match.data;
}

// PCRE2's answer: >= 0 matched (0 when the match data has no room for the
// groups), < 0 no match or a failure (bad UTF-8, a limit), which routing
// takes as no match. `checked`: the caller has already found the subject to
// be valid UTF-8, so PCRE2 need not check it again on each call of a scan.
int run_match(const pcre2_code* code, std::string_view subject, size_t start, pcre2_match_data* data,
              bool checked = false) {
  const auto* bytes = reinterpret_cast<PCRE2_SPTR>(subject.data());
  const uint32_t options = checked ? PCRE2_NO_UTF_CHECK : 0;
  int rc = pcre2_match(code, bytes, subject.size(), start, options, data, nullptr);
  // The machine-code matcher has a small stack of its own; the interpreter
  // takes over for a subject that exhausts it.
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
    rc = pcre2_match(code, bytes, subject.size(), start, options | PCRE2_NO_JIT, data, nullptr);
  }
  return rc;
}

size_t next_character(std::string_view subject, size_t index) {
  ++index;
  while (index < subject.size() && (static_cast<unsigned char>(subject[index]) & 0xC0) == 0x80) ++index;
  return index;
}

}  // namespace

struct RoutingPattern::Code {
  pcre2_code* code = nullptr;
};

std::string with_ascii_word_boundaries(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size());
  size_t at = 0;
  while (true) {
    size_t found = pattern.find(kAsciiBoundaryConstruct, at);
    if (found == std::string_view::npos) break;
    out.append(pattern.substr(at, found - at));
    out.append(kAsciiWordBoundary);
    at = found + kAsciiBoundaryConstruct.size();
  }
  out.append(pattern.substr(at));
  return out;
}

RoutingPattern::RoutingPattern(std::string_view pattern) {
  const std::string source = with_ascii_word_boundaries(pattern);
  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  if (context == nullptr) return;
  // Only a line feed ends a line, so `.` stops at a line feed and nothing
  // else; `$` is the end of the subject, not also the place before a final
  // line feed.
  pcre2_set_newline(context, PCRE2_NEWLINE_LF);
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(),
                                   PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY, &error, &offset, context);
  pcre2_compile_context_free(context);
  if (code == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    common::logger("tarvo::assistant")
        ->error("routing pattern does not compile at {}: {}", offset, reinterpret_cast<const char*>(message));
    return;
  }
  // Without the machine-code matcher the interpreter runs; both give the
  // same answers.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  code_ = new Code{code};
}

RoutingPattern::~RoutingPattern() {
  if (code_ != nullptr) pcre2_code_free(code_->code);
  delete code_;
}

std::optional<PatternMatch> RoutingPattern::find(std::string_view subject, size_t start) const {
  if (code_ == nullptr || start > subject.size()) return std::nullopt;
  pcre2_match_data* match = thread_match_data();
  // With room for the whole match only, a match that has groups reports 0.
  if (match == nullptr || run_match(code_->code, subject, start, match) < 0) return std::nullopt;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match);
  return PatternMatch{ovector[0], ovector[1]};
}

std::vector<PatternMatch> RoutingPattern::find_all(std::string_view subject) const {
  std::vector<PatternMatch> matches;
  if (code_ == nullptr || !common::is_valid_utf8(subject)) return matches;
  pcre2_match_data* match = thread_match_data();
  if (match == nullptr) return matches;
  size_t at = 0;
  while (at <= subject.size() && run_match(code_->code, subject, at, match, true) >= 0) {
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match);
    matches.push_back({ovector[0], ovector[1]});
    at = ovector[1] > ovector[0] ? ovector[1] : next_character(subject, ovector[1]);
  }
  return matches;
}

std::vector<std::string_view> RoutingPattern::split(std::string_view subject) const {
  std::vector<std::string_view> pieces;
  size_t piece_start = 0;
  for (const PatternMatch& match : find_all(subject)) {
    pieces.push_back(subject.substr(piece_start, match.begin - piece_start));
    piece_start = match.end;
  }
  pieces.push_back(subject.substr(piece_start));
  return pieces;
}

std::vector<std::optional<std::string_view>> RoutingPattern::groups(std::string_view subject) const {
  std::vector<std::optional<std::string_view>> texts;
  if (code_ == nullptr) return texts;
  MatchData match(code_->code);
  if (match.data == nullptr) return texts;
  const int rc = run_match(code_->code, subject, 0, match.data);
  if (rc <= 0) return texts;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match.data);
  const uint32_t count = pcre2_get_ovector_count(match.data);
  for (uint32_t group = 0; group < count; ++group) {
    const PCRE2_SIZE begin = ovector[2 * group];
    if (group >= static_cast<uint32_t>(rc) || begin == PCRE2_UNSET) {
      texts.emplace_back(std::nullopt);
    } else {
      texts.emplace_back(subject.substr(begin, ovector[2 * group + 1] - begin));
    }
  }
  return texts;
}

std::optional<std::string_view> RoutingPattern::named_group(std::string_view subject, const char* name) const {
  if (code_ == nullptr) return std::nullopt;
  const int number = pcre2_substring_number_from_name(code_->code, reinterpret_cast<PCRE2_SPTR>(name));
  if (number < 0) return std::nullopt;
  std::vector<std::optional<std::string_view>> texts = groups(subject);
  if (static_cast<size_t>(number) >= texts.size()) return std::nullopt;
  return texts[static_cast<size_t>(number)];
}

}  // namespace tarvo::documents
