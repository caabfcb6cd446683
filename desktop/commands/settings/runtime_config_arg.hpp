#pragma once

// The `cfg` argument of `apply_runtime_config`: the six runtime settings the
// front end may name. Every field is optional; null and an absent member
// both mean "not given".

#include "common/json/json_errors.hpp"
#include "common/json/json_reader.hpp"

#include <nlohmann/json_fwd.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tarvo::desktop {

struct RuntimeConfig {
  std::optional<std::string> llm_model{};
  std::optional<std::string> reasoning_effort{};
  std::optional<std::string> image_model{};
  std::optional<std::string> embedding_model{};
  std::optional<std::uint32_t> embedding_dim{};
  std::optional<std::string> extra_extensions{};

  bool operator==(const RuntimeConfig&) const = default;
};

// An object by member name (an unknown member is refused) or an array of the
// six fields in the order above; strings are taken exactly as sent.
// It is read as text, meeting the members in the order written.
tl::expected<RuntimeConfig, common::JsonError> read_runtime_config_text(common::JsonReader& reader);

}  // namespace tarvo::desktop
