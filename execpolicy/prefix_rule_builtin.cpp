// prefix_rule: checks the decision, the justification, the pattern and the
// examples in that order, then makes one rule per program alternative.

#include "execpolicy/builtins.hpp"
#include "execpolicy/justification.hpp"
#include "execpolicy/shell_words.hpp"

#include <fmt/format.h>

namespace tarvo::execpolicy {

namespace {

PolicyError invalid_pattern(std::string message) { return InvalidPattern{std::move(message)}; }
PolicyError invalid_example(std::string message) { return InvalidExample{std::move(message)}; }

// The texts of a list whose elements must all be strings, or the first
// element that is not one.
tl::expected<std::vector<std::string>, const PolicyValue*> strings_of(const std::vector<PolicyValue>& list) {
  std::vector<std::string> texts;
  texts.reserve(list.size());
  for (const PolicyValue& element : list) {
    const std::string* text = element.as_string();
    if (!text) return tl::unexpected(&element);
    texts.push_back(*text);
  }
  return texts;
}

tl::expected<PatternToken, PolicyError> read_pattern_token(const PolicyValue& value) {
  if (const std::string* text = value.as_string()) return PatternToken::single(*text);
  const std::vector<PolicyValue>* list = value.as_list();
  if (!list) {
    return tl::unexpected(invalid_pattern(
        fmt::format("pattern element must be a string or list of strings (got {})", value.type_name())));
  }
  // An empty list would match nothing at a later position, and as the first element it would give
  // prefix_rule no program to make a rule for.
  if (list->empty()) return tl::unexpected(invalid_pattern("pattern alternatives cannot be empty"));
  auto alternatives = strings_of(*list);
  if (!alternatives) {
    return tl::unexpected(invalid_pattern(
        fmt::format("pattern alternative must be a string (got {})", alternatives.error()->type_name())));
  }
  // A list of one text becomes Single, so ["push"] and "push" give equal tokens and the same debug
  // text.
  if (alternatives->size() == 1) return PatternToken::single(std::move(alternatives->front()));
  return PatternToken::alts(std::move(*alternatives));
}

tl::expected<std::vector<PatternToken>, PolicyError> read_pattern(const std::vector<PolicyValue>& pattern) {
  std::vector<PatternToken> tokens;
  tokens.reserve(pattern.size());
  for (const PolicyValue& element : pattern) {
    auto token = read_pattern_token(element);
    if (!token) return tl::unexpected(std::move(token.error()));
    tokens.push_back(std::move(*token));
  }
  // prefix_rule relies on this when it takes the front token and steps past it. A bad element is
  // reported before this test is reached.
  if (tokens.empty()) return tl::unexpected(invalid_pattern("pattern cannot be empty"));
  return tokens;
}

// Turns either form of example into command words. A string goes through the shell splitter, while
// list elements are taken as they stand: "git status" becomes two words, but ["git status"] stays
// one token with a space in it.
tl::expected<Example, PolicyError> read_example(const PolicyValue& value) {
  if (const std::string* text = value.as_string()) {
    auto words = split_shell_words(*text);
    if (!words) return tl::unexpected(invalid_example("example string has invalid shell syntax"));
    if (words->empty()) return tl::unexpected(invalid_example("example cannot be an empty string"));
    return std::move(*words);
  }
  const std::vector<PolicyValue>* list = value.as_list();
  if (!list) {
    return tl::unexpected(
        invalid_example(fmt::format("example must be a string or list of strings (got {})", value.type_name())));
  }
  if (list->empty()) return tl::unexpected(invalid_example("example cannot be an empty list"));
  auto tokens = strings_of(*list);
  if (!tokens) {
    return tl::unexpected(
        invalid_example(fmt::format("example tokens must be strings (got {})", tokens.error()->type_name())));
  }
  return std::move(*tokens);
}

tl::expected<std::vector<Example>, PolicyError> read_examples(const std::optional<std::vector<PolicyValue>>& values) {
  std::vector<Example> examples;
  // Examples that were not given read the same as an empty list.
  if (!values) return examples;
  examples.reserve(values->size());
  for (const PolicyValue& value : *values) {
    auto example = read_example(value);
    if (!example) return tl::unexpected(std::move(example.error()));
    examples.push_back(std::move(*example));
  }
  return examples;
}

}  // namespace

// Everything that can be refused is read into locals first, and the builder is touched only in the
// last two steps. Keep new checks above them, or a refused call would leave a half-recorded rule
// behind.
tl::expected<void, PolicyError> prefix_rule(PolicyBuilder& builder, const PrefixRuleArgs& args) {
  Decision decision = Decision::Allow;
  if (args.decision) {
    auto parsed = parse_decision(*args.decision);
    if (!parsed) return tl::unexpected(std::move(parsed.error()));
    decision = *parsed;
  }
  if (auto written = check_justification(args.justification); !written) return written;
  auto tokens = read_pattern(args.pattern);
  if (!tokens) return tl::unexpected(std::move(tokens.error()));
  auto match_examples = read_examples(args.match);
  if (!match_examples) return tl::unexpected(std::move(match_examples.error()));
  auto not_match_examples = read_examples(args.not_match);
  if (!not_match_examples) return tl::unexpected(std::move(not_match_examples.error()));

  // Built once and shared by the rule of each program alternative. A pattern of a single token
  // gives an empty vector here, not a null pointer, which PrefixPattern::length() needs because it
  // dereferences rest.
  const auto rest =
      std::make_shared<const std::vector<PatternToken>>(std::next(tokens->begin()), tokens->end());
  std::vector<std::shared_ptr<const Rule>> rules;
  // The pattern [["git", "hg"], "status"] makes two rules, with first "git" and first "hg", both
  // with rest [Single(status)]. Repeated alternatives are not merged, so ["git", "git"] makes two
  // equal rules under one program.
  for (const std::string& program : tokens->front().texts()) {
    PrefixPattern pattern{args.canonical_matching, program, rest};
    rules.push_back(std::make_shared<const PrefixRule>(std::move(pattern), decision, args.justification));
  }
  // The examples are only recorded here, together with the rules they belong to; nothing in this
  // call matches them. rules is passed without a move because the loop below still reads it.
  builder.example_checks.push_back(
      ExampleCheck{rules, std::move(*match_examples), std::move(*not_match_examples), args.location});
  // The key is the program text as the policy wrote it, also with canonical matching on. Rules of
  // one program are appended, so they stay in the order in which the calls made them.
  for (const std::shared_ptr<const Rule>& rule : rules) builder.rules_by_program[rule->program()].push_back(rule);
  return {};
}

}  // namespace tarvo::execpolicy
