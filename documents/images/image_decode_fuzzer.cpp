// Feeds arbitrary bytes to the image decoders as a picture a user attached
// or a tool read: the format is told from its signature, the picture decoded
// whole and once more at the scale a small preview needs. Every decoder
// counts its work at one place (decode_work.hpp); a decode whose processor
// time is more than kSlowerThanReal times what a real PNG takes for the
// same count (or for its own, when less was counted) did work it never
// counted, and stops the run as a finding.

#include "documents/images/decode_work.hpp"
#include "documents/images/image_decode.hpp"

#include <png.h>
#include <time.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr double kSlowerThanReal = 50;

double thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A 512x512 PNG of a pattern that deflate cannot flatten, written by
// libpng.
std::string real_png() {
  constexpr uint32_t kSide = 512;
  std::vector<uint8_t> pixels(std::size_t{kSide} * kSide * 4);
  uint32_t state = 1;
  for (uint8_t& sample : pixels) {
    state = state * 1103515245 + 12345;
    sample = static_cast<uint8_t>(state >> 16);
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = kSide;
  image.height = kSide;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
  std::string out(size, '\0');
  png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr);
  out.resize(size);
  return out;
}

struct Reference {
  uint64_t work = 0;
  double seconds_per_work = 0;
};

// The real PNG's work and time, the fastest of five decodes.
Reference measure_real_picture() {
  const std::string png = real_png();
  Reference reference;
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    const double start = thread_seconds();
    if (!tarvo::documents::decode_rgba_image(png)) std::abort();
    best = std::min(best, thread_seconds() - start);
    reference.work = tarvo::documents::last_decode_work();
  }
  reference.seconds_per_work = best / static_cast<double>(std::max<uint64_t>(reference.work, 1));
  return reference;
}

template <class Decode>
void decode_in_time(const Reference& reference, const char* what, Decode&& decode) {
  const double start = thread_seconds();
  decode();
  const double seconds = thread_seconds() - start;
  const uint64_t work = std::max(tarvo::documents::last_decode_work(), reference.work);
  const double allowed = kSlowerThanReal * reference.seconds_per_work * static_cast<double>(work);
  if (seconds > allowed) {
    std::fprintf(stderr, "%s took %.3f s of processor time for %llu units of work, allowed %.3f s\n", what, seconds,
                 static_cast<unsigned long long>(work), allowed);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Reference reference = measure_real_picture();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  decode_in_time(reference, "the whole decode", [&] { (void)tarvo::documents::decode_rgba_image(bytes); });
  decode_in_time(reference, "the preview decode", [&] {
    (void)tarvo::documents::decode_rgba_image_holding(
        bytes, [](std::uint32_t, std::uint32_t) { return std::pair<std::uint32_t, std::uint32_t>(64, 64); });
  });
  return 0;
}
