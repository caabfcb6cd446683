// The budget decoded pictures share and the rows charged to it; see
// picture_memory.hpp.

#include "documents/images/picture_memory.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "documents/images/decode/decode_work.hpp"

namespace tarvo::documents {
namespace {

std::atomic<uint64_t> g_in_use{0};

bool take(uint64_t bytes) {
  uint64_t held = g_in_use.load();
  do {
    if (bytes > kPictureMemoryBudget - std::min(held, kPictureMemoryBudget)) return false;
  } while (!g_in_use.compare_exchange_weak(held, held + bytes));
  return true;
}

}  // namespace

uint64_t picture_memory_in_use() { return g_in_use.load(); }

namespace {

// Each charged block starts with its size, so that free, which is not told
// the size, gives back what was charged; 16 bytes keep the block aligned
// for any type.
constexpr std::size_t kBlockHeader = 16;

}  // namespace

DecoderMemory::~DecoderMemory() { g_in_use.fetch_sub(held_); }

bool DecoderMemory::take_more(uint64_t bytes) {
  if (!take(bytes)) {
    refused_ = true;
    return false;
  }
  held_ += bytes;
  return true;
}

void DecoderMemory::give_back(uint64_t bytes) {
  bytes = std::min(bytes, held_);
  held_ -= bytes;
  g_in_use.fetch_sub(bytes);
}

tl::expected<void, std::string> DecoderMemory::hold(uint64_t bytes) {
  if (!take_more(bytes)) return tl::unexpected(std::string(kPictureMemorySpent));
  return {};
}

void* DecoderMemory::allocate(std::size_t size) {
  if (size > SIZE_MAX - kBlockHeader || !take_more(size + kBlockHeader)) return nullptr;
  void* block = std::malloc(size + kBlockHeader);
  if (block == nullptr) {
    give_back(size + kBlockHeader);
    return nullptr;
  }
  std::memcpy(block, &size, sizeof size);
  return static_cast<char*>(block) + kBlockHeader;
}

void* DecoderMemory::reallocate(void* block, std::size_t size) {
  if (block == nullptr) return allocate(size);
  std::size_t old = 0;
  std::memcpy(&old, static_cast<char*>(block) - kBlockHeader, sizeof old);
  void* grown = allocate(size);
  if (grown == nullptr) return nullptr;
  std::memcpy(grown, block, std::min(old, size));
  release(block);
  return grown;
}

void DecoderMemory::release(void* block) {
  if (block == nullptr) return;
  char* start = static_cast<char*>(block) - kBlockHeader;
  std::size_t size = 0;
  std::memcpy(&size, start, sizeof size);
  std::free(start);
  give_back(size + kBlockHeader);
}

struct PictureCharge {
  uint64_t bytes = 0;
  PictureCharge() = default;
  PictureCharge(const PictureCharge&) = delete;
  PictureCharge& operator=(const PictureCharge&) = delete;
  ~PictureCharge() { g_in_use.fetch_sub(bytes); }
};

tl::expected<std::shared_ptr<const void>, std::string> hold_picture_bytes(uint64_t bytes) {
  if (!take(bytes)) return tl::unexpected(std::string(kPictureMemorySpent));
  auto charge = std::make_shared<PictureCharge>();
  charge->bytes = bytes;
  return charge;
}

PictureRows::PictureRows(RgbaImage& image) : image_(image), charge_(std::make_shared<PictureCharge>()) {
  image_.held_memory = charge_;
}

PictureRows::PictureRows(RgbaImage& image, uint32_t width, uint32_t height) : PictureRows(image) {
  start(width, height);
}

void PictureRows::start(uint32_t width, uint32_t height) {
  stride_ = std::size_t{width} * 4;
  height_ = height;
  image_.width = width;
  image_.height = height;
  image_.pixels.clear();
  size_decode_work(width, height);
}

tl::expected<uint8_t*, std::string> PictureRows::row(uint32_t y) {
  // Each call is a row's work for the decoder: passes of an interlaced
  // picture come back to rows already made.
  if (auto spent = charge_decode_work(stride_ / 4)) return tl::unexpected(std::move(*spent));
  const std::size_t needed = stride_ * (std::size_t{y} + 1);
  if (image_.pixels.size() < needed) {
    const std::size_t more = needed - image_.pixels.size();
    if (!take(more)) return tl::unexpected(std::string(kPictureMemorySpent));
    charge_->bytes += more;
    if (needed > image_.pixels.capacity()) {
      // The storage doubles while the rows are few, then is set aside for
      // the whole picture once an eighth of it has come: a claim of a huge
      // picture with a few rows behind it costs a few rows, and a real one
      // is copied only while it is small.
      const std::size_t total = stride_ * height_;
      std::size_t next = std::max(needed, image_.pixels.capacity() * 2);
      if (next >= total / 8) next = total;
      image_.pixels.reserve(std::min(next, total));
    }
    image_.pixels.resize(needed);
  }
  return image_.pixels.data() + stride_ * y;
}

tl::expected<uint8_t*, std::string> PictureRows::whole() {
  if (height_ == 0) return image_.pixels.data();
  auto last = row(height_ - 1);
  if (!last) return last;
  return image_.pixels.data();
}

tl::expected<void, std::string> PictureRows::finish() {
  auto rows = whole();
  if (!rows) return tl::unexpected(std::move(rows).error());
  return {};
}

}  // namespace tarvo::documents
