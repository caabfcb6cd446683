/*
 * Works on the JSON of tool results: one function builds a user message from an inline data URL,
 * one makes a copy without image payloads, and one flags a download in place. The first two test
 * the same boolean flag, and stripping erases it, so the message must be built from the unstripped
 * output. Only the message builder draws on the caller's image budget.
 */
#include "documents/images/tool_output_images.hpp"

#include <string>

#include "documents/images/image_url_part.hpp"

namespace tarvo::documents {
namespace {

using nlohmann::json;

// A missing key, the string "true" or the number 1 counts as false, without throwing.
bool is_true(const json& object, std::string_view key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

json text_part(std::string_view text) { return {{"type", "input_text"}, {"text", text}}; }

}  // namespace

std::optional<json> inject_image_preview(const json& output, uint64_t& image_budget) {
  if (!output.is_object() || !is_true(output, "__inject_image_data_url")) return std::nullopt;
  const auto url = output.find("data_url");
  if (url == output.end() || !url->is_string()) return std::nullopt;
  json image = {{"type", "input_image"}, {"image_url", *url}, {"detail", "high"}};
  if (!reencode_image_url_part(image, image_budget)) {
    return json{{"role", "user"}, {"content", kImageNotAttachedNotice}};
  }
  const auto context = output.find("image_context");
  const bool own_caption = context != output.end() && context->is_string();
  const std::string caption = own_caption ? context->get<std::string>() : std::string(kFreshScreenshotCaption);
  return json{{"role", "user"}, {"content", json::array({text_part(caption), std::move(image)})}};
}

json strip_attached_image_payloads(const json& output) {
  json copy = output;
  if (!copy.is_object()) return copy;
  if (auto outputs = copy.find("outputs"); outputs != copy.end() && outputs->is_array()) {
    for (auto& item : *outputs) {
      const bool image = item.is_object() && item.contains("type") && item["type"] == "image";
      // The whole item is replaced, so its other fields go along with the picture.
      if (image) item = {{"type", "image"}, {"image_attached_to_next_input", true}};
    }
  }
  if (is_true(copy, "__inject_image_data_url")) {
    copy.erase("data_url");
    copy.erase("__inject_image_data_url");
    copy["image_attached_to_next_input"] = true;
  }
  return copy;
}

void inject_downloaded_image(json& output) {
  if (!output.is_object()) return;
  const auto bytes = output.find("bytes");
  if (bytes == output.end() || !bytes->is_number_integer()) return;
  // The stored kind is asked first because each getter converts silently: -1 read as unsigned
  // would become huge, and an unsigned value above the int64_t range could turn negative. 8388608
  // passes, 8388609 does not.
  const bool in_range = bytes->is_number_unsigned() ? bytes->get<uint64_t>() <= kMaxInjectedImageBytes
                                                    : bytes->get<int64_t>() >= 0 &&
                                                          bytes->get<int64_t>() <= kMaxInjectedImageBytes;
  if (!in_range) return;
  output["__inject_image"] = true;
  output["media_type"] = "image/png";
  output["review_required"] = kDownloadedImageReviewNote;
}

}  // namespace tarvo::documents
