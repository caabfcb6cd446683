/*
 * Swaps the Base64 picture in a JSON image part for a preview that fits the remaining budget,
 * writing to the part and the budget only once every step has succeeded.
 */
#include "documents/images/image_url_part.hpp"

#include <string>
#include <string_view>

#include "common/text/base64.hpp"
#include "documents/images/model_image_preview.hpp"

namespace tarvo::documents {
namespace {

constexpr std::string_view kBase64Marker = ";base64,";

}  // namespace

bool reencode_image_url_part(nlohmann::json& part, uint64_t& image_budget) {
  if (!part.is_object()) return false;
  const auto url = part.find("image_url");
  if (url == part.end() || !url->is_string()) return false;
  // A view into the JSON string itself, so it is valid only until `*url` is overwritten below.
  const std::string_view text = url->get_ref<const std::string&>();
  const auto marker = text.find(kBase64Marker);
  if (marker == std::string_view::npos) return false;
  const auto bytes = common::base64_decode(text.substr(marker + kBase64Marker.size()));
  if (!bytes) return false;
  const std::string_view source(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  auto preview = encode_model_image_preview(source, image_budget, false);
  if (!preview) return false;
  *url = std::move(preview->data_url);
  // Cannot wrap, because a returned preview never has more bytes than the budget passed in.
  image_budget -= preview->byte_count;
  return true;
}

}  // namespace tarvo::documents
