#include "execpolicy/policy_error.hpp"

#include "common/json/json_writer.hpp"
#include "common/text/quoted_text.hpp"

#include <fmt/format.h>

namespace tarvo::execpolicy {

namespace {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

std::string debug_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += common::quoted_text(texts[i]);
  }
  return out + "]";
}

std::string debug_position(const TextPosition& position) {
  return fmt::format("TextPosition {{ line: {}, column: {} }}", position.line, position.column);
}

std::string debug_location(const std::optional<ErrorLocation>& location) {
  if (!location) return "None";
  return fmt::format("Some(ErrorLocation {{ path: {}, range: TextRange {{ start: {}, end: {} }} }})",
                     common::quoted_text(location->path), debug_position(location->range.start),
                     debug_position(location->range.end));
}

}  // namespace

std::string list_form(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += common::write_json_string(texts[i]);
  }
  return out + "]";
}

std::string PolicyError::message() const {
  return std::visit(
      Overloaded{
          [](const InvalidDecision& e) { return fmt::format("invalid decision: {}", e.decision); },
          [](const InvalidPattern& e) { return fmt::format("invalid pattern element: {}", e.message); },
          [](const InvalidExample& e) { return fmt::format("invalid example: {}", e.message); },
          [](const InvalidRule& e) { return fmt::format("invalid rule: {}", e.message); },
          [](const ExampleDidNotMatch& e) {
            return fmt::format("expected every example to match at least one rule. rules: {}; unmatched examples: {}",
                               list_form(e.rules), list_form(e.examples));
          },
          [](const ExampleDidMatch& e) {
            return fmt::format("expected example to not match rule `{}`: {}", e.rule, e.example);
          },
          [](const StarlarkError& e) { return fmt::format("starlark error: {}", e.message); },
      },
      variant_);
}

std::string PolicyError::debug_text() const {
  return std::visit(
      Overloaded{
          [](const InvalidDecision& e) { return fmt::format("InvalidDecision({})", common::quoted_text(e.decision)); },
          [](const InvalidPattern& e) { return fmt::format("InvalidPattern({})", common::quoted_text(e.message)); },
          [](const InvalidExample& e) { return fmt::format("InvalidExample({})", common::quoted_text(e.message)); },
          [](const InvalidRule& e) { return fmt::format("InvalidRule({})", common::quoted_text(e.message)); },
          [](const ExampleDidNotMatch& e) {
            return fmt::format("ExampleDidNotMatch {{ rules: {}, examples: {}, location: {} }}", debug_list(e.rules),
                               debug_list(e.examples), debug_location(e.location));
          },
          [](const ExampleDidMatch& e) {
            return fmt::format("ExampleDidMatch {{ rule: {}, example: {}, location: {} }}",
                               common::quoted_text(e.rule), common::quoted_text(e.example),
                               debug_location(e.location));
          },
          [](const StarlarkError& e) { return fmt::format("Starlark({})", common::quoted_text(e.message)); },
      },
      variant_);
}

}  // namespace tarvo::execpolicy
