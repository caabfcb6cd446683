#pragma once

// Small rules that other parts apply to records and JSON values: the
// variable bindings of a visual answer's calculator, the test that steers new
// presentation files away from `apply_patch`, the image totals of an office
// package inventory, and the one field a single-value worksheet cell takes.

#include "common/json/json_errors.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace tarvo::assistant {

// `id` -> `value` of a calculator node's `parameters`, the last parameter of
// an id winning. The compiler validates the UI spec before it asks,
// so every element is an object with a string `id` and a numeric `value`;
// an element that is not is passed over rather than trusted.
std::map<std::string, double> calculator_bindings(const nlohmann::json& parameters);

// Whether an `apply_patch` `changes` array adds a PPTX file: an object with
// `op` exactly "add" and a string `path` ending in ".pptx" in any ASCII
// letter case.
bool patch_adds_presentation(const nlohmann::json& changes);

struct ImageTotals {
  std::uint64_t image_instances = 0;
  std::uint64_t embedded_image_instances = 0;
};

// The sums of the slide objects' `images` and `embedded_images`; only an
// integer of zero or more adds to a sum.
ImageTotals image_totals(const nlohmann::json& slides);

// The members of a text or boolean cell, whose only field is `value`.
tl::expected<void, common::JsonError> check_single_value_cell_field(std::string_view key);

}  // namespace tarvo::assistant
