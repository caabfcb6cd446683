// prefix_rule: what one call files, and each refusal in its order, with a
// builder that a refused call leaves as it was.

#include "execpolicy/builtins.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo::execpolicy {
namespace {

PolicyValue str(std::string text) { return PolicyValue::string(std::move(text)); }
PolicyValue list(const std::vector<std::string>& texts) { return PolicyValue::list(string_values(texts)); }
PolicyValue of(PolicyValue::Kind kind) { return PolicyValue::of_type(kind); }

// Looks up the rule at a position in its program's list; at() throws for an unknown program or a
// position past the end. The reference is into a rule that the builder holds, so keep the builder
// alive while using it.
const PrefixRule& prefix_rule_at(const PolicyBuilder& builder, const std::string& program, size_t index = 0) {
  const PrefixRule* rule = rule_as<PrefixRule>(*builder.rules_by_program.at(program).at(index));
  EXPECT_NE(rule, nullptr);
  return *rule;
}

TEST(PrefixRuleBuiltin, DefaultsFileOneAllowRuleAndAnEmptyCheck) {
  PolicyBuilder builder;
  // Only the pattern is given, so what the following lines check are the defaults of the other
  // arguments.
  ASSERT_TRUE(prefix_rule(builder, {.pattern = string_values({"git", "status"})}));

  ASSERT_EQ(builder.rules_by_program.size(), 1u);
  ASSERT_EQ(builder.rules_by_program.at("git").size(), 1u);
  const PrefixRule& rule = prefix_rule_at(builder, "git");
  EXPECT_EQ(rule.decision(), Decision::Allow);
  EXPECT_EQ(rule.justification(), std::nullopt);
  EXPECT_FALSE(rule.pattern().canonical_matching);
  EXPECT_EQ(*rule.pattern().rest, std::vector<PatternToken>{PatternToken::single("status")});

  // A call without examples still files a check, with empty lists and no location, so the number
  // of checks follows the number of accepted calls.
  ASSERT_EQ(builder.example_checks.size(), 1u);
  const ExampleCheck& check = builder.example_checks[0];
  EXPECT_EQ(check.rules.size(), 1u);
  EXPECT_TRUE(check.match_examples.empty());
  EXPECT_TRUE(check.not_match_examples.empty());
  EXPECT_EQ(check.location, std::nullopt);
}

TEST(PrefixRuleBuiltin, ProgramAlternativesShareTheRestAndOneCheck) {
  PolicyBuilder builder;
  const ErrorLocation location{"default.rules", TextRange{{3, 1}, {3, 40}}};
  // Two alternatives in the first position make two rules, one filed under git and one under hg.
  // Alternatives in later positions stay inside the pattern. Designated initialisers must follow
  // the order in which the fields are declared, so keep that order when adding an argument.
  ASSERT_TRUE(prefix_rule(builder, {.pattern = {list({"git", "hg"}), list({"push", "pull"}), list({"origin"})},
                                    .decision = "prompt",
                                    .match = std::vector{str("git push origin main")},
                                    .not_match = std::vector{list({"hg", "fetch"})},
                                    .justification = "  pushes leave the machine",
                                    .canonical_matching = true,
                                    .location = location}));

  const PrefixRule& git = prefix_rule_at(builder, "git");
  const PrefixRule& hg = prefix_rule_at(builder, "hg");
  // Compares the pointers, not the contents: both rules must hold the very same list for the
  // tokens after the program.
  EXPECT_EQ(git.pattern().rest.get(), hg.pattern().rest.get());
  // A list with one text becomes a plain single token, so ["origin"] and "origin" give equal
  // patterns.
  EXPECT_EQ(*git.pattern().rest,
            (std::vector<PatternToken>{PatternToken::alts({"push", "pull"}), PatternToken::single("origin")}));
  EXPECT_EQ(git.decision(), Decision::Prompt);
  EXPECT_EQ(hg.justification(), "  pushes leave the machine");
  EXPECT_TRUE(hg.pattern().canonical_matching);

  ASSERT_EQ(builder.example_checks.size(), 1u);
  const ExampleCheck& check = builder.example_checks[0];
  // One check covers both rules, in the order the alternatives were written.
  ASSERT_EQ(check.rules.size(), 2u);
  EXPECT_EQ(check.rules[0]->program(), "git");
  EXPECT_EQ(check.rules[1]->program(), "hg");
  // The check refers to the same rule object that is filed under the program, not to a copy of it.
  EXPECT_EQ(check.rules[0], builder.rules_by_program.at("git")[0]);
  // The example given as one string was split into four words, while the list example for hg was
  // taken token by token.
  EXPECT_EQ(check.match_examples, (std::vector<Example>{{"git", "push", "origin", "main"}}));
  EXPECT_EQ(check.not_match_examples, (std::vector<Example>{{"hg", "fetch"}}));
  EXPECT_EQ(check.location, location);
}

TEST(PrefixRuleBuiltin, RepeatedRulesAreFiledTwice) {
  PolicyBuilder builder;
  ASSERT_TRUE(prefix_rule(builder, {.pattern = string_values({"ls"})}));
  // A list of one program is the same as the plain text, so this files a second equal rule under
  // ls. Duplicates are neither merged nor refused, and each call adds its own check.
  ASSERT_TRUE(prefix_rule(builder, {.pattern = {list({"ls"})}}));
  ASSERT_EQ(builder.rules_by_program.at("ls").size(), 2u);
  EXPECT_EQ(prefix_rule_at(builder, "ls", 1).pattern().first, "ls");
  EXPECT_EQ(builder.example_checks.size(), 2u);
}

TEST(PrefixRuleBuiltin, ATextWithASpaceIsOneToken) {
  PolicyBuilder builder;
  ASSERT_TRUE(prefix_rule(builder, {.pattern = {str("git status")}}));
  // Unlike example strings, pattern texts are not split: the whole text, space included, is the
  // program name and the key.
  EXPECT_EQ(builder.rules_by_program.count("git status"), 1u);
  EXPECT_TRUE(prefix_rule_at(builder, "git status").pattern().rest->empty());
}

// One call that must fail. The name labels a failing case, and the message is compared in full, so
// any change of wording has to be made here as well.
struct Refusal {
  const char* name;
  PrefixRuleArgs args;
  std::string message;
};

TEST(PrefixRuleBuiltin, RefusalsInTheirOrderLeaveTheBuilderUnchanged) {
  using Kind = PolicyValue::Kind;
  const std::vector<PolicyValue> git = string_values({"git"});
  // Rows named "before" contain two faults and pin which one is reported. Together they give the
  // order decision, justification, pattern, match, not_match. A justification of an ideographic
  // space and a newline counts as blank. The strings "   " and "# nothing" are valid shell text
  // but yield no words, so they get the empty string message, while the open quote in 'oops gets
  // the syntax message. Types are named as the policy language names them, such as NoneType.
  const std::vector<Refusal> cases = {
      {"deny is network-only", {.pattern = git, .decision = "deny"}, "invalid decision: deny"},
      {"capitalised decision", {.pattern = git, .decision = "Allow"}, "invalid decision: Allow"},
      {"decision before justification", {.pattern = {}, .decision = "no", .justification = " "},
       "invalid decision: no"},
      {"blank justification", {.pattern = git, .justification = "   "},
       "invalid rule: justification cannot be empty"},
      {"justification before pattern", {.pattern = {}, .justification = "\u3000\n"},
       "invalid rule: justification cannot be empty"},
      {"tuple element", {.pattern = {str("git"), of(Kind::Tuple)}},
       "invalid pattern element: pattern element must be a string or list of strings (got tuple)"},
      {"int element", {.pattern = {of(Kind::Int)}},
       "invalid pattern element: pattern element must be a string or list of strings (got int)"},
      {"empty alternatives", {.pattern = {str("git"), PolicyValue::list({})}},
       "invalid pattern element: pattern alternatives cannot be empty"},
      {"non-string alternative", {.pattern = {PolicyValue::list({str("git"), of(Kind::None)})}},
       "invalid pattern element: pattern alternative must be a string (got NoneType)"},
      {"empty pattern", {.pattern = {}}, "invalid pattern element: pattern cannot be empty"},
      {"pattern before examples", {.pattern = {}, .match = std::vector{str("'")}},
       "invalid pattern element: pattern cannot be empty"},
      {"unterminated quote", {.pattern = git, .match = std::vector{str("git commit -m 'oops")}},
       "invalid example: example string has invalid shell syntax"},
      {"spaces only", {.pattern = git, .match = std::vector{str("   ")}},
       "invalid example: example cannot be an empty string"},
      {"comment only", {.pattern = git, .not_match = std::vector{str("# nothing")}},
       "invalid example: example cannot be an empty string"},
      {"empty list example", {.pattern = git, .match = std::vector{PolicyValue::list({})}},
       "invalid example: example cannot be an empty list"},
      {"non-string token", {.pattern = git, .match = std::vector{PolicyValue::list({str("git"), of(Kind::Bool)})}},
       "invalid example: example tokens must be strings (got bool)"},
      {"dict example", {.pattern = git, .not_match = std::vector{of(Kind::Dict)}},
       "invalid example: example must be a string or list of strings (got dict)"},
      {"match before not_match",
       {.pattern = git, .match = std::vector{of(Kind::Int)}, .not_match = std::vector{of(Kind::Dict)}},
       "invalid example: example must be a string or list of strings (got int)"},
  };
  for (const Refusal& c : cases) {
    PolicyBuilder builder;
    // The rule already there is for ls while the refused patterns use git, so a rule filed before
    // the failure would appear as a second program.
    ASSERT_TRUE(prefix_rule(builder, {.pattern = string_values({"ls"})}));
    const auto result = prefix_rule(builder, c.args);
    // Ends the test if the call was accepted, because there would be no error to read in the next
    // line.
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message(), c.message) << c.name;
    EXPECT_EQ(builder.rules_by_program.size(), 1u) << c.name;
    EXPECT_EQ(builder.rules_by_program.at("ls").size(), 1u) << c.name;
    // The checks are counted as well as the rules: a call that fails on its examples must leave
    // neither behind.
    EXPECT_EQ(builder.example_checks.size(), 1u) << c.name;
  }
}

}  // namespace
}  // namespace tarvo::execpolicy
