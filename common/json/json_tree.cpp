/*
 * Builds a JsonTree by recursive descent over one JsonReader, which holds the position in the
 * text, so each nested call resumes where its caller stopped; the first error ends the whole parse
 * through TRY.
 */
#include "common/json/json_tree.hpp"

#include "common/json/json_reader.hpp"
#include "common/try.hpp"

namespace tarvo::common {

JsonTree::JsonTree() = default;
JsonTree::JsonTree(const JsonTree&) = default;
JsonTree::JsonTree(JsonTree&&) noexcept = default;
JsonTree& JsonTree::operator=(const JsonTree&) = default;
JsonTree& JsonTree::operator=(JsonTree&&) noexcept = default;
JsonTree::~JsonTree() = default;

namespace {

tl::expected<JsonTree, JsonError> read_tree(JsonReader& reader) {
  JsonTree tree;
  switch (reader.peek()) {
    case JsonToken::kArray:
      tree.kind = JsonTree::Kind::kArray;
      TRY(reader.begin_array());
      while (TRY(reader.next_element())) tree.elements.push_back(TRY(read_tree(reader)));
      return tree;
    case JsonToken::kObject:
      tree.kind = JsonTree::Kind::kObject;
      TRY(reader.begin_object());
      while (auto key = TRY(reader.next_member())) {
        auto value = TRY(read_tree(reader));
        // Appended with no lookup by name, so {"a":1,"a":2} yields two members, in that order.
        tree.members.emplace_back(std::move(*key), std::move(value));
      }
      return tree;
    default:
      tree.scalar = TRY(reader.read_value());
      return tree;
  }
}

}  // namespace

tl::expected<JsonTree, JsonError> parse_json_tree(std::string_view text) {
  JsonReader reader(text);
  auto tree = TRY(read_tree(reader));
  // read_tree stops after one value; without this step the second value in "1 2" would go
  // unnoticed.
  TRY(reader.finish());
  return tree;
}

std::string describe_unexpected(const JsonTree& value) {
  switch (value.kind) {
    case JsonTree::Kind::kArray:
      return "sequence";
    case JsonTree::Kind::kObject:
      return "map";
    case JsonTree::Kind::kScalar:
      break;
  }
  // The scalar is an nlohmann::json, so this call picks another overload and does not recurse.
  return describe_unexpected(value.scalar);
}

}  // namespace tarvo::common
