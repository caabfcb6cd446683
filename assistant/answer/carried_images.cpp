/*
 * Walks the content parts of user messages and hands out one image part at a time, skipping those
 * already carried. The position is kept between calls, so each call resumes right after the part
 * returned last.
 */
#include "assistant/answer/carried_images.hpp"

#include "common/json/json_member.hpp"

#include <algorithm>

namespace tarvo::assistant {
namespace {

// The content array of a user message that has one with parts; else null.
const nlohmann::json* user_parts(const nlohmann::json& item) {
  const std::string* role = common::json_string_member(item, "role");
  if (role == nullptr || *role != "user") return nullptr;
  const nlohmann::json* content = common::json_member(item, "content");
  return content != nullptr && content->is_array() && !content->empty() ? content : nullptr;
}

bool is_image_part(const nlohmann::json& part) {
  const std::string* type = common::json_string_member(part, "type");
  return type != nullptr && *type == "input_image";
}

}  // namespace

std::optional<nlohmann::json> CarriedInputImages::next() {
  for (; item_ < input_.size(); ++item_, part_ = 0) {
    const nlohmann::json* parts = user_parts(input_[item_]);
    if (parts == nullptr) continue;
    while (part_ < parts->size()) {
      // The index moves on before the tests, so neither a skipped nor a returned part is visited
      // again.
      const nlohmann::json& part = (*parts)[part_++];
      if (!is_image_part(part)) continue;
      // Parts are compared as whole JSON values, so the same picture with one differing member
      // counts as new. Returned parts are not added to carried_, so an image that occurs twice in
      // the input is returned twice.
      if (std::find(carried_.begin(), carried_.end(), part) != carried_.end()) continue;
      return part;
    }
  }
  return std::nullopt;
}

std::vector<nlohmann::json> collect_carried_images(std::span<const nlohmann::json> input,
                                                   std::span<const nlohmann::json> already_carried) {
  std::vector<nlohmann::json> images;
  CarriedInputImages walk(input, already_carried);
  while (auto image = walk.next()) images.push_back(std::move(*image));
  return images;
}

}  // namespace tarvo::assistant
