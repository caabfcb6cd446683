/*
 * Builds the model input part for a stored attachment. The verified bytes are read first, a PNG
 * then passes through png_within_box, and the outcome is encoded as a data URL whose MIME type
 * decides the shape of the part. The first failure ends the work with its text.
 */
#include "assistant/attachments/attachment_input.hpp"

#include "assistant/attachments/attachment_store.hpp"
#include "common/text/base64.hpp"
#include "documents/images/decode/png_header.hpp"
#include "documents/images/image_box_fit.hpp"
#include "documents/images/image_decode.hpp"
#include "documents/images/image_encode.hpp"
#include "documents/images/image_orientation.hpp"
#include "documents/images/image_scale.hpp"

#include <utility>

namespace tarvo::assistant {
namespace {

constexpr std::string_view kPngMime = "image/png";

// Only a PNG that outgrows its box is decoded; an animated one is kept
// whole, since reducing it would keep only its first frame.
tl::expected<std::string, std::string> png_within_box(std::string bytes) {
  // Reading the header alone spares a PNG that already fits the cost of a full decode.
  auto header = documents::read_png_header(bytes);
  if (!header) return tl::unexpected(std::move(header).error());
  // A square counts as landscape: 1500 x 1500 gets the 2048 x 1280 box and is reduced, since its
  // height exceeds 1280.
  const bool landscape = header->width >= header->height;
  const uint32_t box_width = landscape ? kPngBoxLong : kPngBoxShort;
  const uint32_t box_height = landscape ? kPngBoxShort : kPngBoxLong;
  if ((header->width <= box_width && header->height <= box_height) || header->animated) return bytes;

  // Must be read before the bytes are cleared. The box is chosen for the stored sides and the turn
  // comes after scaling; a quarter turn swaps the sides, which then fit the opposite box.
  const documents::ImageOrientation orientation = documents::image_orientation(bytes);
  auto image = documents::decode_rgba_image(bytes);
  if (!image) return tl::unexpected(std::move(image).error());
  bytes.clear();
  const documents::ImageSize size = documents::fit_into_box(image->width, image->height, box_width, box_height);
  documents::RgbaImage reduced = documents::apply_orientation(documents::scale_rgba_image(*image, size.width, size.height), orientation);
  return documents::encode_png(reduced);
}

}  // namespace

tl::expected<nlohmann::json, std::string> attachment_input_part(const Attachment& attachment) {
  auto bytes = read_verified_attachment(attachment);
  if (!bytes) return tl::unexpected(std::move(bytes).error());
  if (attachment.mime == kPngMime) {
    auto fitted = png_within_box(std::move(*bytes));
    if (!fitted) return tl::unexpected(std::move(fitted).error());
    bytes = std::move(fitted);
  }
  // A reduced picture is encoded as PNG again, so the attachment's MIME type still describes the
  // bytes.
  std::string url = "data:" + attachment.mime + ";base64," + common::base64_encode(*bytes);
  nlohmann::json part = nlohmann::json::object();
  if (attachment.mime.starts_with("image/")) {
    part["detail"] = "auto";
    part["image_url"] = std::move(url);
    part["type"] = "input_image";
  } else {
    part["file_data"] = std::move(url);
    part["filename"] = attachment.name;
    part["type"] = "input_file";
  }
  return part;
}

}  // namespace tarvo::assistant
