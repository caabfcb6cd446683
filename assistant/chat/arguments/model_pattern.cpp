/*
 * Compiles a pattern once into a shared, read-only RE2 object that found_in searches with, so a
 * ModelPattern is made only from a pattern RE2 accepted.
 */
#include "assistant/chat/arguments/model_pattern.hpp"

#include <re2/re2.h>

namespace tarvo::assistant {

std::optional<ModelPattern> ModelPattern::compile(std::string_view pattern, LetterCase letter_case) {
  RE2::Options options;
  // A refused pattern is reported through the empty result, not the log.
  options.set_log_errors(false);
  options.set_case_sensitive(letter_case == LetterCase::kSensitive);
  auto compiled = std::make_shared<const RE2>(pattern, options);
  if (!compiled->ok()) return std::nullopt;
  return ModelPattern(std::move(compiled));
}

bool ModelPattern::found_in(std::string_view subject) const { return RE2::PartialMatch(subject, *compiled_); }

}  // namespace tarvo::assistant
