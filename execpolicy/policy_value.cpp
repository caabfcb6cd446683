/*
 * Makes values tagged by a kind, with the payload in the one member that belongs to that kind;
 * lists nest by holding further values, and string_values wraps plain texts in the same way.
 */
#include "execpolicy/policy_value.hpp"

namespace tarvo::execpolicy {

PolicyValue PolicyValue::string(std::string text) {
  PolicyValue out(Kind::String);
  out.text_ = std::move(text);
  return out;
}

PolicyValue PolicyValue::list(std::vector<PolicyValue> items) {
  PolicyValue out(Kind::List);
  out.items_ = std::move(items);
  return out;
}

std::string_view PolicyValue::type_name() const {
  switch (kind_) {
    case Kind::None: return "NoneType";
    case Kind::Bool: return "bool";
    case Kind::Int: return "int";
    case Kind::Float: return "float";
    case Kind::String: return "string";
    case Kind::List: return "list";
    case Kind::Tuple: return "tuple";
    case Kind::Dict: return "dict";
  }
  // Reached only if kind_ holds something outside the enumerators; with no default case, compilers
  // can warn when a new kind is left without a name.
  return "NoneType";
}

std::vector<PolicyValue> string_values(const std::vector<std::string>& texts) {
  std::vector<PolicyValue> out;
  out.reserve(texts.size());
  for (const std::string& text : texts) out.push_back(PolicyValue::string(text));
  return out;
}

}  // namespace tarvo::execpolicy
