/*
 * Renders a PolicyError as text in two ways, one for display and one showing its structure. Both
 * switch on kind(), which is the variant's index, so each std::get relies on Kind and Variant
 * listing their alternatives in the same order; a mismatch would throw std::bad_variant_access.
 * Lists share one bracketed layout and differ only in the quoting function passed in.
 */
#include "execpolicy/policy_error.hpp"

#include "common/json/json_writer.hpp"
#include "common/text/quoted_text.hpp"
#include "execpolicy/bracketed_list.hpp"

#include <fmt/format.h>

namespace tarvo::execpolicy {

namespace {

std::string debug_list(const std::vector<std::string>& texts) {
  return bracketed_list(texts, [](const std::string& text) { return common::quoted_text(text); });
}

std::string debug_position(const TextPosition& position) {
  return fmt::format("TextPosition {{ line: {}, column: {} }}", position.line, position.column);
}

// An absent location still yields text, so the structural form shows the field either way.
std::string debug_location(const std::optional<ErrorLocation>& location) {
  if (!location) return "None";
  return fmt::format("Some(ErrorLocation {{ path: {}, range: TextRange {{ start: {}, end: {} }} }})",
                     common::quoted_text(location->path), debug_position(location->range.start),
                     debug_position(location->range.end));
}

}  // namespace

// JSON escaping keeps entries apart: a text that itself contains a quote and a comma still reads
// as one element.
std::string list_form(const std::vector<std::string>& texts) {
  return bracketed_list(texts, [](const std::string& text) { return common::write_json_string(text); });
}

std::string PolicyError::message() const {
  switch (kind()) {
    case Kind::InvalidDecision: return fmt::format("invalid decision: {}", std::get<InvalidDecision>(variant_).decision);
    case Kind::InvalidPattern:
      return fmt::format("invalid pattern element: {}", std::get<InvalidPattern>(variant_).message);
    case Kind::InvalidExample: return fmt::format("invalid example: {}", std::get<InvalidExample>(variant_).message);
    case Kind::InvalidRule: return fmt::format("invalid rule: {}", std::get<InvalidRule>(variant_).message);
    case Kind::ExampleDidNotMatch: {
      const auto& e = std::get<ExampleDidNotMatch>(variant_);
      return fmt::format("expected every example to match at least one rule. rules: {}; unmatched examples: {}",
                         list_form(e.rules), list_form(e.examples));
    }
    case Kind::ExampleDidMatch: {
      const auto& e = std::get<ExampleDidMatch>(variant_);
      return fmt::format("expected example to not match rule `{}`: {}", e.rule, e.example);
    }
    case Kind::Starlark: return fmt::format("starlark error: {}", std::get<StarlarkError>(variant_).message);
  }
  // Reached when no case matches, as for a variant left valueless by an exception: its index is
  // variant_npos, which the cast to the 8-bit Kind turns into 255.
  return {};
}

std::string PolicyError::debug_text() const {
  // Serves the variants that hold a single text; the two example variants have several fields and
  // spell them out by name.
  const auto wrapped = [](std::string_view name, const std::string& text) {
    return fmt::format("{}({})", name, common::quoted_text(text));
  };
  switch (kind()) {
    case Kind::InvalidDecision: return wrapped("InvalidDecision", std::get<InvalidDecision>(variant_).decision);
    case Kind::InvalidPattern: return wrapped("InvalidPattern", std::get<InvalidPattern>(variant_).message);
    case Kind::InvalidExample: return wrapped("InvalidExample", std::get<InvalidExample>(variant_).message);
    case Kind::InvalidRule: return wrapped("InvalidRule", std::get<InvalidRule>(variant_).message);
    case Kind::ExampleDidNotMatch: {
      const auto& e = std::get<ExampleDidNotMatch>(variant_);
      return fmt::format("ExampleDidNotMatch {{ rules: {}, examples: {}, location: {} }}", debug_list(e.rules),
                         debug_list(e.examples), debug_location(e.location));
    }
    case Kind::ExampleDidMatch: {
      const auto& e = std::get<ExampleDidMatch>(variant_);
      return fmt::format("ExampleDidMatch {{ rule: {}, example: {}, location: {} }}", common::quoted_text(e.rule),
                         common::quoted_text(e.example), debug_location(e.location));
    }
    // The printed name follows the Kind, not the struct, which is called StarlarkError.
    case Kind::Starlark: return wrapped("Starlark", std::get<StarlarkError>(variant_).message);
  }
  return {};
}

}  // namespace tarvo::execpolicy
