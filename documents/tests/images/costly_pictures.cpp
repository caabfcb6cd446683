// The pictures that cost more than their pixels; see costly_pictures.hpp.

#include "documents/tests/images/costly_pictures.hpp"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <ImfStdIO.h>
#include <half.h>
#include <webp/mux.h>

#include <cstring>
#include <fmt/format.h>
#include <stdexcept>
#include <stop_token>
#include <thread>

#include "documents/images/decode/decode_work.hpp"
#include "documents/images/image_decode.hpp"
#include "documents/images/picture_memory.hpp"
#include "documents/tests/images/picture_claims.hpp"

namespace tarvo::documents::testing {
namespace {

std::string four_bytes_le(uint32_t value) {
  return {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
          static_cast<char>(value >> 24)};
}

// Sets the right edge of the box2i attribute `name` of an OpenEXR header.
void widen_window(std::string& exr, std::string_view name, int width) {
  const std::string attribute = std::string(name) + std::string("\0box2i\0", 7);
  const std::size_t at = exr.find(attribute);
  if (at == std::string::npos) throw std::runtime_error("the OpenEXR header has no " + std::string(name));
  // After the name and type: the 4-byte size, then min x, min y, max x.
  exr.replace(at + attribute.size() + 4 + 8, 4, four_bytes_le(static_cast<uint32_t>(width - 1)));
}

// Bits written from the lowest up, as a lossless WebP bitstream reads them.
class Bits {
 public:
  void put(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) {
      if (used_ % 8 == 0) bytes_.push_back('\0');
      if ((value >> i & 1U) != 0) bytes_.back() = static_cast<char>(bytes_.back() | 1 << (used_ % 8));
      ++used_;
    }
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  int used_ = 0;
};

// A still lossless WebP file of one colour: no transforms, no colour cache,
// no meta codes, and each of the five prefix codes a single symbol.
std::string flat_lossless_webp(int width, int height, uint8_t grey) {
  Bits bits;
  bits.put(0x2F, 8);
  bits.put(static_cast<uint32_t>(width - 1), 14);
  bits.put(static_cast<uint32_t>(height - 1), 14);
  bits.put(0, 1);  // alpha unused
  bits.put(0, 3);  // version
  bits.put(0, 1);  // no transform
  bits.put(0, 1);  // no colour cache
  bits.put(0, 1);  // no meta prefix codes
  // green, red, blue and alpha literals, then the distance code's symbol 0
  for (const uint32_t symbol : {uint32_t{grey}, uint32_t{grey}, uint32_t{grey}, 255U}) {
    bits.put(1, 1);  // simple code
    bits.put(0, 1);  // one symbol
    bits.put(1, 1);  // of 8 bits
    bits.put(symbol, 8);
  }
  bits.put(1, 1);
  bits.put(0, 1);
  bits.put(0, 1);  // of 1 bit
  bits.put(0, 1);
  std::string payload = bits.bytes();
  if (payload.size() % 2 != 0) payload.push_back('\0');
  std::string file = "RIFF";
  file += four_bytes_le(static_cast<uint32_t>(4 + 8 + payload.size()));
  file += "WEBPVP8L";
  file += four_bytes_le(static_cast<uint32_t>(bits.bytes().size()));
  return file + payload;
}

}  // namespace

std::string exr_with_channels(int width, int height, int extra, bool half, int claimed_width) {
  Imf::Header header(width, height);
  header.compression() = Imf::ZIP_COMPRESSION;
  const Imf::PixelType type = half ? Imf::HALF : Imf::FLOAT;
  std::vector<std::string> names = {"R", "G", "B", "A"};
  for (int i = 0; i < extra; ++i) names.push_back(fmt::format("extra{}", i));
  for (const std::string& name : names) header.channels().insert(name, Imf::Channel(type));
  // One row of samples serves every channel's slice.
  const std::size_t sample = half ? sizeof(Imath::half) : sizeof(float);
  std::vector<char> quarter(std::size_t(width) * height * sample);
  std::vector<char> one(quarter.size());
  for (std::size_t i = 0; i < quarter.size(); i += sample) {
    if (half) {
      const Imath::half q(0.25F), o(1.0F);
      std::memcpy(&quarter[i], &q, sample);
      std::memcpy(&one[i], &o, sample);
    } else {
      const float q = 0.25F, o = 1.0F;
      std::memcpy(&quarter[i], &q, sample);
      std::memcpy(&one[i], &o, sample);
    }
  }
  Imf::FrameBuffer frame;
  for (const std::string& name : names) {
    char* base = name == "A" ? one.data() : quarter.data();
    frame.insert(name, Imf::Slice(type, base, sample, sample * std::size_t(width)));
  }
  Imf::StdOSStream stream;
  {
    Imf::OutputFile file(stream, header, 0);
    file.setFrameBuffer(frame);
    file.writePixels(height);
  }
  std::string exr = stream.str();
  if (claimed_width != 0) {
    widen_window(exr, "dataWindow", claimed_width);
    widen_window(exr, "displayWindow", claimed_width);
  }
  return exr;
}

std::string animated_flat_webp(int side) {
  const std::string first = flat_lossless_webp(side, side, 0x80);
  const std::string second = flat_lossless_webp(1, 1, 0x20);
  WebPMux* mux = WebPMuxNew();
  for (const std::string* still : {&first, &second}) {
    WebPMuxFrameInfo frame{};
    frame.bitstream = {reinterpret_cast<const uint8_t*>(still->data()), still->size()};
    frame.id = WEBP_CHUNK_ANMF;
    frame.duration = 100;
    frame.dispose_method = WEBP_MUX_DISPOSE_NONE;
    frame.blend_method = WEBP_MUX_NO_BLEND;
    if (WebPMuxPushFrame(mux, &frame, 1) != WEBP_MUX_OK) throw std::runtime_error("the mux refused a frame");
  }
  const WebPMuxAnimParams params{0xFFFFFFFFU, 0};
  WebPData assembled{};
  if (WebPMuxSetAnimationParams(mux, &params) != WEBP_MUX_OK || WebPMuxSetCanvasSize(mux, side, side) != WEBP_MUX_OK ||
      WebPMuxAssemble(mux, &assembled) != WEBP_MUX_OK) {
    WebPMuxDelete(mux);
    throw std::runtime_error("the mux could not assemble the animation");
  }
  std::string out(reinterpret_cast<const char*>(assembled.bytes), assembled.size);
  WebPDataClear(&assembled);
  WebPMuxDelete(mux);
  return out;
}

std::string flat_hdr(int width, int height) {
  std::string out = fmt::format("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y {} +X {}\n", height, width);
  // Each row: its new-style start, then each of the four components in
  // runs of up to 127 (a run is 128 + its length, then the value); 64 with
  // exponent 128 is 0.25.
  std::string row = {'\x02', '\x02', static_cast<char>(width >> 8), static_cast<char>(width & 0xFF)};
  for (const char value : {'\x40', '\x40', '\x40', '\x80'}) {
    for (int left = width; left > 0; left -= 127) {
      row.push_back(static_cast<char>(128 + std::min(left, 127)));
      row.push_back(value);
    }
  }
  out.reserve(out.size() + row.size() * std::size_t(height));
  for (int y = 0; y < height; ++y) out += row;
  return out;
}

std::vector<CostlyPicture> costly_pictures() {
  std::vector<CostlyPicture> pictures;
  // Written 16 pixels wide and claimed 16384: the library would set aside
  // its chunk buffers for every channel at the claimed width on opening.
  for (const int channels : {100, 250, 1000, 1900}) {
    pictures.push_back({fmt::format("OpenEXR 16384x16 of {} float channels", channels),
                        exr_with_channels(16, 16, channels - 4, false, 16384), "OpenEXR image"});
  }
  pictures.push_back({"OpenEXR 1024x64 of 40 half channels", exr_with_channels(1024, 64, 36, true), ""});
  pictures.push_back({"animated WebP, a flat lossless 5700x5700 first frame", animated_flat_webp(5700), ""});
  pictures.push_back({"Radiance HDR 5000x5000", flat_hdr(5000, 5000), ""});
  std::vector<JpegScan> narrow = {{0, 0, 0, 0}};
  for (int k = 1; k < 64; ++k) narrow.push_back({k, k, 0, 0});
  pictures.push_back({"progressive JPEG 1024x1024 of 64 one-coefficient scans",
                      progressive_flat_jpeg(1024, 1024, false, narrow), ""});
  pictures.push_back({"progressive JPEG 2048x2048 repeating a scan 3000 times",
                      repeat_last_scan(progressive_flat_jpeg(2048, 2048, false), 3000),
                      "scans repeat or go back over finished coefficients"});
  return pictures;
}

StoppedDecode decode_stopped_part_way(const std::string& bytes, std::chrono::steady_clock::duration wait) {
  std::stop_source stop;
  StoppedDecode stopped;
  std::chrono::steady_clock::time_point ended;
  std::thread decoding([&] {
    const DecodeScope scope(stop.get_token());
    const auto image = decode_rgba_image(bytes);
    stopped.outcome = image ? "decoded" : image.error();
    ended = std::chrono::steady_clock::now();
  });
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (picture_memory_in_use() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  const auto asked = std::chrono::steady_clock::now();
  stop.request_stop();
  decoding.join();
  stopped.after_stop = ended - asked;
  // A library call the decode left behind gives its memory back when it
  // ends on its own thread.
  const auto library_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (picture_memory_in_use() != 0 && std::chrono::steady_clock::now() < library_deadline) {
    std::this_thread::yield();
  }
  return stopped;
}

}  // namespace tarvo::documents::testing
