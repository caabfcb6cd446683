#pragma once

// The one error type of the command policy language: every refusal of a
// builtin or of a textual form is a PolicyError, and the evaluator reports
// its display text. Two variants carry the place of the builtin call in the
// policy source so that a caller can point at it.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tarvo::execpolicy {

// Both counted from 1; the column counts code points from the line's start.
struct TextPosition {
  std::uint32_t line = 1;
  std::uint32_t column = 1;
  bool operator==(const TextPosition&) const = default;
};

// `end` is the position just after the call's last character.
struct TextRange {
  TextPosition start;
  TextPosition end;
  bool operator==(const TextRange&) const = default;
};

// Where a builtin was called: the name under which the evaluator knows the
// policy source, and the span of the call.
struct ErrorLocation {
  std::string path;
  TextRange range;
  bool operator==(const ErrorLocation&) const = default;
};

struct InvalidDecision {
  std::string decision;
  bool operator==(const InvalidDecision&) const = default;
};
struct InvalidPattern {
  std::string message;
  bool operator==(const InvalidPattern&) const = default;
};
struct InvalidExample {
  std::string message;
  bool operator==(const InvalidExample&) const = default;
};
struct InvalidRule {
  std::string message;
  bool operator==(const InvalidRule&) const = default;
};
struct ExampleDidNotMatch {
  std::vector<std::string> rules;
  std::vector<std::string> examples;
  std::optional<ErrorLocation> location;
  bool operator==(const ExampleDidNotMatch&) const = default;
};
struct ExampleDidMatch {
  std::string rule;
  std::string example;
  std::optional<ErrorLocation> location;
  bool operator==(const ExampleDidMatch&) const = default;
};
// An error the evaluator itself reported, kept as its display text.
struct StarlarkError {
  std::string message;
  bool operator==(const StarlarkError&) const = default;
};

class PolicyError {
 public:
  // In the variants' declared order (the index of `Variant`).
  enum class Kind : std::uint8_t {
    InvalidDecision,
    InvalidPattern,
    InvalidExample,
    InvalidRule,
    ExampleDidNotMatch,
    ExampleDidMatch,
    Starlark,
  };
  using Variant = std::variant<InvalidDecision, InvalidPattern, InvalidExample, InvalidRule, ExampleDidNotMatch,
                               ExampleDidMatch, StarlarkError>;

  template <typename V>
    requires std::is_constructible_v<Variant, V&&>
  PolicyError(V&& value) : variant_(std::forward<V>(value)) {}

  Kind kind() const { return static_cast<Kind>(variant_.index()); }
  const Variant& variant() const { return variant_; }

  // The display text, e.g. "invalid rule: justification cannot be empty".
  // The location of the example variants is not part of it.
  std::string message() const;
  // Structural: `InvalidDecision("maybe")`, `ExampleDidMatch { rule: ..., }`.
  std::string debug_text() const;

  bool operator==(const PolicyError&) const = default;

 private:
  Variant variant_;
};

// `["a", "b \"c\""]`: each text as a JSON string, comma and space between.
std::string list_form(const std::vector<std::string>& texts);

}  // namespace tarvo::execpolicy
