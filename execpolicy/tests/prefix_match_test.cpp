// Prefix matching of rules against commands, exact and canonical caseless,
// and the rule interface a holder of shared rules uses.

#include "execpolicy/prefix_rule.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarvo::execpolicy {
namespace {

using Tokens = std::vector<std::string>;

// The program token is held apart from the rest because rules are looked up by it. The rest sits
// behind a shared pointer to const, so several patterns can hold one list; by default that list is
// empty, not null.
PrefixPattern pattern_of(bool canonical, std::string first, std::vector<PatternToken> rest = {}) {
  return PrefixPattern{canonical, std::move(first), std::make_shared<const std::vector<PatternToken>>(std::move(rest))};
}

struct MatchCase {
  const char* name;
  PrefixPattern pattern;
  Tokens command;
  // The tokens of the command that the pattern covered, or nullopt when it does not match. Tokens
  // after the prefix are left out: git against git push --force gives just git.
  std::optional<Tokens> expected;
};

TEST(PrefixMatch, MatchesCommandsThatStartWithThePattern) {
  const PatternToken push_or_pull = PatternToken::alts({"push", "pull"});
  // Tokens are compared whole and one for one. The pattern token "git status" therefore does not
  // meet the two tokens git and status, and a command shorter than the pattern fails even though
  // all its tokens agree.
  const std::vector<MatchCase> cases = {
      {"program alone", pattern_of(false, "git"), {"git"}, Tokens{"git"}},
      {"longer command", pattern_of(false, "git"), {"git", "push", "--force"}, Tokens{"git"}},
      {"empty command", pattern_of(false, "git"), {}, std::nullopt},
      {"case differs", pattern_of(false, "git"), {"Git"}, std::nullopt},
      {"too short", pattern_of(false, "git", {PatternToken::single("status")}), {"git"}, std::nullopt},
      {"second alternative", pattern_of(false, "git", {push_or_pull}), {"git", "pull", "origin"},
       Tokens{"git", "pull"}},
      {"no alternative", pattern_of(false, "git", {push_or_pull}), {"git", "fetch"}, std::nullopt},
      {"later token differs", pattern_of(false, "git", {PatternToken::single("a"), PatternToken::single("b")}),
       {"git", "a", "c"}, std::nullopt},
      {"space inside a token", pattern_of(false, "git status"), {"git", "status"}, std::nullopt},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(matches_prefix(c.pattern, c.command), c.expected) << c.name;
  }
}

// The pattern needs at least one token, since the test reads the first without a check. It must
// also be as long as the command, because the whole command is expected back.
struct CaselessCase {
  const char* name;
  std::vector<std::string> pattern;  // first, then Single tokens
  Tokens command;
};

TEST(PrefixMatch, CanonicalMatchingFoldsCaseAndDecomposesBothSides) {
  // Each pair must differ in its bytes, as the same pair is also tried with exact matching and has
  // to fail there.
  const std::vector<CaselessCase> cases = {
      {"ASCII case", {"GIT", "Status"}, {"git", "STATUS"}},
      {"sharp s folds to ss", {"stra\u00DFe"}, {"STRASSE"}},
      {"composed and decomposed e acute", {"caf\u00E9"}, {"cafe\u0301"}},
      {"decomposed and composed, upper case", {"CAFE\u0301"}, {"caf\u00E9"}},
      {"Kelvin sign folds to k", {"\u212Aey"}, {"key"}},
      {"combining marks in either order", {"a\u0323\u0301"}, {"a\u0301\u0323"}},
      // Capital alpha with psili and prosgegrammeni folds to two letters;
      // only decomposing before folding makes the small form meet it.
      {"iota subscript folds after decomposing", {"\u1F88"}, {"\u1F80"}},
      {"iota subscript meets a plain iota", {"\u1F88"}, {"\u1F00\u03B9"}},
  };
  for (const CaselessCase& c : cases) {
    std::vector<PatternToken> rest;
    for (size_t i = 1; i < c.pattern.size(); ++i) rest.push_back(PatternToken::single(c.pattern[i]));
    // The result is the command's own spelling, not the pattern's: GIT Status against git STATUS
    // gives git STATUS.
    EXPECT_EQ(matches_prefix(pattern_of(true, c.pattern[0], rest), c.command), c.command) << c.name;
    EXPECT_EQ(matches_prefix(pattern_of(false, c.pattern[0], rest), c.command), std::nullopt) << c.name;
  }
}

TEST(PrefixMatch, CanonicalMatchingStillTellsDifferentTextsApart) {
  const std::vector<std::pair<std::string, std::string>> different = {
      {"git", "gti"},
      {"stra\u00DFe", "strase"},
      {"caf\u00E9", "cafe"},
      {"e\u0301", "e\u0300"},
      // Not UTF-8: such a token meets only itself, not another bad byte.
      {"\xFF", "\xFE"},
  };
  for (const auto& [pattern, token] : different) {
    EXPECT_EQ(matches_prefix(pattern_of(true, pattern), {token}), std::nullopt) << token;
  }
  // The counterpart of the last row above: a token that is not UTF-8 still matches the same bytes.
  EXPECT_EQ(matches_prefix(pattern_of(true, "\xFF"), {"\xFF"}), Tokens{"\xFF"});
}

TEST(PrefixMatch, CanonicalMatchingAppliesToEveryAlternative) {
  const PrefixPattern pattern = pattern_of(true, "git", {PatternToken::alts({"push", "stra\u00DFe"})});
  // The second alternative matches only after folding, and the trailing x is not part of the
  // prefix returned.
  EXPECT_EQ(matches_prefix(pattern, {"GIT", "STRASSE", "x"}), (Tokens{"GIT", "STRASSE"}));
}

TEST(PrefixRule, MatchCarriesDecisionJustificationAndPrefix) {
  // Held as a pointer to const Rule, so that the calls below go through the base interface as they
  // do for a holder of mixed rules.
  const std::shared_ptr<const Rule> rule = std::make_shared<const PrefixRule>(
      pattern_of(false, "rm", {PatternToken::single("-rf")}), Decision::Forbidden, "  never");
  EXPECT_EQ(rule->program(), "rm");
  // The match holds the two covered tokens without the final /, and the justification with its
  // leading spaces.
  EXPECT_EQ(rule->matches({"rm", "-rf", "/"}), (RuleMatch{{"rm", "-rf"}, Decision::Forbidden, "  never"}));
  // A token that merely begins like the pattern's is no match: -r is not -rf.
  EXPECT_EQ(rule->matches({"rm", "-r"}), std::nullopt);

  // The way back from the interface to the concrete type. The result is a pointer and is tested
  // for null before the decision and the pattern are read through it.
  const PrefixRule* concrete = rule_as<PrefixRule>(*rule);
  ASSERT_NE(concrete, nullptr);
  EXPECT_EQ(concrete->decision(), Decision::Forbidden);
  EXPECT_EQ(concrete->pattern().first, "rm");
}

TEST(PrefixRule, DebugTextShowsTheStructure) {
  // One rule shows both token forms, a quote that has to be escaped and an absent justification;
  // the second rule covers the empty rest and a justification that is present.
  const PrefixRule rule(pattern_of(true, "git", {PatternToken::single("a\"b"), PatternToken::alts({"x", "y"})}),
                        Decision::Prompt, std::nullopt);
  EXPECT_EQ(rule.debug_text(),
            "PrefixRule { pattern: PrefixPattern { canonical_matching: true, first: \"git\", "
            "rest: [Single(\"a\\\"b\"), Alts([\"x\", \"y\"])] }, decision: Prompt, justification: None }");
  const PrefixRule justified(pattern_of(false, "ls"), Decision::Allow, "why");
  EXPECT_EQ(justified.debug_text(),
            "PrefixRule { pattern: PrefixPattern { canonical_matching: false, first: \"ls\", rest: [] }, "
            "decision: Allow, justification: Some(\"why\") }");
}

}  // namespace
}  // namespace tarvo::execpolicy
