// Image files on disk made into bounded PNG previews for the windows and the
// image tool; see image_file_preview.hpp.

#include "documents/images/image_file_preview.hpp"

#include "documents/images/image_encode.hpp"
#include "documents/images/image_scale.hpp"
#include "documents/images/model_image_preview.hpp"
#include "documents/images/shown_picture.hpp"
#include "common/text/base64.hpp"
#include "common/os_error.hpp"
#include "common/files/regular_file.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

namespace tarvo::documents {
namespace {

constexpr std::string_view kOutputFormatPng = "png";
constexpr std::string_view kAutoValue = "auto";

}  // namespace

static_assert(kImagePreviewBox == kShownPictureSide, "the windows' preview is made from the shown picture");

ImageSize image_preview_size(std::uint32_t width, std::uint32_t height) {
  return fit_into_box(width, height, kImagePreviewBox, kImagePreviewBox);
}

tl::expected<std::string, std::string> read_image_file(const std::filesystem::path& path) {
  // Links are resolved first and the file found there is then opened without
  // following one, so what is read is the file that was resolved; the open
  // itself never waits on a FIFO and refuses anything but a regular file.
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::canonical(path, error);
  if (error) return tl::unexpected(common::os_error_text(error.value()));
  auto file = common::OpenRegularFile::open_no_follow(resolved);
  if (!file) return tl::unexpected(std::move(file.error().message));
  // One byte past the limit tells a file over it from one of exactly that
  // size. The size the file reported only sizes the first read: a file that
  // grew since is read on up to the limit, what comes in decides.
  constexpr std::size_t kAllowance = kMaxImageFileBytes + 1;
  std::string bytes;
  std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(file->size(), kMaxImageFileBytes)) + 1;
  while (bytes.size() < kAllowance) {
    auto piece = file->read_up_to(wanted);
    if (!piece) return tl::unexpected(std::move(piece.error().message));
    bytes += *piece;
    if (piece->size() < wanted) break;  // the end of the file
    wanted = kAllowance - bytes.size();
  }
  if (bytes.size() > kMaxImageFileBytes) return tl::unexpected(std::string(kImageTooLarge));
  return bytes;
}

namespace {

// A picture already at its preview size as a PNG data URL.
tl::expected<std::string, std::string> preview_data_url(const RgbaImage& sized) {
  auto png = encode_png(sized);
  if (!png) return tl::unexpected(std::move(png.error()));
  std::string url(kPngDataUrlPrefix);
  url += common::base64_encode(*png);
  return url;
}

}  // namespace

tl::expected<std::string, std::string> encode_image_preview(const RgbaImage& image) {
  // A picture without pixels has no aspect ratio; the encoder says why it
  // cannot be written.
  if (image.width == 0 || image.height == 0) return encode_png(image);
  const ImageSize size = image_preview_size(image.width, image.height);
  return preview_data_url(scale_rgba_image(image, size.width, size.height));
}

bool shown_image_format(ImageFormat format) {
  return format == ImageFormat::kPng || format == ImageFormat::kJpeg || format == ImageFormat::kGif ||
         format == ImageFormat::kWebp;
}

tl::expected<std::string, std::string> image_file_preview(const std::filesystem::path& path) {
  auto bytes = read_image_file(path);
  if (!bytes) return tl::unexpected(std::move(bytes.error()));
  const auto format = detect_image_format(*bytes);
  if (format && !shown_image_format(*format)) return tl::unexpected(std::string(kImageNotShown));
  auto image = shown_picture_at(*bytes, [](std::uint32_t width, std::uint32_t height) {
    const ImageSize size = image_preview_size(width, height);
    return std::pair{size.width, size.height};
  });
  if (!image) return tl::unexpected(std::move(image.error()));
  if (image->width == 0 || image->height == 0) return encode_image_preview(*image);
  return preview_data_url(*image);
}

std::string_view default_output_format_png() { return kOutputFormatPng; }

std::string_view default_auto_value() { return kAutoValue; }

}  // namespace tarvo::documents
