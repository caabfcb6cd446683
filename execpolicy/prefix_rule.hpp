#pragma once

// Prefix rules: a command (program first, then its arguments) that starts
// with a rule's tokens gets the rule's decision. Rules are made once by the
// policy builtins and never change afterwards, so they are shared between
// holders and threads as std::shared_ptr<const Rule>.

#include "execpolicy/decision.hpp"

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::execpolicy {

// One position of a pattern after the program token: a single text, or
// alternatives of which any one matches (tried in order).
class PatternToken {
 public:
  enum class Kind : std::uint8_t { Single, Alts };

  static PatternToken single(std::string text);
  static PatternToken alts(std::vector<std::string> alternatives);

  Kind kind() const { return kind_; }
  // One text for Single, the alternatives in order for Alts.
  const std::vector<std::string>& texts() const { return texts_; }

  bool matches(std::string_view token, bool canonical_matching) const;
  std::string debug_text() const;

  bool operator==(const PatternToken&) const = default;

 private:
  PatternToken(Kind kind, std::vector<std::string> texts) : kind_(kind), texts_(std::move(texts)) {}
  Kind kind_;
  std::vector<std::string> texts_;
};

struct PrefixPattern {
  // Caseless matching for every token, the program's included.
  bool canonical_matching = false;
  std::string first;
  // Shared by all rules one builtin call makes; never null.
  std::shared_ptr<const std::vector<PatternToken>> rest;

  size_t length() const { return 1 + rest->size(); }
  std::string debug_text() const;
};

// The first pattern-length tokens of `command`, copied, when the command
// starts with the pattern; nothing otherwise. A failing test allocates
// nothing in exact mode.
std::optional<std::vector<std::string>> matches_prefix(const PrefixPattern& pattern,
                                                       const std::vector<std::string>& command);

struct RuleMatch {
  std::vector<std::string> matched_prefix;
  Decision decision = Decision::Allow;
  std::optional<std::string> justification;

  bool operator==(const RuleMatch&) const = default;
};

class Rule {
 public:
  virtual ~Rule() = default;

  // The program token the rule is filed under.
  virtual const std::string& program() const = 0;
  virtual std::optional<RuleMatch> matches(const std::vector<std::string>& command) const = 0;
  // A pointer to the concrete rule (`const PrefixRule*`), for rule_as().
  virtual std::any as_any() const = 0;
  virtual std::string debug_text() const = 0;
};

// The concrete rule behind `rule`, or null when it is of another kind.
template <typename Concrete>
const Concrete* rule_as(const Rule& rule) {
  const std::any any = rule.as_any();
  const auto* concrete = std::any_cast<const Concrete*>(&any);
  return concrete ? *concrete : nullptr;
}

class PrefixRule final : public Rule {
 public:
  PrefixRule(PrefixPattern pattern, Decision decision, std::optional<std::string> justification)
      : pattern_(std::move(pattern)), decision_(decision), justification_(std::move(justification)) {}

  const PrefixPattern& pattern() const { return pattern_; }
  Decision decision() const { return decision_; }
  // As written in the policy, not trimmed.
  const std::optional<std::string>& justification() const { return justification_; }

  const std::string& program() const override { return pattern_.first; }
  std::optional<RuleMatch> matches(const std::vector<std::string>& command) const override;
  std::any as_any() const override { return this; }
  // `PrefixRule { pattern: PrefixPattern { ... }, decision: Allow, justification: None }`.
  std::string debug_text() const override;

 private:
  PrefixPattern pattern_;
  Decision decision_;
  std::optional<std::string> justification_;
};

}  // namespace tarvo::execpolicy
