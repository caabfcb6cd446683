#pragma once

// The exact text replacements of an office text edit: what to find, what to
// put in its place, how many matches the edit expects and, optionally, the
// one package part to work in. The reader is strict about keys and types and
// tests nothing else; the office text edit applies the limits.

#include "common/json/json_errors.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::documents {

struct Replacement {
  std::string from{};
  std::string to{};
  std::uint64_t expected_occurrences = 0;
  std::optional<std::string> part{};  // e.g. "word/document.xml"; none matches in every text part

  bool operator==(const Replacement&) const = default;
};

// The `replacements` member of the tool arguments: an array of records, each
// an object by name or an array of exactly four values (`part` may be null).
tl::expected<std::vector<Replacement>, common::JsonError> deserialize_text_replacement(const nlohmann::json& value);

}  // namespace tarvo::documents
