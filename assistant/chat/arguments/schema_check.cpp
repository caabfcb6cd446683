#include "assistant/chat/arguments/schema_check.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "assistant/chat/arguments/model_pattern.hpp"
#include "common/json/json_equal.hpp"
#include "common/json/json_errors.hpp"
#include "common/text/unicode.hpp"
#include "documents/records/record_checks.hpp"
#include "documents/text/enum_list_text.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// A place in the argument value, kept as a chain on the stack and written
// out only when a check fails: most checks pass, and a table of thousands of
// cells should not build thousands of path texts.
struct Path {
  const Path* parent = nullptr;
  std::string_view text;  // the base path at the root, the member key below
  std::size_t index = 0;
  bool is_index = false;
};

void append_path(const Path& path, std::string& out) {
  if (path.parent == nullptr) {
    out += path.text;
    return;
  }
  append_path(*path.parent, out);
  if (path.is_index) {
    out += fmt::format("[{}]", path.index);
  } else {
    out += '.';
    out += path.text;
  }
}

std::string path_text(const Path& path) {
  std::string out;
  append_path(path, out);
  return out;
}

const json* member(const json& schema, std::string_view key) {
  if (!schema.is_object()) return nullptr;
  const auto found = schema.find(key);
  return found == schema.end() ? nullptr : &*found;
}

const json* array_member(const json& schema, std::string_view key) {
  const json* found = member(schema, key);
  return found != nullptr && found->is_array() ? found : nullptr;
}

const json* object_member(const json& schema, std::string_view key) {
  const json* found = member(schema, key);
  return found != nullptr && found->is_object() ? found : nullptr;
}

// A count keyword (minLength, maxItems, ...) is read only as a non-negative
// integer: 1.0 or -1 leaves it unset.
std::optional<std::uint64_t> count_member(const json& schema, std::string_view key) {
  const json* found = member(schema, key);
  if (found == nullptr) return std::nullopt;
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(found->get<std::int64_t>());
  }
  return std::nullopt;
}

bool contains_equal(const json& members, const json& value) {
  for (const json& candidate : members) {
    if (common::json_equal_strict(candidate, value)) return true;
  }
  return false;
}

bool names_as_required(const json& schema, const std::string& key) {
  const json* required = array_member(schema, "required");
  if (required == nullptr) return false;
  for (const json& name : *required) {
    if (name.is_string() && name.get_ref<const std::string&>() == key) return true;
  }
  return false;
}

// One reference token with "~1" and "~0" read as "/" and "~".
std::string pointer_token(std::string_view raw) {
  std::string token;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '~' && i + 1 < raw.size() && (raw[i + 1] == '1' || raw[i + 1] == '0')) {
      token += raw[++i] == '1' ? '/' : '~';
    } else {
      token += raw[i];
    }
  }
  return token;
}

// "#" followed by a JSON Pointer into the tool's own schema; none for any
// other text, a pointer that names nothing, or a bad array index.
const json* resolve_local_reference(const json& root, std::string_view reference) {
  if (reference.empty() || reference.front() != '#') return nullptr;
  std::string_view pointer = reference.substr(1);
  const json* target = &root;
  if (pointer.empty()) return target;
  if (pointer.front() != '/') return nullptr;
  while (!pointer.empty()) {
    pointer.remove_prefix(1);
    const auto slash = pointer.find('/');
    const std::string token = pointer_token(pointer.substr(0, slash));
    pointer = slash == std::string_view::npos ? std::string_view{} : pointer.substr(slash);
    if (target->is_object()) {
      const auto found = target->find(token);
      if (found == target->end()) return nullptr;
      target = &*found;
    } else if (target->is_array()) {
      if (token.empty() || token.front() == '+' || (token.front() == '0' && token.size() > 1)) return nullptr;
      std::size_t index = 0;
      for (char digit : token) {
        if (digit < '0' || digit > '9' || index > (SIZE_MAX - 9) / 10) return nullptr;
        index = index * 10 + static_cast<std::size_t>(digit - '0');
      }
      if (index >= target->size()) return nullptr;
      target = &(*target)[index];
    } else {
      return nullptr;
    }
  }
  return target;
}

// Compiled patterns, per thread so that parallel checks share no lock. The
// catalogue holds a handful of patterns; the bound only stops a schema that
// is not ours from growing the cache without end.
constexpr std::size_t kPatternCacheLimit = 128;

// None for a pattern that does not compile.
const std::optional<ModelPattern>& compiled_pattern(const std::string& pattern) {
  thread_local std::unordered_map<std::string, std::optional<ModelPattern>> cache;
  if (const auto found = cache.find(pattern); found != cache.end()) return found->second;
  if (cache.size() >= kPatternCacheLimit) cache.clear();
  return cache.emplace(pattern, ModelPattern::compile(pattern)).first->second;
}

// A bound as the refusal shows it: 1 rather than 1.0, and never an
// exponent.
std::string bound_text(double bound) {
  std::string text = common::float_text(bound);
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  return text;
}

class Checker {
 public:
  // `error` receives the failure text; null while variants are tried, where
  // a failure needs no words.
  Checker(const json& root, std::string* error) : root_(root), error_(error) {}

  bool check(const json& value, const json* schema, const Path& path, std::size_t hops) const;

 private:
  bool fail(const Path& path, std::string_view message, std::string_view detail = {}) const {
    if (error_ != nullptr) {
      *error_ = path_text(path);
      *error_ += ": ";
      *error_ += message;
      *error_ += detail;
    }
    return false;
  }

  bool check_variants(const json& value, const json& variants, const Path& path, std::size_t hops) const;
  bool check_type(const json& value, const json& type, const Path& path) const;
  bool check_number(const json& value, const json& schema, const Path& path) const;
  bool check_string(const std::string& value, const json& schema, const Path& path) const;
  bool check_array(const json& value, const json& schema, const Path& path) const;
  bool check_object(const json& value, const json& schema, const Path& path) const;

  const json& root_;
  std::string* error_;
};

bool Checker::check(const json& value, const json* schema, const Path& path, std::size_t hops) const {
  // `hops` counts the references followed for this value since the checker
  // last stepped into a member or element; only a loop can make it large.
  while (const json* reference = member(*schema, "$ref")) {
    if (!reference->is_string()) break;
    const json* target = resolve_local_reference(root_, reference->get_ref<const std::string&>());
    if (target == nullptr || ++hops > kMaxSchemaReferenceHops) return fail(path, kUnresolvedSchemaReference);
    schema = target;
  }
  if (!schema->is_object()) return true;

  const json* variants = array_member(*schema, "anyOf");
  // oneOf is checked like anyOf: the first fitting variant is enough, and
  // whether a second one also fits is not examined.
  if (variants == nullptr) variants = array_member(*schema, "oneOf");
  if (variants != nullptr) return check_variants(value, *variants, path, hops);

  if (const json* constant = member(*schema, "const")) {
    if (!common::json_equal_strict(value, *constant)) return fail(path, kConstMismatch);
  }
  if (const json* members = array_member(*schema, "enum")) {
    if (!contains_equal(*members, value)) return fail(path, "expected one of ", documents::enum_list_text(*members));
  }
  if (const json* type = member(*schema, "type")) {
    if (!check_type(value, *type, path)) return false;
  }
  switch (value.type()) {
    case json::value_t::number_unsigned:
    case json::value_t::number_integer:
    case json::value_t::number_float:
      return check_number(value, *schema, path);
    case json::value_t::string:
      return check_string(value.get_ref<const std::string&>(), *schema, path);
    case json::value_t::array:
      return check_array(value, *schema, path);
    case json::value_t::object:
      return check_object(value, *schema, path);
    default:
      return true;
  }
}

// The variant an object names by its "type", "kind" or "action" member:
// one whose property of that name has the same const (an absent one counts
// as null) or lists the value in its enum.
bool variant_chosen(const json& variant, const json& value) {
  static constexpr std::array<std::string_view, 3> kDiscriminators = {"type", "kind", "action"};
  static const json kAbsent = nullptr;
  for (std::string_view key : kDiscriminators) {
    const auto given = value.find(key);
    if (given == value.end()) continue;
    const json* properties = object_member(variant, "properties");
    const json* property = properties == nullptr ? nullptr : member(*properties, key);
    const json* constant = property == nullptr ? nullptr : member(*property, "const");
    if (common::json_equal_strict(constant == nullptr ? kAbsent : *constant, *given)) return true;
    const json* members = property == nullptr ? nullptr : array_member(*property, "enum");
    if (members != nullptr && contains_equal(*members, *given)) return true;
  }
  return false;
}

bool Checker::check_variants(const json& value, const json& variants, const Path& path, std::size_t hops) const {
  const Checker trial(root_, nullptr);
  for (const json& variant : variants) {
    if (trial.check(value, &variant, path, hops)) return true;
  }
  // Nothing fits. Unless the object names the variant it meant, one general
  // text is all the model gets; when it does, that variant's own first
  // error tells it what to fix.
  if (error_ == nullptr) return false;
  if (!value.is_object() || value.empty()) return fail(path, kNoAllowedVariant);
  for (const json& variant : variants) {
    if (variant_chosen(variant, value)) return check(value, &variant, path, hops);
  }
  return fail(path, kNoAllowedVariant);
}

bool Checker::check_type(const json& value, const json& type, const Path& path) const {
  if (type.is_string()) {
    const auto& name = type.get_ref<const std::string&>();
    return json_type_matches(value, name) || fail(path, "expected ", name);
  }
  if (!type.is_array()) return true;
  for (const json& name : type) {
    if (name.is_string() && json_type_matches(value, name.get_ref<const std::string&>())) return true;
  }
  return fail(path, kUnexpectedValueType);
}

bool Checker::check_number(const json& value, const json& schema, const Path& path) const {
  struct Bound {
    std::string_view keyword;
    bool (*fails)(double x, double bound);
  };
  static constexpr std::array<Bound, 4> kBounds = {{
      {"minimum", [](double x, double bound) { return x < bound; }},
      {"maximum", [](double x, double bound) { return x > bound; }},
      {"exclusiveMinimum", [](double x, double bound) { return x <= bound; }},
      {"exclusiveMaximum", [](double x, double bound) { return x >= bound; }},
  }};
  const double x = value.get<double>();
  for (const Bound& bound : kBounds) {
    const json* limit = member(schema, bound.keyword);
    if (limit == nullptr || !limit->is_number()) continue;
    const double b = limit->get<double>();
    if (bound.fails(x, b)) {
      return fail(path, "number violates ", fmt::format("{}={}", bound.keyword, bound_text(b)));
    }
  }
  return true;
}

bool Checker::check_string(const std::string& value, const json& schema, const Path& path) const {
  const auto min_length = count_member(schema, "minLength");
  const auto max_length = count_member(schema, "maxLength");
  if (min_length || max_length) {
    const std::size_t length = common::scalar_count(value);
    if (min_length && length < *min_length) {
      return fail(path, "string violates ", fmt::format("minLength={}", *min_length));
    }
    if (max_length && length > *max_length) {
      return fail(path, "string violates ", fmt::format("maxLength={}", *max_length));
    }
  }
  const json* pattern = member(schema, "pattern");
  if (pattern == nullptr || !pattern->is_string()) return true;
  const auto& text = pattern->get_ref<const std::string&>();
  const std::optional<ModelPattern>& compiled = compiled_pattern(text);
  if (!compiled) {
    if (error_ != nullptr) *error_ = err_invalid_contract_pattern(path_text(path));
    return false;
  }
  return compiled->found_in(value) || fail(path, "string must match ", text);
}

bool Checker::check_array(const json& value, const json& schema, const Path& path) const {
  if (const auto min_items = count_member(schema, "minItems"); min_items && value.size() < *min_items) {
    return fail(path, "array violates ", fmt::format("minItems={}", *min_items));
  }
  if (const auto max_items = count_member(schema, "maxItems"); max_items && value.size() > *max_items) {
    return fail(path, "array violates ", fmt::format("maxItems={}", *max_items));
  }
  if (const json* unique = member(schema, "uniqueItems");
      unique != nullptr && unique->is_boolean() && unique->get<bool>() && documents::has_duplicate_items(value)) {
    return fail(path, kItemsNotUnique);
  }
  const json* items = member(schema, "items");
  if (items == nullptr) return true;
  for (std::size_t index = 0; index < value.size(); ++index) {
    const Path element{.parent = &path, .text = {}, .index = index, .is_index = true};
    if (!check(value[index], items, element, 0)) return false;
  }
  return true;
}

bool Checker::check_object(const json& value, const json& schema, const Path& path) const {
  if (const json* required = array_member(schema, "required")) {
    for (const json& name : *required) {
      if (!name.is_string()) continue;
      const auto& key = name.get_ref<const std::string&>();
      if (!value.contains(key)) return fail(Path{.parent = &path, .text = key}, kRequiredFieldMissing);
    }
  }
  const json* properties = object_member(schema, "properties");
  const json* additional = member(schema, "additionalProperties");
  for (auto entry = value.begin(); entry != value.end(); ++entry) {
    const Path place{.parent = &path, .text = entry.key()};
    if (properties != nullptr) {
      // A declared properties list is the whole list, whatever
      // additionalProperties says.
      const auto property = properties->find(entry.key());
      if (property == properties->end()) return fail(place, kUnknownField);
      // Strict mode has the model send null for an optional property it
      // leaves out.
      if (entry->is_null() && !names_as_required(schema, entry.key())) continue;
      if (!check(*entry, &*property, place, 0)) return false;
    } else if (additional != nullptr && additional->is_boolean() && !additional->get<bool>()) {
      return fail(place, kUnknownField);
    } else if (additional != nullptr && additional->is_object()) {
      if (!check(*entry, additional, place, 0)) return false;
    }
  }
  return true;
}

}  // namespace

bool json_type_matches(const json& value, std::string_view type_name) {
  if (type_name == "null") return value.is_null();
  if (type_name == "boolean") return value.is_boolean();
  if (type_name == "integer") return value.is_number_integer();
  if (type_name == "number") return value.is_number();
  if (type_name == "string") return value.is_string();
  if (type_name == "array") return value.is_array();
  if (type_name == "object") return value.is_object();
  return false;
}

std::string err_invalid_contract_pattern(std::string_view path) {
  std::string text(path);
  text += ": ";
  text += kInvalidContractPattern;
  return text;
}

tl::expected<void, std::string> tool_args_validate(const json& value, const json& schema, const json& root,
                                                   std::string_view path) {
  std::string error;
  const Checker checker(root, &error);
  if (checker.check(value, &schema, Path{.text = path}, 0)) return {};
  return tl::unexpected(std::move(error));
}

}  // namespace tarvo::assistant
