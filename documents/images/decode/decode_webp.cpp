// WebP through libwebp, lossy or lossless, with or without alpha. Of an
// animated file the first frame is decoded, drawn on the canvas the way
// the file's animation shows it, and charged as a still picture of its own
// bitstream is.

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fmt/format.h>
#include <memory>
#include <mutex>
#include <string>
#include <optional>
#include <thread>

#include "documents/images/decode/decode_formats.hpp"
#include "documents/images/decode/decode_work.hpp"
#include "documents/images/picture_memory.hpp"

namespace tarvo::documents::image_formats {
namespace {

std::string_view status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "damaged bitstream";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
    case VP8_STATUS_SUSPENDED: return "suspended";
    case VP8_STATUS_USER_ABORT: return "aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "data ends early";
    default: return "unknown error";
  }
}

struct AnimationFree {
  void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

// The caller has checked the canvas size, which the animation decoder
// allocates as it starts, and made the picture.
tl::expected<void, std::string> read_first_frame(std::string_view bytes, RgbaImage& decoded) {
  const WebPData data{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
  WebPAnimDecoderOptions options;
  if (WebPAnimDecoderOptionsInit(&options) == 0) return tl::unexpected(std::string("WebP decoder version mismatch"));
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  std::unique_ptr<WebPAnimDecoder, AnimationFree> decoder(WebPAnimDecoderNew(&data, &options));
  WebPAnimInfo info{};
  uint8_t* frame = nullptr;
  int timestamp = 0;
  if (decoder == nullptr || WebPAnimDecoderGetInfo(decoder.get(), &info) == 0 ||
      info.canvas_width != decoded.width || info.canvas_height != decoded.height ||
      WebPAnimDecoderGetNext(decoder.get(), &frame, &timestamp) == 0) {
    return tl::unexpected(std::string("WebP image could not be decoded: damaged or truncated animation"));
  }
  std::memcpy(decoded.pixels.data(), frame, decoded.pixels.size());
  return {};
}

constexpr std::string_view kWebpDamaged = "WebP image could not be decoded: damaged or truncated data";
// Rows decoded to prove the data holds a picture before the whole of it is
// made: one macroblock row of a lossy picture.
constexpr int kProofRows = 16;

// Whether the top rows of a still picture decode: only then is the whole
// picture made, so a file of a few bytes that claims a large picture costs
// those rows, not the picture.
bool first_rows_decode(std::string_view bytes, int width, int height) {
  WebPDecoderConfig config;
  if (WebPInitDecoderConfig(&config) == 0) return false;
  config.options.use_cropping = 1;
  config.options.crop_left = 0;
  config.options.crop_top = 0;
  config.options.crop_width = width;
  config.options.crop_height = std::min(height, kProofRows);
  config.output.colorspace = MODE_RGBA;
  const VP8StatusCode status =
      WebPDecode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &config);
  WebPFreeDecBuffer(&config.output);
  return status == VP8_STATUS_OK;
}

// What libwebp holds beside the picture it decodes into, held before it
// runs: a lossless picture is decoded whole into 32-bit words (with a band
// of 16 cached rows, twice), a lossy one through a few macroblock rows of
// samples, and its alpha plane whole (as 32-bit words where filtered).
uint64_t webp_working_bytes(const WebPBitstreamFeatures& features) {
  constexpr uint64_t kCachedRows = 16;
  constexpr uint64_t kLossyRows = 3 * 16;
  const auto width = static_cast<uint64_t>(std::max(features.width, 0));
  const uint64_t pixels = width * static_cast<uint64_t>(std::max(features.height, 0));
  if (features.format == 1) return kLossyRows * width * kRgbaBytes + (features.has_alpha != 0 ? pixels * kRgbaBytes : 0);
  return pixels * kRgbaBytes + 2 * kCachedRows * width * kRgbaBytes;
}

// The bitstream of an animation's first frame (lossy or lossless, with its
// alpha), which the animation decoder decodes whole into its canvas.
struct FirstFrame {
  std::string_view bitstream;
  WebPBitstreamFeatures features{};
};

struct DemuxFree {
  void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};

tl::expected<FirstFrame, std::string> first_frame(std::string_view bytes) {
  const WebPData data{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
  std::unique_ptr<WebPDemuxer, DemuxFree> demux(WebPDemux(&data));
  WebPIterator frame{};
  if (demux == nullptr || WebPDemuxGetFrame(demux.get(), 1, &frame) == 0) {
    return tl::unexpected(std::string("WebP image could not be decoded: damaged or truncated animation"));
  }
  FirstFrame first;
  // The fragment lies in `bytes`, which outlive the demuxer.
  first.bitstream = std::string_view(reinterpret_cast<const char*>(frame.fragment.bytes), frame.fragment.size);
  WebPDemuxReleaseIterator(&frame);
  if (const VP8StatusCode status = WebPGetFeatures(reinterpret_cast<const uint8_t*>(first.bitstream.data()),
                                                   first.bitstream.size(), &first.features);
      status != VP8_STATUS_OK) {
    return tl::unexpected(fmt::format("WebP image could not be decoded: {}", status_text(status)));
  }
  return first;
}

// A still picture's bitstream, or an animation's first frame, charged
// before libwebp decodes it whole. A lossless picture's proof is not the
// cost of its rows: libwebp reads its entropy and transform images, which
// span the whole picture, and sets up the whole picture's words before the
// first row comes out, so a file of a few bytes can keep it busy for every
// pixel it claims.
tl::expected<void, std::string> charge_bitstream(std::string_view bitstream, const WebPBitstreamFeatures& features) {
  if (features.format == 2) {
    const auto width = static_cast<uint64_t>(features.width);
    const auto height = static_cast<uint64_t>(features.height);
    size_decode_work(width, height);
    if (auto spent = charge_decode_work(width * height)) return tl::unexpected(std::move(*spent));
  }
  if (!first_rows_decode(bitstream, features.width, features.height)) return tl::unexpected(std::string(kWebpDamaged));
  return {};
}

// libwebp decodes a picture, or an animation's frame, whole in one call,
// which no Stop reaches, and a large one takes a good part of a second. The
// call runs on a thread of its own with its own copy of the file, the
// picture it decodes into and the memory charged for them all: a decode
// stopped meanwhile returns at once, and the library's work ends on that
// thread, which gives the memory back only then. The thread gives it back
// before it says the work ended, so a decode that returned holds nothing.
struct LibraryDecode {
  std::string bytes;
  bool animated = false;
  std::optional<DecoderMemory> memory{std::in_place};
  RgbaImage decoded;
  std::mutex mutex;
  std::condition_variable ended_signal;
  bool ended = false;
  tl::expected<void, std::string> outcome;
};

// How often a decode waiting on the library looks at its Stop.
constexpr std::chrono::milliseconds kStopLook{5};

void run_library(const std::shared_ptr<LibraryDecode>& job) {
  tl::expected<void, std::string> outcome;
  if (job->animated) {
    outcome = read_first_frame(job->bytes, job->decoded);
  } else if (WebPDecodeRGBAInto(reinterpret_cast<const uint8_t*>(job->bytes.data()), job->bytes.size(),
                                job->decoded.pixels.data(), job->decoded.pixels.size(),
                                static_cast<int>(std::size_t{job->decoded.width} * kRgbaBytes)) == nullptr) {
    outcome = tl::unexpected(std::string(kWebpDamaged));
  }
  job->bytes = std::string();
  job->memory.reset();
  const std::lock_guard lock(job->mutex);
  job->outcome = std::move(outcome);
  job->ended = true;
  job->ended_signal.notify_all();
}

Decoded await_library(const std::shared_ptr<LibraryDecode>& job) {
  std::thread(run_library, job).detach();
  std::unique_lock lock(job->mutex);
  while (!job->ended) {
    if (auto spent = charge_decode_work(0)) return tl::unexpected(std::move(*spent));
    job->ended_signal.wait_for(lock, kStopLook);
  }
  if (!job->outcome) return tl::unexpected(std::move(job->outcome).error());
  return std::move(job->decoded);
}

}  // namespace

Decoded decode_webp(std::string_view bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  WebPBitstreamFeatures features{};
  const VP8StatusCode header = WebPGetFeatures(data, bytes.size(), &features);
  if (header != VP8_STATUS_OK) {
    return tl::unexpected(fmt::format("WebP image could not be decoded: {}", status_text(header)));
  }
  if (auto limit = pixel_limit_failure(static_cast<uint64_t>(std::max(features.width, 0)),
                                       static_cast<uint64_t>(std::max(features.height, 0)))) {
    return tl::unexpected(std::move(*limit));
  }
  // An animation is read through its first frame, decoded onto the canvas
  // and the previous canvas the animation decoder keeps.
  FirstFrame still{bytes, features};
  uint64_t canvases = 0;
  if (features.has_animation != 0) {
    auto first = first_frame(bytes);
    if (!first) return tl::unexpected(std::move(first).error());
    still = *first;
    canvases = 2 * static_cast<uint64_t>(features.width) * static_cast<uint64_t>(features.height) * kRgbaBytes;
  }
  // Beside the library's own: the copy of the file its thread reads.
  const uint64_t working = canvases + webp_working_bytes(still.features) + bytes.size();
  if (auto limit = decode_budget_failure(static_cast<uint64_t>(features.width),
                                         static_cast<uint64_t>(features.height), working)) {
    return tl::unexpected(std::move(*limit));
  }
  auto job = std::make_shared<LibraryDecode>();
  if (auto held = job->memory->hold(working); !held) return tl::unexpected(std::move(held).error());
  if (auto charged = charge_bitstream(still.bitstream, still.features); !charged) {
    return tl::unexpected(std::move(charged).error());
  }
  PictureRows rows(job->decoded, static_cast<uint32_t>(features.width), static_cast<uint32_t>(features.height));
  if (auto all = rows.whole(); !all) return tl::unexpected(std::move(all).error());
  job->bytes.assign(bytes);
  job->animated = features.has_animation != 0;
  return await_library(job);
}

}  // namespace tarvo::documents::image_formats
