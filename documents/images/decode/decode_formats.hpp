#pragma once

// The decoders behind decode_rgba_image, one per file format, and what they
// share. Each one is given the whole file, checks the picture's size from
// its header against kMaxDecodedPixels and what it will hold against the
// budget's bytes before allocating pixels, and returns
// straight (not premultiplied) 8-bit RGBA or an error text; none of them
// lets an exception or a library's longjmp escape.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "documents/images/image_decode.hpp"

namespace tarvo::documents::image_formats {

inline constexpr std::size_t kRgbaBytes = 4;

using Decoded = tl::expected<RgbaImage, std::string>;

// Both sides must be at least 1 and their product at most kMaxDecodedPixels;
// otherwise the text that says why. Sides above 32 bits are fine to pass.
std::optional<std::string> pixel_limit_failure(uint64_t width, uint64_t height);

// What a decode holds at once, the picture as 8-bit RGBA and the decoder's
// own buffers (`working_bytes`: rows, strips, a progressive JPEG's
// coefficients), must fit the bytes of kMaxDecodedPixels; otherwise the
// text that says why. Checked from the header, before either is allocated.
std::optional<std::string> decode_budget_failure(uint64_t width, uint64_t height, uint64_t working_bytes);

// The most bytes (or pixels) LZW codes can give with a table of 4096
// strings: the i-th code gives at most i + 1 until the table is full and
// at most 4097 after.
uint64_t most_lzw_output(uint64_t codes);

// Unsigned integers of `size` bytes (at most 4) at `at`, which the caller
// has checked lies inside `bytes`.
uint32_t read_le(std::string_view bytes, std::size_t at, std::size_t size);
uint32_t read_be(std::string_view bytes, std::size_t at, std::size_t size);

// Linear light (as stored by high-dynamic-range formats) to an 8-bit sRGB
// sample: negative and NaN values give 0, values of 1 and above give 255.
uint8_t linear_to_srgb8(float linear);
// A linear coverage value (alpha) to 8 bits, clamped the same way.
uint8_t unit_to_8bit(float value);

Decoded decode_png(std::string_view bytes);
Decoded decode_jpeg(std::string_view bytes);
Decoded decode_gif(std::string_view bytes);
Decoded decode_webp(std::string_view bytes);
Decoded decode_tiff(std::string_view bytes);
Decoded decode_openexr(std::string_view bytes);
// BMP, binary PNM (P5, P6) and Radiance HDR; `format` names it in errors.
Decoded decode_with_stb(std::string_view bytes, std::string_view format);
Decoded decode_ico(std::string_view bytes);
Decoded decode_farbfeld(std::string_view bytes);

}  // namespace tarvo::documents::image_formats
