// Feeds arbitrary bytes to the image decoders as a picture a user attached
// or a tool read: the format is told from its signature, the picture decoded
// whole and once more at the scale a small preview needs. Every decoder
// counts its work at one place (decode_work.hpp). A decode's processor time
// is allowed kSlowerThanReal times what a real PNG takes for the same count
// (or for its own, when less was counted), plus as many times what the
// pages it touched cost to fault in: the sanitizers' cost of a large
// allocation (its shadow poisoned and returned) lies in pages, not in
// work. A decode over its allowance is run again, and only one that is
// over it every time did work it never counted, so a finding holds when
// its input is run again.

#include "documents/images/decode/decode_work.hpp"
#include "documents/images/image_decode.hpp"

#include <png.h>
#include <sys/resource.h>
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
// Runs of a decode over its allowance before it is a finding.
constexpr int kRunsOverAllowance = 3;

// The processor time and the pages faulted in of the process so far: a
// decoder may hand a library's call to a thread of its own.
struct Spent {
  double seconds = 0;
  uint64_t pages = 0;
};

Spent process_spent() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return {static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9,
          static_cast<uint64_t>(usage.ru_minflt) + static_cast<uint64_t>(usage.ru_majflt)};
}

Spent spent_since(const Spent& start) {
  const Spent now = process_spent();
  return {now.seconds - start.seconds, now.pages - start.pages};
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
  double seconds_per_page = 0;
};

// A 64 MiB block allocated, written and freed, the fastest of three: what
// a page costs to fault in and give back, with the sanitizers' shadow.
double seconds_per_page() {
  constexpr std::size_t kBlock = std::size_t{64} << 20;
  double best = 1e9;
  uint64_t pages = 1;
  for (int i = 0; i < 3; ++i) {
    const Spent start = process_spent();
    auto* block = static_cast<volatile char*>(std::malloc(kBlock));
    if (block == nullptr) std::abort();
    for (std::size_t at = 0; at < kBlock; at += 4096) block[at] = 1;
    std::free(const_cast<char*>(block));
    const Spent spent = spent_since(start);
    if (spent.seconds < best) {
      best = spent.seconds;
      pages = std::max<uint64_t>(spent.pages, 1);
    }
  }
  return best / static_cast<double>(pages);
}

// The real PNG's work and time, the fastest of five decodes.
Reference measure_real_picture() {
  const std::string png = real_png();
  Reference reference;
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    const Spent start = process_spent();
    if (!tarvo::documents::decode_rgba_image(png)) std::abort();
    best = std::min(best, spent_since(start).seconds);
    reference.work = tarvo::documents::last_decode_work();
  }
  reference.seconds_per_work = best / static_cast<double>(std::max<uint64_t>(reference.work, 1));
  reference.seconds_per_page = seconds_per_page();
  return reference;
}

template <class Decode>
void decode_in_time(const Reference& reference, const char* what, Decode&& decode) {
  double seconds = 0;
  double allowed = 0;
  uint64_t work = 0;
  uint64_t pages = 0;
  for (int run = 0; run < kRunsOverAllowance; ++run) {
    const Spent start = process_spent();
    decode();
    const Spent spent = spent_since(start);
    work = std::max(tarvo::documents::last_decode_work(), reference.work);
    pages = spent.pages;
    seconds = spent.seconds;
    allowed = kSlowerThanReal * (reference.seconds_per_work * static_cast<double>(work) +
                                 reference.seconds_per_page * static_cast<double>(pages));
    if (seconds <= allowed) return;
  }
  std::fprintf(stderr,
               "%s took %.3f s of processor time for %llu units of work and %llu pages, allowed %.3f s, in each of "
               "%d runs\n",
               what, seconds, static_cast<unsigned long long>(work), static_cast<unsigned long long>(pages), allowed,
               kRunsOverAllowance);
  std::abort();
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
