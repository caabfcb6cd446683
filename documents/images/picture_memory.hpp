#pragma once

// The memory decoded pictures hold, shared by every decode of the program:
// the calls of one round of tools that look at pictures side by side (nine
// view_image calls at once) draw on it together, so a round costs at most
// this much however many pictures it asks for. A picture's pixels are
// charged as its rows arrive, never for what its header merely claims, and
// given back when the last copy of the picture is dropped.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "documents/images/image_decode.hpp"

namespace tarvo::documents {

// 512 MiB: the pixel budget of one picture, shared by all held at once.
inline constexpr uint64_t kPictureMemoryBudget = kMaxDecodedPixels * 4;

inline constexpr std::string_view kPictureMemorySpent =
    "the pictures decoded at the same time need more than the 512 MiB they share; view this one in a later round";

// Bytes of the budget charged now, for tests and logs.
uint64_t picture_memory_in_use();

// The rows of one picture being decoded: each row is made and charged when
// the decoder comes to it, so a file that claims a huge picture and holds a
// few bytes costs a few rows.
class PictureRows {
 public:
  // `image` takes the size; its pixels start empty.
  PictureRows(RgbaImage& image, uint32_t width, uint32_t height);
  // For decoders whose library leaves by longjmp, which runs no
  // destructor: made before the jump point, sized once the header is read.
  explicit PictureRows(RgbaImage& image);
  void start(uint32_t width, uint32_t height);

  // The first byte of row `y`, the picture grown (with rows of zero bytes)
  // to hold every row up to it; kPictureMemorySpent when the budget cannot
  // take them.
  tl::expected<uint8_t*, std::string> row(uint32_t y);
  // Every row at once, for decoders that fill the picture in one call.
  tl::expected<uint8_t*, std::string> whole();
  // The rows not reached (a picture whose last rows the format leaves out)
  // are made too.
  tl::expected<void, std::string> finish();

 private:
  // What one picture has charged, given back with its last copy.
  struct Charge {
    uint64_t bytes = 0;
    ~Charge();
  };

  RgbaImage& image_;
  std::size_t stride_ = 0;
  uint32_t height_ = 0;
  std::shared_ptr<Charge> charge_;
};

}  // namespace tarvo::documents
