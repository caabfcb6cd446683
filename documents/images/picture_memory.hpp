#pragma once

// The memory decoded pictures hold, shared by every decode of the program:
// the calls of one round of tools that look at pictures side by side (nine
// view_image calls at once) draw on it together, so a round costs at most
// this much however many pictures it asks for. A picture's pixels are
// charged as its rows arrive, never for what its header merely claims, and
// given back when the last copy of the picture is dropped.

#include <cstddef>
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

// What one picture has charged, given back with its last copy.
struct PictureCharge;

// `bytes` of a decoded picture held in a shape of its own (a PNG's own
// samples), charged until the last copy of the handle goes;
// kPictureMemorySpent when the budget cannot take them.
tl::expected<std::shared_ptr<const void>, std::string> hold_picture_bytes(uint64_t bytes);

// What a decode holds beside its picture: the decoding library's own
// buffers (a strip, a working picture, rows, its inflate state), charged
// to the same budget before the library allocates them and given back when
// the decode ends. Libraries that take an allocator get `allocate` and
// `release`, so each of their blocks is charged as it is asked for; for the
// others the decoder holds what the library will allocate before calling it.
class DecoderMemory {
 public:
  DecoderMemory() = default;
  DecoderMemory(const DecoderMemory&) = delete;
  DecoderMemory& operator=(const DecoderMemory&) = delete;
  ~DecoderMemory();

  // `bytes` more held until the decode ends; kPictureMemorySpent, and
  // nothing held, when the budget cannot take them.
  tl::expected<void, std::string> hold(uint64_t bytes);

  // malloc, realloc and free whose blocks are charged: nullptr (as for a
  // failed malloc) when the budget cannot take a block.
  void* allocate(std::size_t size);
  void* reallocate(void* block, std::size_t size);
  void release(void* block);

  // Whether a charge was refused, so a library's own "out of memory" can be
  // said as the budget's text.
  bool refused() const { return refused_; }
  uint64_t held() const { return held_; }

 private:
  bool take_more(uint64_t bytes);
  void give_back(uint64_t bytes);

  uint64_t held_ = 0;
  bool refused_ = false;
};

// The rows of one picture being decoded: each row is made and charged when
// the decoder comes to it, so a file that claims a huge picture and holds a
// few bytes costs a few rows.
class PictureRows {
 public:
  // `image` takes the size, which sizes the decode's work; its pixels start
  // empty.
  PictureRows(RgbaImage& image, uint32_t width, uint32_t height);
  // For decoders whose library leaves by longjmp, which runs no
  // destructor: made before the jump point, sized once the header is read.
  explicit PictureRows(RgbaImage& image);
  void start(uint32_t width, uint32_t height);

  // The first byte of row `y`, the picture grown (with rows of zero bytes)
  // to hold every row up to it; kPictureMemorySpent when the budget cannot
  // take them. Each call counts a row's work of the decode (decode_work.hpp)
  // and gives its text once the decode's time is spent or stopped.
  tl::expected<uint8_t*, std::string> row(uint32_t y);
  // Every row at once, for decoders that fill the picture in one call.
  tl::expected<uint8_t*, std::string> whole();
  // The rows not reached (a picture whose last rows the format leaves out)
  // are made too.
  tl::expected<void, std::string> finish();

 private:
  RgbaImage& image_;
  std::size_t stride_ = 0;
  uint32_t height_ = 0;
  std::shared_ptr<PictureCharge> charge_;
};

}  // namespace tarvo::documents
