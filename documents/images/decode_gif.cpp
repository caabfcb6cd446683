// GIF through giflib, first frame only. The frame is drawn on the logical
// screen (grown to hold the frame if the screen is smaller); screen pixels
// outside the frame and the frame's transparent colour are transparent black.

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <memory>
#include <vector>

#include "documents/images/decode_formats.hpp"

namespace tarvo::assistant::image_formats {
namespace {

struct GifInput {
  std::string_view bytes;
  std::size_t offset = 0;
};

// giflib reads through this; a short count is its signal of truncated data.
int read_gif_input(GifFileType* gif, GifByteType* out, int length) {
  auto* input = static_cast<GifInput*>(gif->UserData);
  const std::size_t wanted = length > 0 ? static_cast<std::size_t>(length) : 0;
  const std::size_t count = std::min(wanted, input->bytes.size() - input->offset);
  std::memcpy(out, input->bytes.data() + input->offset, count);
  input->offset += count;
  return static_cast<int>(count);
}

std::string gif_failure(int code) {
  const char* text = GifErrorString(code);
  return fmt::format("GIF image could not be decoded: {}", text != nullptr ? text : "unknown error");
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
  }
};

// Reads extension blocks up to the first image, keeping the transparent
// colour index of the last graphic control block (-1 when none).
tl::expected<int, std::string> skip_extension(GifFileType* gif, int transparent) {
  int code = 0;
  GifByteType* block = nullptr;
  if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return tl::unexpected(gif_failure(gif->Error));
  if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
    GraphicsControlBlock control{};
    if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) transparent = control.TransparentColor;
  }
  while (block != nullptr) {
    if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return tl::unexpected(gif_failure(gif->Error));
  }
  return transparent;
}

// The rows of an interlaced frame arrive in four passes.
std::vector<uint32_t> row_order(uint32_t height, bool interlaced) {
  std::vector<uint32_t> order;
  order.reserve(height);
  if (!interlaced) {
    for (uint32_t row = 0; row < height; ++row) order.push_back(row);
    return order;
  }
  constexpr uint32_t kStart[] = {0, 4, 2, 1};
  constexpr uint32_t kStep[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (uint32_t row = kStart[pass]; row < height; row += kStep[pass]) order.push_back(row);
  }
  return order;
}

Decoded read_first_frame(GifFileType* gif) {
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType record{};
    if (DGifGetRecordType(gif, &record) == GIF_ERROR) return tl::unexpected(gif_failure(gif->Error));
    if (record == TERMINATE_RECORD_TYPE) return tl::unexpected(std::string("GIF image holds no picture"));
    if (record == EXTENSION_RECORD_TYPE) {
      auto next = skip_extension(gif, transparent);
      if (!next) return tl::unexpected(std::move(next.error()));
      transparent = *next;
      continue;
    }
    if (record == IMAGE_DESC_RECORD_TYPE) break;
  }
  if (DGifGetImageDesc(gif) == GIF_ERROR) return tl::unexpected(gif_failure(gif->Error));
  const GifImageDesc& frame = gif->Image;
  if (frame.Left < 0 || frame.Top < 0 || frame.Width <= 0 || frame.Height <= 0) {
    return tl::unexpected(fmt::format("GIF frame has no pixels ({}x{})", frame.Width, frame.Height));
  }
  const auto frame_width = static_cast<uint32_t>(frame.Width);
  const auto frame_height = static_cast<uint32_t>(frame.Height);
  const uint64_t width = std::max<uint64_t>(gif->SWidth > 0 ? gif->SWidth : 0, uint64_t{frame_width} + frame.Left);
  const uint64_t height = std::max<uint64_t>(gif->SHeight > 0 ? gif->SHeight : 0, uint64_t{frame_height} + frame.Top);
  // Beside the picture: one frame row, the order of the rows, and giflib's
  // decoding tables.
  constexpr uint64_t kGifLibBytes = 64 << 10;
  const uint64_t working = uint64_t{frame_width} + uint64_t{frame_height} * sizeof(uint32_t) + kGifLibBytes;
  if (auto limit = decode_budget_failure(width, height, working)) return tl::unexpected(std::move(*limit));
  const ColorMapObject* colours = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
  if (colours == nullptr) return tl::unexpected(std::string("GIF image has no colour table"));

  RgbaImage decoded;
  decoded.width = static_cast<uint32_t>(width);
  decoded.height = static_cast<uint32_t>(height);
  decoded.pixels.assign(width * height * kRgbaBytes, 0);
  std::vector<GifPixelType> line(frame_width);
  for (uint32_t row : row_order(frame_height, frame.Interlace)) {
    if (DGifGetLine(gif, line.data(), frame.Width) == GIF_ERROR) return tl::unexpected(gif_failure(gif->Error));
    uint8_t* out = decoded.pixels.data() + ((uint64_t{row} + frame.Top) * width + frame.Left) * kRgbaBytes;
    for (GifPixelType index : line) {
      // An index past the table's end (a damaged file) shows as black.
      if (index != transparent) {
        const bool known = index < colours->ColorCount;
        out[0] = known ? colours->Colors[index].Red : 0;
        out[1] = known ? colours->Colors[index].Green : 0;
        out[2] = known ? colours->Colors[index].Blue : 0;
        out[3] = 255;
      }
      out += kRgbaBytes;
    }
  }
  return decoded;
}

}  // namespace

Decoded decode_gif(std::string_view bytes) {
  GifInput input{bytes};
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&input, read_gif_input, &error));
  if (gif == nullptr) return tl::unexpected(gif_failure(error));
  return read_first_frame(gif.get());
}

}  // namespace tarvo::assistant::image_formats
