/*
 * Builds the same small picture in many file formats, decodes the files through decode_rgba_image
 * and compares the pixels with those of an equivalent PNG. The writers, some using the formats'
 * own libraries and some putting the bytes together by hand, return whole files as strings, which
 * fixtures() pairs with their PNG. expect_same_pixels() decodes both sides, and the truncation
 * test reuses the same list to cut and damage it. The other tests feed headers that claim huge
 * sizes, scaled decodes, PNM edge cases and foreign content, and check error texts or the growth
 * of peak memory. Most writers take their size from the shared kWidth and kHeight, so changing
 * those changes the worked numbers below.
 */
#include <ImfHeader.h>
#include <ImfRgbaFile.h>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <array>
#include <cstdlib>
#include <utility>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "documents/image_assets/png_samples.hpp"
#include "documents/images/image_decode.hpp"
#include "documents/images/image_scale.hpp"
#include "documents/tests/images/image_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace tarvo::documents {
namespace {

using testing::PngColour;

// Three pixels make a 24-bit row 9 bytes long, so formats that align rows to 4 bytes need real
// padding.
constexpr uint32_t kWidth = 3;
// Nine rows give the first GIF interlace pass two rows (0 and 8) and leave a short last strip in a
// TIFF with 4 rows per strip.
constexpr uint32_t kHeight = 9;

// A 3 by 9 picture (not square, so a swapped width and height shows) with
// distinct colours and three fully transparent pixels, stored as 0, 0, 0, 0
// so that formats with on/off transparency hold it exactly.
std::vector<uint8_t> picture() {
  std::vector<uint8_t> rgba;
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      // Picks the pixels at x 2 in rows 0, 3 and 6.
      if (x == 2 && y % 3 == 0) {
        rgba.insert(rgba.end(), {0, 0, 0, 0});
      } else {
        // No cast wraps: x up to 2 gives red 240, y up to 8 gives green 240, and x + y up to 10
        // leaves blue at 55. Red tells the column and green the row, so the 24 opaque pixels have
        // 24 colours.
        rgba.insert(rgba.end(), {static_cast<uint8_t>(x * 120), static_cast<uint8_t>(y * 30),
                                 static_cast<uint8_t>(255 - (x + y) * 20), 255});
      }
    }
  }
  return rgba;
}

// Drops each fourth byte, so the transparent pixels turn into plain black. The PNG that opaque
// formats are compared with is made through this function too, which is why both sides agree on
// them. The input length must be a multiple of 4.
std::vector<uint8_t> without_alpha(const std::vector<uint8_t>& rgba) {
  std::vector<uint8_t> rgb;
  for (std::size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
  return rgb;
}

// Appends the low `bytes` bytes of the value, least significant first: 54 in 4 bytes becomes 36 00
// 00 00 in hex. `bytes` may be at most 4, since a larger shift of a 32-bit value is undefined.
void put_le(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// The same with the most significant byte first, so 300 in 2 bytes becomes 01 2C in hex. PNG
// chunks, farbfeld and the ICO mask rows need this order.
void put_be(std::string& out, uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// Binary mode keeps the bytes as they are on disk. The callers return this result while their
// temporary directory object is still alive, because the string is built before locals are
// destroyed.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ---- fixtures written with the formats' own encoders ----

int append_gif(GifFileType* gif, const GifByteType* data, int length) {
  // UserData is the string pointer handed to EGifOpen. giflib takes a return value other than
  // `length` as a failed write.
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), length);
  return length;
}

// The picture as a GIF; a second frame of palette colour 0 follows, which
// the decoder must leave alone.
std::string write_gif(const std::vector<uint8_t>& rgba, bool interlaced) {
  // Maps a colour to its palette index, numbered in order of first appearance.
  std::map<std::array<uint8_t, 3>, int> indices;
  // The last of the 32 palette entries. Opaque colours take indices from 0 upwards, so the picture
  // may have at most 31 of them before one collides with this index; it has 24.
  constexpr int kTransparent = 31;
  std::vector<GifPixelType> index_of_pixel;
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    if (rgba[i + 3] == 0) {
      // Transparent pixels bypass the map, so their stored black never takes up a palette entry.
      index_of_pixel.push_back(kTransparent);
      continue;
    }
    const std::array<uint8_t, 3> colour = {rgba[i], rgba[i + 1], rgba[i + 2]};
    // The map's size is read before the insertion, so a new colour gets the next free index, while
    // a repeated one keeps the index it already has.
    const auto [at, added] = indices.try_emplace(colour, static_cast<int>(indices.size()));
    index_of_pixel.push_back(static_cast<GifPixelType>(at->second));
  }
  // Unused entries, the transparent one included, are the grey 7, 7, 7. A decoder that ignored the
  // transparency, or kept the palette colour beneath it, would show 7 where 0 is expected.
  std::vector<GifColorType> palette(32, GifColorType{7, 7, 7});
  for (const auto& [colour, index] : indices) palette[static_cast<std::size_t>(index)] = {colour[0], colour[1], colour[2]};
  std::string out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, append_gif, &error);
  // giflib accepts only a power of two as the number of colours, hence 32 rather than 24. The map
  // object holds its own copy of the palette and is freed separately at the end.
  ColorMapObject* colours = GifMakeMapObject(32, palette.data());
  // Selects the 89a header, the version that has graphic control extensions. It must come before
  // the screen descriptor, which writes that header.
  EGifSetGifVersion(gif, true);
  EXPECT_EQ(EGifPutScreenDesc(gif, kWidth, kHeight, 8, 0, colours), GIF_OK);
  GraphicsControlBlock control{};
  control.TransparentColor = kTransparent;
  GifByteType extension[4];
  const auto length = EGifGCBToExtension(&control, extension);
  // A graphic control extension governs the next image only, so it must precede the first
  // descriptor, and the second frame has no transparent index.
  EXPECT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension), GIF_OK);
  EXPECT_EQ(EGifPutImageDesc(gif, 0, 0, kWidth, kHeight, interlaced, nullptr), GIF_OK);
  std::vector<uint32_t> rows;
  if (interlaced) {
    // The four interlace passes as first row and step. For 9 rows the order is 0, 8, then 4, then
    // 2, 6, then 1, 3, 5, 7. EGifPutLine writes lines in the order it is given them, so the
    // reordering has to happen here.
    for (auto [start, step] : {std::pair{0U, 8U}, {4U, 8U}, {2U, 4U}, {1U, 2U}}) {
      for (uint32_t row = start; row < kHeight; row += step) rows.push_back(row);
    }
  } else {
    for (uint32_t row = 0; row < kHeight; ++row) rows.push_back(row);
  }
  for (uint32_t row : rows) EXPECT_EQ(EGifPutLine(gif, index_of_pixel.data() + row * kWidth, kWidth), GIF_OK);
  // Index 0 is the first opaque colour, (0, 0, 255), so a decoder that drew this frame would turn
  // the whole picture blue.
  std::vector<GifPixelType> zeros(kWidth * kHeight, 0);
  EXPECT_EQ(EGifPutImageDesc(gif, 0, 0, kWidth, kHeight, false, nullptr), GIF_OK);
  for (uint32_t row = 0; row < kHeight; ++row) EXPECT_EQ(EGifPutLine(gif, zeros.data() + row * kWidth, kWidth), GIF_OK);
  // Closing writes the trailer through append_gif, so `out` is complete only after this call and
  // must outlive it.
  EXPECT_EQ(EGifCloseFile(gif, &error), GIF_OK);
  GifFreeMapObject(colours);
  return out;
}

// Lossless, keeping the colour under transparent pixels as it is.
WebPConfig lossless_webp() {
  WebPConfig config;
  // Fills in every field with defaults, so it has to run before the two settings that follow.
  WebPConfigInit(&config);
  config.lossless = 1;
  config.exact = 1;
  return config;
}

// Prepares a picture of kWidth by kHeight from RGBA bytes. The caller owns the imported buffer and
// must release it with WebPPictureFree.
void import_webp(WebPPicture& source, const std::vector<uint8_t>& rgba) {
  WebPPictureInit(&source);
  // Keeps the pixels as ARGB. Otherwise the import would convert them to YUV, which loses colour
  // precision before the lossless encoder sees them.
  source.use_argb = 1;
  source.width = kWidth;
  source.height = kHeight;
  WebPPictureImportRGBA(&source, rgba.data(), kWidth * 4);
}

std::string write_webp(const std::vector<uint8_t>& rgba) {
  WebPConfig config = lossless_webp();
  WebPPicture source;
  import_webp(source, rgba);
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  // The output hooks are set after import_webp, whose WebPPictureInit would clear them.
  source.writer = WebPMemoryWrite;
  source.custom_ptr = &writer;
  EXPECT_EQ(WebPEncode(&config, &source), 1);
  // Copies the file out before the writer's memory is released on the next line.
  std::string out(reinterpret_cast<const char*>(writer.mem), writer.size);
  WebPMemoryWriterClear(&writer);
  WebPPictureFree(&source);
  return out;
}

// The picture, then a frame of opaque grey that the decoder must leave alone.
std::string write_animated_webp(const std::vector<uint8_t>& rgba) {
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(kWidth, kHeight, &options);
  const WebPConfig config = lossless_webp();
  // Each byte is 0x80, alpha included, while picture() only has alpha 0 or 255, so a second frame
  // that leaked into the result would differ in every pixel.
  const std::vector<uint8_t> grey(rgba.size(), 0x80);
  int timestamp = 0;
  for (const auto* frame : {&rgba, &grey}) {
    WebPPicture source;
    import_webp(source, *frame);
    EXPECT_EQ(WebPAnimEncoderAdd(encoder, &source, timestamp, &config), 1);
    WebPPictureFree(&source);
    timestamp += 100;
  }
  // A null frame ends the sequence, and its timestamp of 200 gives the second frame, which starts
  // at 100, its duration.
  WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
  WebPData data;
  WebPDataInit(&data);
  EXPECT_EQ(WebPAnimEncoderAssemble(encoder, &data), 1);
  // The assembled file belongs to `data`, so it is copied before WebPDataClear frees it.
  std::string out(reinterpret_cast<const char*>(data.bytes), data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(encoder);
  return out;
}

// Describes how write_tiff() lays out its samples. The defaults fit picture(), so a fixture names
// only what differs; the sample data must hold width * height * samples bytes.
struct TiffLayout {
  uint32_t width = kWidth;
  uint32_t height = kHeight;
  int samples = 4;  // 3: RGB; 4: RGB and alpha of `alpha_kind`
  uint16_t alpha_kind = EXTRASAMPLE_UNASSALPHA;
  const char* mode = "w";  // "wb" writes big-endian
  uint16_t compression = COMPRESSION_NONE;
};

// Writes interleaved 8-bit samples through libtiff into a temporary file, one scanline at a time,
// and returns the file's bytes.
std::string write_tiff(const std::vector<uint8_t>& samples_data, const TiffLayout& layout) {
  tarvo::testing::TempDir dir;
  const auto path = dir / "picture.tif";
  TIFF* tiff = TIFFOpen(path.c_str(), layout.mode);
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, layout.width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, layout.height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression);
  // Nine rows become strips of 4, 4 and 1 rows, so the decoder has to join strips and cope with a
  // short last one.
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 4);
  // A fourth sample has no meaning to a reader until this tag says whether it is straight or
  // premultiplied alpha; RGB files leave the tag out.
  if (layout.samples == 4) {
    const uint16_t extra[] = {layout.alpha_kind};
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  // TIFFWriteScanline takes a buffer it may modify, so the rows go through a copy and the caller's
  // samples stay as they are.
  std::vector<uint8_t> row(layout.width * static_cast<std::size_t>(layout.samples));
  for (uint32_t y = 0; y < layout.height; ++y) {
    std::copy_n(samples_data.begin() + y * row.size(), row.size(), row.begin());
    EXPECT_EQ(TIFFWriteScanline(tiff, row.data(), y, 0), 1);
  }
  // Closing flushes the last strip and writes the directory, so the file must not be read before
  // this.
  TIFFClose(tiff);
  return read_file(path);
}

// Linear values and alpha, one Rgba per pixel, stored at data-window
// coordinates starting at (`min_x`, `min_y`).
std::string write_exr(const std::vector<Imf::Rgba>& pixels, int width, int height, int min_x, int min_y) {
  tarvo::testing::TempDir dir;
  const auto path = dir / "picture.exr";
  // The window's upper corner is inclusive: 2 by 70 pixels starting at (5, -3) end at (6, 66).
  const Imath::Box2i window({min_x, min_y}, {min_x + width - 1, min_y + height - 1});
  {
    // The inner block ends the output file's life before read_file() runs, because its destructor
    // completes the file on disk.
    Imf::RgbaOutputFile file(path.c_str(), Imf::Header(window, window), Imf::WRITE_RGBA);
    // OpenEXR finds pixel (x, y) at base + x + y * width, so the base is moved to make the
    // window's first corner land on element 0. With width 2 and corner (5, -3) the base is data -
    // 5 + 6, and adding 5 - 6 gives data again.
    file.setFrameBuffer(pixels.data() - min_x - std::ptrdiff_t{min_y} * width, 1, width);
    file.writePixels(height);
  }
  return read_file(path);
}

// ---- fixtures written by hand ----

std::string write_bmp24(const std::vector<uint8_t>& rgba) {
  // For 3 pixels, 9 bytes round up to 12, so each row ends in 3 padding bytes.
  const uint32_t stride = (kWidth * 3 + 3) / 4 * 4;  // rows padded to 4 bytes
  std::string out = "BM";
  put_le(out, 54 + stride * kHeight, 4);
  put_le(out, 0, 4);
  // The pixels start after the 14-byte file header and the 40-byte information header.
  put_le(out, 54, 4);
  // A positive height means that rows are stored bottom up, which the loop below follows.
  for (uint32_t value : {40U, kWidth, kHeight}) put_le(out, value, 4);
  put_le(out, 1, 2);
  put_le(out, 24, 2);
  // Compression, data size, both resolutions and both colour counts are zero, which means
  // uncompressed with no palette.
  for (int i = 0; i < 6; ++i) put_le(out, 0, 4);
  // Testing before decrementing visits rows 8 down to 0 without the unsigned counter wrapping
  // inside the loop.
  for (uint32_t y = kHeight; y-- > 0;) {
    std::string row;
    for (uint32_t x = 0; x < kWidth; ++x) {
      const uint8_t* pixel = rgba.data() + (y * kWidth + x) * 4;
      // BMP stores blue first.
      row += {static_cast<char>(pixel[2]), static_cast<char>(pixel[1]), static_cast<char>(pixel[0])};
    }
    row.resize(stride, '\0');
    out += row;
  }
  return out;
}

// The comment line in the header checks that the reader skips it before looking for the
// dimensions.
std::string write_ppm(const std::vector<uint8_t>& rgba) {
  std::string out = fmt::format("P6\n# made by the test\n{} {}\n255\n", kWidth, kHeight);
  for (uint8_t sample : without_alpha(rgba)) out.push_back(static_cast<char>(sample));
  return out;
}

// Each 8-bit value v as the 16-bit sample v * 256 + 0x7F: the low byte is
// noise that must be dropped.
std::string write_farbfeld(const std::vector<uint8_t>& rgba) {
  // A sample of 120 is stored as the bytes 0x78 0x7F, and a 0 as 0x00 0x7F, which must come back
  // as exactly 0.
  std::string out = "farbfeld";
  put_be(out, kWidth, 4);
  put_be(out, kHeight, 4);
  for (uint8_t sample : rgba) put_be(out, sample * 256U + 0x7F, 2);
  return out;
}

// A headerless bitmap as ICO stores it: colour rows then mask rows, both
// bottom up. 32 bits per pixel carry alpha; 8 bits use a palette and the
// mask.
std::string ico_bitmap(const std::vector<uint8_t>& rgba, int bits) {
  std::string out;
  std::vector<std::array<uint8_t, 3>> palette;
  // Returns the index of a pixel's colour and appends the colour when it is new. Transparent
  // pixels add black, so picture() gives 25 entries in all.
  auto palette_index = [&](const uint8_t* pixel) {
    const std::array<uint8_t, 3> colour = {pixel[0], pixel[1], pixel[2]};
    auto found = std::find(palette.begin(), palette.end(), colour);
    if (found != palette.end()) return static_cast<char>(found - palette.begin());
    palette.push_back(colour);
    return static_cast<char>(palette.size() - 1);
  };
  // Rows are gathered apart from `out` because the palette, which stands before them in the file,
  // is known only once the loop has seen all pixels.
  std::string colour_rows;
  std::string mask_rows;
  // Rows are padded to 32 bits: 3 pixels take 12 bytes at 32 bits per pixel and 4 bytes at 8.
  const uint32_t colour_stride = (kWidth * static_cast<uint32_t>(bits) + 31) / 32 * 4;
  for (uint32_t y = kHeight; y-- > 0;) {
    std::string row;
    uint32_t mask = 0;
    for (uint32_t x = 0; x < kWidth; ++x) {
      const uint8_t* pixel = rgba.data() + (y * kWidth + x) * 4;
      if (bits == 32) {
        row += {static_cast<char>(pixel[2]), static_cast<char>(pixel[1]), static_cast<char>(pixel[0]),
                static_cast<char>(pixel[3])};
      } else {
        row.push_back(palette_index(pixel));
      }
      // The leftmost pixel is the highest bit and a set bit means transparent, so x 2 gives
      // 0x20000000. One 32-bit word per row is enough for widths up to 32.
      if (pixel[3] == 0) mask |= 0x80000000U >> x;
    }
    row.resize(colour_stride, '\0');
    colour_rows += row;
    // Written high byte first, so that the leftmost pixel ends up in the row's first byte.
    put_be(mask_rows, mask, 4);
  }
  // ICO counts the colour rows and the mask rows together in the height, so 9 rows are announced
  // as 18.
  for (uint32_t value : {40U, kWidth, kHeight * 2}) put_le(out, value, 4);
  put_le(out, 1, 2);
  put_le(out, static_cast<uint32_t>(bits), 2);
  put_le(out, 0, 4);  // uncompressed
  put_le(out, 0, 4);
  put_le(out, 0, 4);
  put_le(out, 0, 4);
  // Tells the reader how many 4-byte palette entries precede the pixels. For an 8-bit bitmap a 0
  // here would mean the full 256.
  put_le(out, bits == 8 ? static_cast<uint32_t>(palette.size()) : 0, 4);
  put_le(out, 0, 4);
  for (const auto& colour : palette) {
    out += {static_cast<char>(colour[2]), static_cast<char>(colour[1]), static_cast<char>(colour[0]), '\0'};
  }
  return out + colour_rows + mask_rows;
}

// One directory entry with its data, either a whole PNG file or what ico_bitmap() returns. The
// directory has a single byte for each dimension, in which 0 stands for 256.
struct IcoEntry {
  uint8_t width;
  uint8_t height;
  uint16_t bits;
  std::string payload;
};

std::string write_ico(const std::vector<IcoEntry>& entries) {
  std::string out;
  put_le(out, 0, 2);
  put_le(out, 1, 2);
  put_le(out, static_cast<uint32_t>(entries.size()), 2);
  // Payloads follow the 6-byte header and the 16-byte entries, so with two entries the first
  // starts at byte 38.
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(entries.size());
  for (const auto& entry : entries) {
    out += {static_cast<char>(entry.width), static_cast<char>(entry.height), '\0', '\0'};
    put_le(out, 1, 2);
    put_le(out, entry.bits, 2);
    put_le(out, static_cast<uint32_t>(entry.payload.size()), 4);
    put_le(out, offset, 4);
    offset += static_cast<uint32_t>(entry.payload.size());
  }
  // The payloads must go out in directory order with nothing between them, since the offsets above
  // were summed that way.
  for (const auto& entry : entries) out += entry.payload;
  return out;
}

// Radiance HDR, flat (not run-length) RGBE pixels; `rgbe` holds four bytes
// per pixel.
std::string write_hdr(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgbe) {
  // "-Y" before "+X" means rows from top to bottom. The widths used here are below 8, the smallest
  // that Radiance's run-length rows cover, so the pixels are read as flat.
  std::string out = fmt::format("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y {} +X {}\n", height, width);
  out.append(rgbe.begin(), rgbe.end());
  return out;
}

// ---- checks ----

RgbaImage decoded(const std::string& bytes, const std::string& name) {
  // A failed decode is reported under the fixture's name and an empty image is returned, so the
  // caller can carry on with the remaining fixtures.
  auto image = decode_rgba_image(bytes);
  EXPECT_TRUE(image) << name << ": " << (image ? "" : image.error());
  return image.value_or(RgbaImage{});
}

// The PNG goes through decode_rgba_image as well, so a format is measured against the PNG path and
// not against picture() directly.
void expect_same_pixels(const std::string& bytes, const std::string& png, const std::string& name) {
  const RgbaImage got = decoded(bytes, name);
  const RgbaImage want = decoded(png, name + " (its PNG)");
  EXPECT_EQ(got.width, want.width) << name;
  EXPECT_EQ(got.height, want.height) << name;
  EXPECT_EQ(got.pixels, want.pixels) << name;
}

// `png` stays empty for files that are only cut and damaged and never compared.
struct Fixture {
  std::string name;
  std::string bytes;
  std::string png;  // the same picture as a PNG
};

std::vector<Fixture> fixtures() {
  const auto rgba = picture();
  const std::string png = testing::write_png(kWidth, kHeight, PngColour::kRgba, rgba);
  // Stands in for the picture in formats that have no alpha here; its transparent pixels are
  // opaque black.
  const std::string opaque_png = testing::write_png(kWidth, kHeight, PngColour::kRgb, without_alpha(rgba));
  // A 1x1 entry listed first: the decoder must pick the larger one.
  const IcoEntry tiny_png{1, 1, 32, testing::write_solid_png(1, 1, 0xFF00FFFF)};
  // Forty zero bytes describe no picture, so a decoder that took this entry could not produce the
  // expected pixels.
  const IcoEntry tiny_bitmap{1, 1, 32, std::string(40, '\0')};
  // In the premultiplied TIFF, 50 at alpha 128 is 99.6 straight and 10 is 19.9. The expected 100
  // and 20 therefore require rounding to nearest, and the pixel with alpha 0 must stay zero
  // instead of being divided.
  return {
      {"GIF", write_gif(rgba, false), png},
      {"interlaced GIF", write_gif(rgba, true), png},
      {"lossless WebP", write_webp(rgba), png},
      {"animated WebP", write_animated_webp(rgba), png},
      {"TIFF with alpha", write_tiff(rgba, {}), png},
      {"big-endian LZW TIFF", write_tiff(without_alpha(rgba), {.samples = 3, .mode = "wb", .compression = COMPRESSION_LZW}),
       opaque_png},
      // Stored premultiplied: 100 at alpha 128 is 100 * 255 / 128 = 199.2 straight.
      {"TIFF with premultiplied alpha",
       write_tiff({100, 50, 10, 128, 0, 0, 0, 0, 7, 8, 9, 255},
                  {.width = 3, .height = 1, .alpha_kind = EXTRASAMPLE_ASSOCALPHA}),
       testing::write_png(3, 1, PngColour::kRgba, {199, 100, 20, 128, 0, 0, 0, 0, 7, 8, 9, 255})},
      {"BMP", write_bmp24(rgba), opaque_png},
      {"PPM", write_ppm(rgba), opaque_png},
      {"farbfeld", write_farbfeld(rgba), png},
      {"ICO of 32-bit bitmap", write_ico({tiny_png, {kWidth, kHeight, 32, ico_bitmap(rgba, 32)}}), png},
      {"ICO of 8-bit bitmap and mask", write_ico({tiny_bitmap, {kWidth, kHeight, 8, ico_bitmap(rgba, 8)}}), png},
      {"ICO of PNG", write_ico({tiny_bitmap, {kWidth, kHeight, 32, png}}), png},
  };
}

TEST(ImageDecodeTest, EachFormatGivesThePixelsOfItsPng) {
  for (const auto& fixture : fixtures()) expect_same_pixels(fixture.bytes, fixture.png, fixture.name);
}

// Linear light is clamped to [0, 1] and encoded as sRGB: 0.25 is 137; 4.0
// clips to white and -1 to black. Alpha is clamped linearly.
TEST(ImageDecodeTest, HighDynamicRangeIsEncodedAsSrgb) {
  // OpenEXR: 2 wide and 70 tall, so rows are read in more than one band, with
  // a data window away from the origin.
  constexpr int kExrWidth = 2;
  constexpr int kExrHeight = 70;
  // Pairs of a linear value and its expected sRGB byte, covering both ends of the range and values
  // beyond them.
  const std::array<std::pair<float, uint8_t>, 5> levels = {
      {{0.0F, 0}, {0.25F, 137}, {1.0F, 255}, {4.0F, 255}, {-1.0F, 0}}};
  std::vector<Imf::Rgba> linear;
  std::vector<uint8_t> expected;
  for (int i = 0; i < kExrWidth * kExrHeight; ++i) {
    // Red steps through the levels with each pixel and green with every fifth, so 25 pixels in a
    // row cover each pairing of the two.
    const auto& [value, srgb] = levels[static_cast<std::size_t>(i) % levels.size()];
    const auto& [other, other_srgb] = levels[static_cast<std::size_t>(i / 5) % levels.size()];
    const float alpha = i % 3 == 0 ? 0.5F : 1.0F;
    linear.emplace_back(value, other, 1.0F, alpha);
    // Alpha 0.5 becomes 128, where an sRGB curve would give about 188. The expected colour does
    // not depend on alpha: 0.25 is 137 at alpha 0.5 too, so colours must not be divided by it.
    expected.insert(expected.end(), {srgb, other_srgb, 255, static_cast<uint8_t>(alpha == 1.0F ? 255 : 128)});
  }
  expect_same_pixels(write_exr(linear, kExrWidth, kExrHeight, 5, -3),
                     testing::write_png(kExrWidth, kExrHeight, PngColour::kRgba, expected), "OpenEXR");

  // Radiance HDR, 3 by 2: mantissa m and exponent e stand for m / 256 * 2^(e - 128).
  const std::vector<uint8_t> rgbe = {
      0,   0,   0,   0,   128, 128, 128, 129, 128, 0, 0, 127,  //
      128, 128, 128, 127, 0,   128, 0,   131, 0,   0, 0, 0,
  };
  // With mantissa 128, exponent 129 gives 0.5 * 2 = 1.0 and so 255, exponent 127 gives 0.25 and so
  // 137, and exponent 131 gives 4.0, which clips to 255. Four zero bytes are black.
  const std::vector<uint8_t> srgb = {
      0, 0, 0, 255, 255, 255, 137, 0, 0, 137, 137, 137, 0, 255, 0, 0, 0, 0,
  };
  expect_same_pixels(write_hdr(3, 2, rgbe), testing::write_png(3, 2, PngColour::kRgb, srgb), "Radiance HDR");
}

// Headers announcing more than 100 megapixels, followed by little or no
// pixel data. Each must fail on the limit, read from the header: decoding
// or allocating first would fail otherwise or exhaust memory.
TEST(ImageDecodeTest, OversizedHeadersAreRefusedBeforeDecoding) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string gif = "GIF89a";
  put_le(gif, 65535, 2);
  put_le(gif, 65535, 2);
  gif += std::string("\x80\0\0", 3) + std::string(6, '\0');  // a two-colour table
  gif += ',';
  // The frame covers the entire screen, so the claim is the same whether the size is taken from
  // the screen or from the frame.
  for (uint32_t value : {0U, 0U, 65535U, 65535U}) put_le(gif, value, 2);
  // No local colour table and an LZW code size of 2; the file ends before any compressed data.
  gif += std::string("\0\x02", 2);

  // A lossless bitstream header of 16384 x 16384, the largest WebP holds.
  std::string webp_chunk = "VP8L";
  // The length counts the signature byte and the four size bytes, but not the padding byte added
  // at the end because 5 is odd.
  put_le(webp_chunk, 5, 4);
  webp_chunk += '\x2F';
  // Width and height are stored less one in 14 bits each. The result is 268,435,456 pixels, twice
  // the limit.
  put_le(webp_chunk, 16383 | 16383U << 14, 4);
  webp_chunk += '\0';
  std::string webp = "RIFF";
  put_le(webp, static_cast<uint32_t>(4 + webp_chunk.size()), 4);
  webp += "WEBP" + webp_chunk;

  // A grey TIFF with one strip: tag, type (3 short, 4 long), count, value.
  std::string tiff("II*\0", 4);
  put_le(tiff, 8, 4);
  // Entries stand in ascending tag order, as TIFF requires. The strip claims a single byte for
  // 100,000 rows.
  const std::array<std::array<uint32_t, 3>, 8> entries = {{{256, 4, 100'000},
                                                           {257, 4, 100'000},
                                                           {258, 3, 8},
                                                           {262, 3, 1},
                                                           {273, 4, 8},
                                                           {277, 3, 1},
                                                           {278, 4, 100'000},
                                                           {279, 4, 1}}};
  put_le(tiff, entries.size(), 2);
  for (const auto& [tag, type, value] : entries) {
    put_le(tiff, tag, 2);
    put_le(tiff, type, 2);
    put_le(tiff, 1, 4);
    // In a little-endian file a short written as 4 bytes has its value in the first two, where
    // readers look for it, so one call serves both types.
    put_le(tiff, value, 4);
  }
  // No further directory follows.
  put_le(tiff, 0, 4);

  std::string exr("\x76\x2F\x31\x01\x02\0\0\0", 8);
  // An attribute is its name and its type, each ended by a zero byte, then the size of its value.
  // The explicit length of 17 keeps both zeros.
  exr += std::string("dataWindow\0box2i\0", 17);
  put_le(exr, 16, 4);
  // The corners are inclusive, so 99,999 stands for 100,000 columns and rows.
  for (uint32_t value : {0U, 0U, 99'999U, 99'999U}) put_le(exr, value, 4);
  exr += '\0';

  std::string bmp = "BM";
  put_le(bmp, 54, 4);
  put_le(bmp, 0, 4);
  put_le(bmp, 54, 4);
  for (uint32_t value : {40U, 100'000U, 100'000U}) put_le(bmp, value, 4);
  put_le(bmp, 1, 2);
  put_le(bmp, 24, 2);
  for (int i = 0; i < 6; ++i) put_le(bmp, 0, 4);

  std::string ico_payload;
  // The height is doubled for the mask, so the picture is 100,000 rows tall. The directory entry
  // below says only 0 by 0, meaning 256, so the real size has to come from this header.
  for (uint32_t value : {40U, 100'000U, 200'000U}) put_le(ico_payload, value, 4);
  put_le(ico_payload, 1, 2);
  put_le(ico_payload, 32, 2);
  ico_payload.resize(40, '\0');

  std::string farbfeld = "farbfeld";
  put_be(farbfeld, 100'000, 4);
  put_be(farbfeld, 100'000, 4);

  const Case cases[] = {
      {"GIF", gif},
      {"WebP", webp},
      {"TIFF", tiff},
      {"OpenEXR", exr},
      {"BMP", bmp},
      {"PNM", "P6\n100000 100000\n255\n"},
      {"Radiance HDR", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 100000 +X 100000\n"},
      {"ICO", write_ico({{0, 0, 32, ico_payload}})},
      {"farbfeld", farbfeld},
  };
  // The limit in the message, 134,217,728, is 2 to the power 27, or 16384 x 8192 pixels.
  for (const auto& c : cases) {
    const auto image = decode_rgba_image(c.bytes);
    ASSERT_FALSE(image) << c.name;
    EXPECT_NE(image.error().find("exceeds the limit of 134217728 pixels"), std::string::npos)
        << c.name << ": " << image.error();
  }
}

// A JPEG decoded for a small target comes out at the target's size with the
// pixels a full decode scaled down gives, within rounding of the two ways.
TEST(ImageDecodeTest, AScaledDecodeGivesTheTargetAsTheFullDecodeDoes) {
  // These hide the file's 3 by 9 size for this test only.
  constexpr uint32_t kWidth = 1600;
  constexpr uint32_t kHeight = 1000;
  std::vector<uint8_t> rgb(std::size_t{kWidth} * kHeight * 3);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      uint8_t* at = &rgb[(std::size_t{y} * kWidth + x) * 3];
      // Red rises from left to right and green from top to bottom, so swapped axes or a shifted
      // picture show. The blue squares of 200 pixels add hard edges, where two ways of scaling
      // differ most.
      at[0] = static_cast<uint8_t>(x * 255 / kWidth);
      at[1] = static_cast<uint8_t>(y * 255 / kHeight);
      at[2] = static_cast<uint8_t>((x / 200 + y / 200) % 2 == 0 ? 40 : 200);
    }
  }
  const std::string jpeg = testing::write_rgb_jpeg(kWidth, kHeight, rgb);
  const std::string png = testing::write_solid_png(40, 20, 0x336699FF);
  // 160x100 is a tenth of the picture, while 900x560 is a little above half of it, so a half-size
  // decode of 800x500 would be too small. The PNG sends another format through the same call.
  for (const auto& [bytes, target] : {std::pair{jpeg, std::pair<uint32_t, uint32_t>{160, 100}},
                                      std::pair{jpeg, std::pair<uint32_t, uint32_t>{900, 560}},
                                      std::pair{png, std::pair<uint32_t, uint32_t>{20, 10}}}) {
    SCOPED_TRACE(::testing::Message() << target.first << "x" << target.second);
    std::pair<uint32_t, uint32_t> asked{};
    const auto scaled = decode_scaled_rgba_image(bytes, [&](uint32_t width, uint32_t height) {
      // Records the size the decoder reports, which must be the full picture's size and not that
      // of a reduced decode.
      asked = {width, height};
      return target;
    });
    ASSERT_TRUE(scaled) << scaled.error();
    const auto full = decode_rgba_image(bytes);
    ASSERT_TRUE(full);
    EXPECT_EQ(asked, (std::pair{full->width, full->height}));
    ASSERT_EQ(scaled->width, target.first);
    ASSERT_EQ(scaled->height, target.second);
    const RgbaImage reference = scale_rgba_image(*full, target.first, target.second);
    double difference = 0;
    for (std::size_t i = 0; i < reference.pixels.size(); ++i) {
      difference += std::abs(int{reference.pixels[i]} - int{scaled->pixels[i]});
    }
    // The mean difference per byte must stay below 3 of 255; the alpha bytes count in the mean
    // too.
    EXPECT_LT(difference / static_cast<double>(reference.pixels.size()), 3.0);
  }
  // The first 200 bytes of the JPEG must give an error and not a partly filled picture.
  EXPECT_FALSE(decode_scaled_rgba_image(jpeg.substr(0, 200), [](uint32_t, uint32_t) { return std::pair{1U, 1U}; }));
}

// A 56-byte PNG whose text chunk claims 2 GB: the chunk's length is not
// trusted for memory, and the file fails as the damaged file it is.
TEST(ImageDecodeTest, APngChunkClaimingGigabytesAllocatesNothingOfThatSize) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  // Appends a chunk whose length field may differ from its data. A PNG checksum covers the type
  // and data but not the length, so the false length does not make the checksum wrong.
  auto chunk = [&](std::string_view type, std::string_view data, std::optional<uint32_t> claimed = std::nullopt) {
    put_be(png, claimed.value_or(static_cast<uint32_t>(data.size())), 4);
    std::string typed(type);
    typed += data;
    png += typed;
    put_be(png, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()),
                                            static_cast<uInt>(typed.size()))),
           4);
  };
  std::string header;
  for (uint32_t value : {1U, 1U}) put_be(header, value, 4);
  // Bit depth 8 and colour type 6, which is RGBA, with the standard compression and filter and no
  // interlacing.
  header += std::string("\x08\x06\0\0\0", 5);
  chunk("IHDR", header);
  // 0x7FFFFFFF is the largest length PNG allows, so a check of the format's own range would let it
  // through.
  chunk("tEXt", "", 0x7FFFFFFFU);
  // The signature takes 8 bytes, the header chunk 12 + 13 and the empty text chunk 12.
  ASSERT_EQ(png.size(), 45u);

  // Both PNG readers: to RGBA, and keeping the samples' layout.
  const std::pair<const char*, std::function<bool(const std::string&)>> readers[] = {
      {"rgba", [](const std::string& bytes) { return decode_rgba_image(bytes).has_value(); }},
      {"samples", [](const std::string& bytes) { return decode_png_samples(bytes).has_value(); }},
  };
  for (const auto& [name, read] : readers) {
    struct rusage before {};
    ASSERT_EQ(getrusage(RUSAGE_SELF, &before), 0);
    const bool decoded = read(png);
    struct rusage after {};
    ASSERT_EQ(getrusage(RUSAGE_SELF, &after), 0);
    EXPECT_FALSE(decoded) << name;
    // ru_maxrss is the process's high-water mark, in KiB on Linux, so this allows 64 MiB of growth
    // over the earlier peak.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << name;
  }
}

// An 82-byte BMP declaring 65,538 x 1,536 pixels: within the pixel limit
// alone, but stb_image's own buffer and the picture's copy of it would hold
// twice the budget's bytes. It is refused before anything is allocated.
TEST(ImageDecodeTest, ABmpWhoseDecodeWouldHoldTwiceTheBudgetIsRefused) {
  const unsigned char bytes[] = {
      0x42, 0x4d, 0x00, 0x38, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x36, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00,
      0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x06, 0x00, 0x00, 0x01, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x08, 0x00, 0x00, 0x00, 0x13, 0x0b, 0x28, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x01, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x13, 0x0b, 0x00, 0x00,
      0x13, 0x00, 0x00, 0x00, 0x00, 0x00, 0x32, 0x00, 0x00, 0x00, 0x00, 0xff, 0x00, 0xff};
  const std::string bmp(reinterpret_cast<const char*>(bytes), sizeof bytes);
  struct rusage before {};
  ASSERT_EQ(getrusage(RUSAGE_SELF, &before), 0);
  const auto image = decode_rgba_image(bmp);
  struct rusage after {};
  ASSERT_EQ(getrusage(RUSAGE_SELF, &after), 0);
  ASSERT_FALSE(image);
  // 65,538 x 1,536 is 100,666,368 pixels, fewer than the 134,217,728 in the oversized-header test,
  // so the match leaves the number in the message open.
  EXPECT_NE(image.error().find("exceeds the limit of"), std::string::npos) << image.error();
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);
}

// Every prefix of every fixture, and its signature followed by junk, either
// fails with a text or gives a picture whose buffer matches its size; none
// crashes or reads out of bounds (the sanitizers watch).
TEST(ImageDecodeTest, TruncatedOrDamagedFilesFailCleanly) {
  // The two high dynamic range formats are added here because fixtures() does not hold them.
  auto fixture_list = fixtures();
  fixture_list.push_back({"OpenEXR", write_exr({{1.0F, 0.5F, 0.25F, 1.0F}, {0.0F, 0.0F, 0.0F, 0.0F}}, 2, 1, 0, 0), ""});
  fixture_list.push_back({"Radiance HDR", write_hdr(2, 1, {128, 128, 128, 129, 0, 0, 0, 0}), ""});
  // The length is given because the text contains zero bytes, at which a plain literal would end.
  const std::string junk("\x01\xFF\x7F\x80\0\0\x10\0garbage in place of the picture\xFE\xFE\xFE\xFE", 43);
  for (const auto& fixture : fixture_list) {
    // Starts with empty input and stops one byte short of the whole file.
    for (std::size_t size = 0; size < fixture.bytes.size(); ++size) {
      const auto image = decode_rgba_image(std::string_view(fixture.bytes).substr(0, size));
      // Success is allowed, since a cut may fall behind the part that is needed, such as in a
      // GIF's second frame. What must hold is that the buffer matches the stated size.
      if (image) {
        EXPECT_EQ(image->pixels.size(), std::size_t{image->width} * image->height * 4) << fixture.name << " " << size;
      } else {
        EXPECT_FALSE(image.error().empty()) << fixture.name << " cut at " << size;
      }
    }
    // Cut inside the header, where no format can have a picture yet.
    EXPECT_FALSE(decode_rgba_image(std::string_view(fixture.bytes).substr(0, 12))) << fixture.name;
    // Keeps enough for signatures of different lengths: 2 bytes for BMP, 4 for TIFF, 8 for
    // farbfeld and 12 for RIFF with WEBP. The junk then reaches the format's own decoder.
    for (std::size_t keep : {2, 4, 8, 12}) {
      const std::string damaged = fixture.bytes.substr(0, keep) + junk;
      const auto image = decode_rgba_image(damaged);
      if (image) {
        EXPECT_EQ(image->pixels.size(), std::size_t{image->width} * image->height * 4) << fixture.name;
      }
    }
  }
}

// stb_image reads a binary PNM's samples without looking at the end of its
// input: a file shorter than its header announces is refused before it.
TEST(ImageDecodeTest, APnmShorterThanItsHeaderSaysIsRefused) {
  // The 7 x 3,333,333 grey picture needs 23,333,331 bytes and has 2. The 2x2 colour picture with
  // 16-bit samples needs 2 * 2 * 3 * 2 = 24 and has 23. A width of 99,999,999,999 does not fit in
  // 32 bits.
  const std::pair<std::string, std::string> cases[] = {
      {"P57\n3333333\n333333", "PNM header is invalid"},
      {"P5\n7 3333333\n255\n\x01\x02", "PNM image data is truncated"},
      {"P6\n2 2\n65535\n" + std::string(23, '\x10'), "PNM image data is truncated"},
      {"P6\n99999999999 2\n255\n", "PNM header is invalid"},
  };
  for (const auto& [bytes, text] : cases) {
    const auto image = decode_rgba_image(bytes);
    ASSERT_FALSE(image) << bytes;
    EXPECT_EQ(image.error(), text) << bytes;
  }
  // The same header with all 24 bytes decodes, which pins the length check to the exact byte.
  const auto whole = decode_rgba_image("P6\n2 2\n65535\n" + std::string(24, '\x10'));
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->width, 2u);
}

// 16-bit samples keep their high byte and grey is spread to R, G and B,
// read within the file's samples (stb_image's own spreading of a 16-bit
// PNM reads past its buffer).
TEST(ImageDecodeTest, PnmSamplesBecomeRgbaWithinTheirBuffer) {
  // A maximum of 65535 means two bytes per sample, high byte first, so 0x12 0x34 becomes 0x12. The
  // strings come from plain literals, so a case added here must not contain a zero byte.
  const std::pair<std::string, std::vector<uint8_t>> cases[] = {
      {"P5\n2 1\n65535\n\x12\x34\xAB\xCD", {0x12, 0x12, 0x12, 255, 0xAB, 0xAB, 0xAB, 255}},
      {"P6\n1 1\n65535\n\x01\x02\x03\x04\x05\x06", {1, 3, 5, 255}},
      {"P5\n1 1\n255\n\x7F", {127, 127, 127, 255}},
      {"P6\n1 1\n255\n\x01\x02\x03", {1, 2, 3, 255}},
  };
  for (const auto& [bytes, pixels] : cases) {
    const auto image = decode_rgba_image(bytes);
    ASSERT_TRUE(image) << bytes << ": " << image.error();
    EXPECT_EQ(image->pixels, pixels) << bytes;
  }
}

// Formats that are recognised are named in the error, while other content gets the list of
// supported formats. Both texts start the same way.
TEST(ImageDecodeTest, OtherContentIsRefusedByName) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string_view error;
  };
  // The WAVE file shares its first four bytes with WebP, so it can be told apart only by the form
  // name at byte 8. "P1" likewise differs from the binary PNM types in its digit alone.
  const Case cases[] = {
      {"AVIF", std::string("\0\0\0\x1c" "ftypavif", 12), "AVIF images are recognised but not decoded"},
      {"QOI", "qoif\0\0\0\x01", "QOI images are recognised but not decoded"},
      {"plain-text bitmap", "P1\n1 1\n0\n", "only PNG, JPEG, GIF, WebP, TIFF"},
      {"RIFF audio", std::string("RIFF\x24\0\0\0WAVEfmt ", 16), "only PNG, JPEG, GIF, WebP, TIFF"},
      {"HTML", "<!doctype html>", "only PNG, JPEG, GIF, WebP, TIFF"},
  };
  for (const auto& c : cases) {
    const auto image = decode_rgba_image(c.bytes);
    ASSERT_FALSE(image) << c.name;
    EXPECT_NE(image.error().find(c.error), std::string::npos) << c.name << ": " << image.error();
    EXPECT_TRUE(image.error().starts_with("unsupported image format")) << c.name;
  }
}

}  // namespace
}  // namespace tarvo::documents
