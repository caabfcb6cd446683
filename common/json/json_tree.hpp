#pragma once

// A parsed JSON document that keeps every object member in the order
// written, a repeated name included. Readers of records that must refuse a
// member given twice at any depth, and that try several shapes on one value,
// decode from this tree; nlohmann's objects would have merged the repeats.

#include "common/json/json_errors.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::common {

struct JsonTree {
  enum class Kind { kScalar, kArray, kObject };

  // Defined where the type is complete: the members hold JsonTree values, and
  // clang instantiates their destruction too early when it is left implicit.
  JsonTree();
  JsonTree(const JsonTree&);
  JsonTree(JsonTree&&) noexcept;
  JsonTree& operator=(const JsonTree&);
  JsonTree& operator=(JsonTree&&) noexcept;
  ~JsonTree();

  Kind kind = Kind::kScalar;
  // Null, boolean, number or string; null for arrays and objects.
  nlohmann::json scalar;
  std::vector<JsonTree> elements;
  std::vector<std::pair<std::string, JsonTree>> members;

  bool is_object() const { return kind == Kind::kObject; }
  bool is_array() const { return kind == Kind::kArray; }
  bool is_null() const { return kind == Kind::kScalar && scalar.is_null(); }
  bool is_string() const { return kind == Kind::kScalar && scalar.is_string(); }
};

// One whole document with the kit's syntax rules and texts (no byte-order
// mark, nothing but white space after the value).
tl::expected<JsonTree, JsonError> parse_json_tree(std::string_view text);

// What a value is, for "invalid type" messages: "map", "sequence", or the
// scalar as describe_unexpected() shows it.
std::string describe_unexpected(const JsonTree& value);

}  // namespace tarvo::common
