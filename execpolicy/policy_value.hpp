#pragma once

// The values a policy's builtins receive from the evaluator, as far as the
// builtins look at them: strings and lists are read, every other type is
// only named in a refusal ("got tuple"), with the evaluator's type names,
// so a value of another type is held by its type alone.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::execpolicy {

class PolicyValue {
 public:
  enum class Kind : std::uint8_t { None, Bool, Int, Float, String, List, Tuple, Dict };

  static PolicyValue string(std::string text);
  static PolicyValue list(std::vector<PolicyValue> items);
  // Any value of a type that no builtin reads into (a tuple included: it is
  // refused wherever a list is read).
  static PolicyValue of_type(Kind kind) { return PolicyValue(kind); }

  Kind kind() const { return kind_; }
  // "NoneType", "bool", "int", "float", "string", "list", "tuple", "dict".
  std::string_view type_name() const;

  // The text of a String, else null.
  const std::string* as_string() const { return kind_ == Kind::String ? &text_ : nullptr; }
  // The elements of a List, else null.
  const std::vector<PolicyValue>* as_list() const { return kind_ == Kind::List ? &items_ : nullptr; }

 private:
  explicit PolicyValue(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::string text_;
  std::vector<PolicyValue> items_;
};

// Each text as a String value.
std::vector<PolicyValue> string_values(const std::vector<std::string>& texts);

}  // namespace tarvo::execpolicy
