/*
 * Tests a command against a rule's tokens position by position and copies the matched head out
 * only once every token has agreed. A rule hands its pattern to matches_prefix, which compares the
 * program itself and leaves each later position to its PatternToken; the rule then adds its
 * decision and justification. The debug texts nest the same way, from rule to pattern to token.
 */
#include "execpolicy/prefix_rule.hpp"

#include "common/text/quoted_text.hpp"
#include "execpolicy/bracketed_list.hpp"
#include "execpolicy/caseless_match.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tarvo::execpolicy {

PatternToken PatternToken::single(std::string text) { return PatternToken(Kind::Single, {std::move(text)}); }

PatternToken PatternToken::alts(std::vector<std::string> alternatives) {
  return PatternToken(Kind::Alts, std::move(alternatives));
}

bool PatternToken::matches(std::string_view token, bool canonical_matching) const {
  return std::any_of(texts_.begin(), texts_.end(),
                     [&](const std::string& text) { return tokens_equal(token, text, canonical_matching); });
}

std::string PatternToken::debug_text() const {
  if (kind_ == Kind::Single) return fmt::format("Single({})", common::quoted_text(texts_.front()));
  return fmt::format("Alts({})",
                     bracketed_list(texts_, [](const std::string& text) { return common::quoted_text(text); }));
}

std::string PrefixPattern::debug_text() const {
  std::string tokens;
  for (size_t i = 0; i < rest->size(); ++i) {
    if (i > 0) tokens += ", ";
    tokens += (*rest)[i].debug_text();
  }
  return fmt::format("PrefixPattern {{ canonical_matching: {}, first: {}, rest: [{}] }}", canonical_matching,
                     common::quoted_text(first), tokens);
}

std::optional<std::vector<std::string>> matches_prefix(const PrefixPattern& pattern,
                                                       const std::vector<std::string>& command) {
  const size_t length = pattern.length();
  // length counts the program and so is at least 1: this also turns away an empty command before
  // command[0] is read, and keeps command[i] in range below.
  if (command.size() < length) return std::nullopt;
  if (!tokens_equal(command[0], pattern.first, pattern.canonical_matching)) return std::nullopt;
  for (size_t i = 1; i < length; ++i) {
    // rest leaves out the program, hence the shift by one. With first "git" and rest [Alts(push,
    // pull)], the command git pull origin tests "pull" against rest[0] and returns [git, pull].
    if (!(*pattern.rest)[i - 1].matches(command[i], pattern.canonical_matching)) return std::nullopt;
  }
  return std::vector<std::string>(command.begin(), command.begin() + static_cast<std::ptrdiff_t>(length));
}

std::optional<RuleMatch> PrefixRule::matches(const std::vector<std::string>& command) const {
  auto prefix = matches_prefix(pattern_, command);
  if (!prefix) return std::nullopt;
  return RuleMatch{std::move(*prefix), decision_, justification_};
}

std::string PrefixRule::debug_text() const {
  return fmt::format("PrefixRule {{ pattern: {}, decision: {}, justification: {} }}", pattern_.debug_text(),
                     debug_name(decision_),
                     justification_ ? fmt::format("Some({})", common::quoted_text(*justification_)) : "None");
}

}  // namespace tarvo::execpolicy
