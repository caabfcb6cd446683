#pragma once

// What the model reads of an observation: stable element numbers across
// observations of the same window, the observation text (a full listing or
// the lines that changed), the projection of elements an identifier-bound
// action may target, and the short element list.

#include "cua/service/observation/semantic_element.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

namespace tarvo::cua::service {

inline constexpr std::size_t kMaxRegistryKeys = 4096;
inline constexpr std::uint32_t kLastElementIndex = 4294967294u;

struct ElementIdRegistry {
  std::unordered_map<std::string, std::uint32_t> keys;
  std::map<std::uint32_t, std::string> previous_lines;
  std::uint32_t next_index = 1;
};

// Numbers every element; "AT-SPI IDs exhausted" when no number is left.
tl::expected<void, std::string> assign_element_id(ElementIdRegistry& registry, SemanticObservation& observation);

// The size of the model's image and of the captured window, and the window's
// top-left corner, that element bounds are mapped through.
struct ImageFrame {
  float image_width = 0;
  float image_height = 0;
  float capture_width = 0;
  float capture_height = 0;
  float capture_left = 0;
  float capture_top = 0;
};

std::string element_line(const SemanticElement& element, const ImageFrame& frame);

// Numbers the observation, then writes its text and keeps its lines for the
// next change listing.
tl::expected<std::string, std::string> ui_tree_diff_text(ElementIdRegistry& registry, SemanticObservation& observation,
                                                         const ImageFrame& frame, bool disable_diff);

nlohmann::json build_indexed_target_projection(const SemanticObservation& observation);

// Nothing for a password field or an element that was not numbered.
std::optional<nlohmann::json> element_list_entry(const SemanticElement& element);

}  // namespace tarvo::cua::service
