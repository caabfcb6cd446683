#pragma once

// The pictures the user showed the model in a first request, carried into
// a request rebuilt after it: every "input_image" part of the user messages
// of that input that the rebuilt request does not already hold.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace tarvo::assistant {

// A lazy walk over the input items, items first, then their parts in order;
// both lists are borrowed and must outlive the walk.
class CarriedInputImages {
 public:
  CarriedInputImages(std::span<const nlohmann::json> input, std::span<const nlohmann::json> already_carried)
      : input_(input), carried_(already_carried) {}

  // A copy of the next image part, or none at the end.
  std::optional<nlohmann::json> next();

 private:
  std::span<const nlohmann::json> input_;
  std::span<const nlohmann::json> carried_;
  std::size_t item_ = 0;
  std::size_t part_ = 0;
};

inline CarriedInputImages carried_input_images(std::span<const nlohmann::json> input,
                                               std::span<const nlohmann::json> already_carried) {
  return CarriedInputImages(input, already_carried);
}

// The walk drained into a list.
std::vector<nlohmann::json> collect_carried_images(std::span<const nlohmann::json> input,
                                                   std::span<const nlohmann::json> already_carried);

}  // namespace tarvo::assistant
