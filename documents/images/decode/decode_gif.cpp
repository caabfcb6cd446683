// GIF through giflib, first frame only. The frame is drawn on the logical
// screen (grown to hold the frame if the screen is smaller); screen pixels
// outside the frame and the frame's transparent colour are transparent black.
// A screen of more than 4 megapixels that the frame covers less than a
// quarter of is left out: the picture is the frame alone.

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <memory>
#include <optional>
#include <vector>

#include "documents/images/decode/decode_formats.hpp"
#include "documents/images/decode/decode_work.hpp"
#include "documents/images/picture_memory.hpp"

namespace tarvo::documents::image_formats {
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

// Screens up to this many pixels are kept whole around their first frame,
// larger ones while the frame covers at least a quarter of them.
constexpr uint64_t kGifScreenKeptPixels = uint64_t{2048} * 2048;
constexpr uint64_t kGifScreenPerFramePixels = 4;

// The most pixels the LZW data of the frame that starts at the input's
// position can give: n codes of at least `code size + 1` bits each.
uint64_t most_lzw_pixels(const GifInput& input) {
  if (input.offset == 0 || input.offset > input.bytes.size()) return 0;
  const uint64_t code_bits = std::max<uint64_t>(static_cast<uint8_t>(input.bytes[input.offset - 1]) + 1, 2);
  uint64_t data = 0;
  for (std::size_t at = input.offset; at < input.bytes.size();) {
    const auto length = static_cast<uint8_t>(input.bytes[at]);
    if (length == 0) break;
    data += std::min<uint64_t>(length, input.bytes.size() - at - 1);
    at += std::size_t{length} + 1;
  }
  return most_lzw_output(data * 8 / code_bits);
}

Decoded read_first_frame(GifFileType* gif, const GifInput& input) {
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
  const uint64_t screen_width = std::max<uint64_t>(gif->SWidth > 0 ? gif->SWidth : 0, uint64_t{frame_width} + frame.Left);
  const uint64_t screen_height =
      std::max<uint64_t>(gif->SHeight > 0 ? gif->SHeight : 0, uint64_t{frame_height} + frame.Top);
  // A screen far larger than its first frame would be transparent rows the
  // file never carries: beyond a few megapixels it is left out.
  const uint64_t frame_pixels = uint64_t{frame_width} * frame_height;
  const bool whole_screen = screen_width * screen_height <= kGifScreenKeptPixels ||
                            screen_width * screen_height <= kGifScreenPerFramePixels * frame_pixels;
  const uint64_t width = whole_screen ? screen_width : frame_width;
  const uint64_t height = whole_screen ? screen_height : frame_height;
  const uint64_t left = whole_screen ? static_cast<uint64_t>(frame.Left) : 0;
  const uint64_t top = whole_screen ? static_cast<uint64_t>(frame.Top) : 0;
  // Beside the picture: one frame row, the order of the rows, and giflib's
  // decoding tables.
  constexpr uint64_t kGifLibBytes = 64 << 10;
  const uint64_t working = uint64_t{frame_width} + uint64_t{frame_height} * sizeof(uint32_t) + kGifLibBytes;
  if (auto limit = decode_budget_failure(width, height, working)) return tl::unexpected(std::move(*limit));
  if (most_lzw_pixels(input) < frame_pixels) {
    return tl::unexpected(
        fmt::format("GIF image data is too short for a frame of {}x{} pixels", frame_width, frame_height));
  }
  const ColorMapObject* colours = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
  if (colours == nullptr) return tl::unexpected(std::string("GIF image has no colour table"));

  DecoderMemory memory;
  if (auto held = memory.hold(working); !held) return tl::unexpected(std::move(held).error());
  RgbaImage decoded;
  PictureRows rows(decoded, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  std::vector<GifPixelType> line(frame_width);
  const auto draw = [&](uint8_t* out) {
    out += left * kRgbaBytes;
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
  };
  // Rows are made as the frame's lines come; an interlaced frame, whose
  // first pass reaches down the whole picture, once its first line has come.
  std::optional<uint8_t*> all;
  for (uint32_t row : row_order(frame_height, frame.Interlace)) {
    if (DGifGetLine(gif, line.data(), frame.Width) == GIF_ERROR) return tl::unexpected(gif_failure(gif->Error));
    if (frame.Interlace && !all) {
      auto whole = rows.whole();
      if (!whole) return tl::unexpected(std::move(whole).error());
      all = *whole;
    }
    // Lines drawn into the whole picture count their work as rows do.
    if (auto spent = all ? charge_decode_work(frame_width) : std::nullopt) return tl::unexpected(std::move(*spent));
    auto out = all ? tl::expected<uint8_t*, std::string>(*all + (row + top) * width * kRgbaBytes)
                   : rows.row(static_cast<uint32_t>(row + top));
    if (!out) return tl::unexpected(std::move(out).error());
    draw(*out);
  }
  if (auto finished = rows.finish(); !finished) return tl::unexpected(std::move(finished).error());
  return decoded;
}

}  // namespace

Decoded decode_gif(std::string_view bytes) {
  GifInput input{bytes};
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&input, read_gif_input, &error));
  if (gif == nullptr) return tl::unexpected(gif_failure(error));
  return read_first_frame(gif.get(), input);
}

}  // namespace tarvo::documents::image_formats
