// Normalising outside imagery to PNG; see source_image.hpp.

#include "documents/image_assets/source_image.hpp"

#include "documents/image_assets/png_samples.hpp"
#include "documents/images/decode/image_header.hpp"
#include "documents/images/decode/png_header.hpp"
#include "documents/images/image_decode.hpp"

#include <fmt/format.h>

#include <optional>

namespace tarvo::documents {
namespace {

// kOther is a picture format that is recognised but not taken, kUnknown is anything else;
// decode_source_image gives each its own message.
enum class SourceFormat { kPng, kJpeg, kWebp, kOther, kUnknown };

bool starts(std::string_view data, std::string_view prefix) { return data.starts_with(prefix); }

// The leading bytes of each format the decoders know, in the order tried;
// the first match decides.
SourceFormat recognise(std::string_view data) {
  using namespace std::string_view_literals;
  // The sv suffix sets the length from the literal, which matters for the signatures below that
  // contain zero bytes: a plain C string would end at the first one.
  if (starts(data, "\x89PNG\r\n\x1A\n"sv)) return SourceFormat::kPng;
  if (starts(data, "\xFF\xD8\xFF"sv)) return SourceFormat::kJpeg;
  if (starts(data, "GIF89a") || starts(data, "GIF87a")) return SourceFormat::kOther;
  // RIFF is a general container, so the tag at offset 8 decides. A RIFF file of another kind
  // matches nothing below and ends as unknown.
  if (data.size() >= 12 && starts(data, "RIFF") && data.substr(8, 4) == "WEBP") return SourceFormat::kWebp;
  if (starts(data, "MM\x00\x2A"sv) || starts(data, "II\x2A\x00"sv)) return SourceFormat::kOther;
  if (starts(data, "DDS ") || starts(data, "BM") || starts(data, "\x00\x00\x01\x00"sv) ||
      starts(data, "#?RADIANCE")) {
    return SourceFormat::kOther;
  }
  if (data.size() >= 12 && starts(data, "\x00\x00"sv) && data.substr(4, 8) == "ftypavif") return SourceFormat::kOther;
  if (starts(data, "\x76\x2F\x31\x01"sv) || starts(data, "qoif")) return SourceFormat::kOther;
  if (data.size() >= 2 && data[0] == 'P' && data[1] >= '1' && data[1] <= '7') return SourceFormat::kOther;
  if (starts(data, "farbfeld")) return SourceFormat::kOther;
  return SourceFormat::kUnknown;
}

// Output channels of a PNG once expanded, counting a possible transparency
// chunk as an alpha channel.
std::uint64_t png_sample_bytes(std::string_view data) {
  // Depth and colour type are bytes 24 and 25 of the file, inside the first chunk after the 8-byte
  // signature. A shorter input gets a plain value of 4, so the reads below stay in bounds.
  if (data.size() < 26) return 4;
  const auto depth = static_cast<unsigned char>(data[24]);
  const auto colour_type = static_cast<unsigned char>(data[25]);
  // Grey counts as 2 channels and everything else, palettes included, as 4, which is the most the
  // expansion can give. A 16-bit RGB picture therefore counts 4 x 2 = 8 bytes per pixel.
  const std::uint64_t channels = colour_type == 0 || colour_type == 4 ? 2 : 4;
  return channels * (depth == 16 ? 2 : 1);
}

// The sides are tested first, which also keeps the product far below the 64-bit range. At 4 bytes
// per pixel, 8192 x 4096 comes to exactly 134,217,728 and passes, while 16,384 x 16,384 passes the
// side test and fails this one.
std::optional<std::string> size_failure(std::uint64_t width, std::uint64_t height, std::uint64_t pixel_bytes) {
  if (width > kMaxSourceImageSide || height > kMaxSourceImageSide) {
    return fmt::format("image is {} x {} pixels, above the {} x {} limit", width, height, kMaxSourceImageSide,
                       kMaxSourceImageSide);
  }
  if (width * height * pixel_bytes > kMaxSourceImageBytes) {
    return fmt::format("decoding {} x {} pixels needs more than {} bytes", width, height, kMaxSourceImageBytes);
  }
  return std::nullopt;
}

// Expects PNG, JPEG or WebP, since whatever is not PNG or JPEG is read as WebP;
// decode_source_image turns the other formats away beforehand. PNG has its own path because the
// RGBA decoder would not keep 16-bit or grey samples.
tl::expected<SampleImage, std::string> decode_samples(std::string_view data, SourceFormat format) {
  if (format == SourceFormat::kPng) {
    auto header = read_png_header(data);
    if (!header) return tl::unexpected(header.error());
    if (auto too_large = size_failure(header->width, header->height, png_sample_bytes(data))) {
      return tl::unexpected(*too_large);
    }
    return decode_png_samples(data);
  }
  const ImageFormat tree_format = format == SourceFormat::kJpeg ? ImageFormat::kJpeg : ImageFormat::kWebp;
  auto header = read_image_header(data, tree_format);
  if (!header) return tl::unexpected(header.error());
  const std::uint8_t channels = header->has_alpha ? 4 : 3;
  if (auto too_large = size_failure(header->width, header->height, channels)) return tl::unexpected(*too_large);
  auto rgba = decode_rgba_image(data);
  if (!rgba) return tl::unexpected(rgba.error());
  SampleImage image{.width = rgba->width,
                    .height = rgba->height,
                    .channels = channels,
                    .bit_depth = 8,
                    .samples = {},
                    .held_memory = rgba->held_memory};
  if (channels == 4) {
    // With alpha the decoder's RGBA layout is already the wanted one, so the buffer is moved, not
    // copied.
    image.samples = std::move(rgba->pixels);
    return image;
  }
  image.samples.reserve(std::size_t{rgba->width} * rgba->height * 3);
  // Copies the first three bytes of each four and drops the alpha byte: RGBA 1 2 3 255 becomes 1 2
  // 3.
  for (std::size_t i = 0; i + 3 < rgba->pixels.size(); i += 4) {
    image.samples.insert(image.samples.end(), rgba->pixels.begin() + i, rgba->pixels.begin() + i + 3);
  }
  return image;
}

}  // namespace

// The steps run from cheap to costly: signature, header size, pixels, then encoding. Decoder
// failures get the invalid-image prefix, while an encoder failure is passed on as it is.
tl::expected<DecodedSourceImage, std::string> decode_source_image(std::string_view data) {
  const SourceFormat format = recognise(data);
  if (format == SourceFormat::kUnknown) return tl::unexpected(std::string(kNotSupportedImage));
  if (format == SourceFormat::kOther) return tl::unexpected(std::string(kUsePngJpegWebp));
  auto image = decode_samples(data, format);
  if (!image) return tl::unexpected(std::string(kInvalidImagePrefix) + image.error());
  if (image->width == 0 || image->height == 0) return tl::unexpected(std::string(kEmptyImageDimensions));
  auto png = encode_png_samples(*image);
  if (!png) return tl::unexpected(png.error());
  return DecodedSourceImage{.png = std::move(*png), .width = image->width, .height = image->height};
}

}  // namespace tarvo::documents
