#pragma once

// How the PNG and JPEG readers and writers take libpng's and libjpeg's fatal
// errors, and how a PNG is read from memory: the library calls a function
// that must not return; it keeps the formatted message and jumps back to the
// call that set the jump point. The code between that point and the library
// holds nothing that needs destroying. Warnings leave a usable picture and
// are not printed.

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

// jpeglib.h uses FILE and size_t without including their headers, so the
// standard headers come first.
#include <jpeglib.h>
#include <png.h>

#include "common/under_jump.hpp"
#include "documents/images/picture_memory.hpp"

namespace tarvo::documents::image_codec {

inline constexpr std::size_t kCodecMessageSize = 256;

struct PngErrors {
  char message[kCodecMessageSize] = {};
};

[[noreturn]] inline void png_fail(png_structp png, png_const_charp message) {
  auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
  std::snprintf(errors->message, sizeof errors->message, "%s", message);
  png_longjmp(png, 1);
}

inline void png_quiet(png_structp, png_const_charp) {}

// A PNG read from memory: libpng asks for the bytes piece by piece, and a
// request past the end is a fatal error of the file, not a short read.
struct PngInput {
  std::string_view bytes;
  std::size_t offset = 0;
};

inline void png_read_input(png_structp png, png_bytep out, png_size_t length) {
  auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
  if (length > input->bytes.size() - input->offset) png_error(png, "PNG data ends early");
  std::memcpy(out, input->bytes.data() + input->offset, length);
  input->offset += length;
}

// What one chunk of a PNG (text, profile, unknown chunks) may allocate: a
// 56-byte file can claim a 2 GB text chunk.
inline constexpr png_alloc_size_t kMaxPngChunkBytes = png_alloc_size_t{8} << 20;
// Ancillary chunks kept in memory, past which the rest are skipped.
inline constexpr png_uint_32 kMaxPngCachedChunks = 1000;
// The ancillary chunks the pixels do not need (all but tRNS), skipped
// unread: libpng warns of a text chunk over the chunk limit and still
// allocates its claimed length.
inline constexpr png_byte kUnusedPngChunks[] =
    "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0sPLT\0sRGB\0tEXt\0tIME\0zTXt";
inline constexpr int kUnusedPngChunkCount = 17;

// The limits every PNG read is held to, set after the jump point: at most
// `max_side` pixels per side, the chunk limits above, unknown and unused
// ancillary chunks skipped unread.
inline void limit_png_read(png_structp png, png_uint_32 max_side) {
  png_set_user_limits(png, max_side, max_side);
  png_set_chunk_malloc_max(png, kMaxPngChunkBytes);
  png_set_chunk_cache_max(png, kMaxPngCachedChunks);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kUnusedPngChunks, kUnusedPngChunkCount);
}

// Reads the PNG `bytes` under the limits above, `max_side` pixels per side:
// `read(png, info)` runs behind the jump point, where a fatal libpng error
// lands, and may give a failure of its own through its third argument. The
// failure text, empty when the read succeeded; `out_of_memory` when libpng
// cannot be set up.
// libpng's own blocks (its rows, its inflate state) are charged to the
// picture budget as it asks for them.
inline png_voidp png_charged_allocate(png_structp png, png_alloc_size_t size) {
  return static_cast<DecoderMemory*>(png_get_mem_ptr(png))->allocate(size);
}

inline void png_charged_release(png_structp png, png_voidp block) {
  static_cast<DecoderMemory*>(png_get_mem_ptr(png))->release(block);
}

template <class Read>
std::string read_png_from_memory(std::string_view bytes, png_uint_32 max_side, std::string_view out_of_memory,
                                 Read&& read) {
  PngErrors errors;
  PngInput input{bytes};
  DecoderMemory memory;
  png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &errors, png_fail, png_quiet, &memory,
                                             png_charged_allocate, png_charged_release);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return std::string(out_of_memory);
  }
  std::string failure;
  const bool read_through = common::run_under_jump(png_jmpbuf(png), [&] {
    limit_png_read(png, max_side);
    png_set_read_fn(png, &input, png_read_input);
    read(png, info, failure);
  });
  if (!read_through) failure = errors.message;
  png_destroy_read_struct(&png, &info, nullptr);
  if (!failure.empty() && memory.refused()) return std::string(kPictureMemorySpent);
  return failure;
}

struct JpegErrors {
  jpeg_error_mgr manager{};
  std::jmp_buf jump{};
  char message[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] inline void jpeg_fail(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  (*info->err->format_message)(info, errors->message);
  std::longjmp(errors->jump, 1);
}

inline void jpeg_quiet(j_common_ptr) {}

}  // namespace tarvo::documents::image_codec
