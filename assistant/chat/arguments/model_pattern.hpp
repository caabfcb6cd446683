#pragma once

// Regular expressions that come from the model (the patterns of tool
// schemas, file name filters), compiled with RE2: matching takes time linear
// in the subject whatever the pattern, and constructs that would need
// backtracking (look-around, back-references) are refused when compiling.
// Patterns and subjects are UTF-8.

#include <memory>
#include <optional>
#include <string_view>

namespace re2 {
class RE2;
}

namespace tarvo::assistant {

class ModelPattern {
 public:
  enum class LetterCase { kSensitive, kInsensitive };

  // None when RE2 refuses the pattern.
  static std::optional<ModelPattern> compile(std::string_view pattern,
                                             LetterCase letter_case = LetterCase::kSensitive);

  // Whether the pattern matches somewhere in `subject`; it is anchored only
  // where it anchors itself.
  bool found_in(std::string_view subject) const;

 private:
  explicit ModelPattern(std::shared_ptr<const re2::RE2> compiled) : compiled_(std::move(compiled)) {}

  std::shared_ptr<const re2::RE2> compiled_;
};

}  // namespace tarvo::assistant
