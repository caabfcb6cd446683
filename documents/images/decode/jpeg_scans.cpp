// The walk over a JPEG file's markers that checks its scans; see
// jpeg_scans.hpp.

#include "documents/images/decode/jpeg_scans.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <fmt/format.h>
#include <vector>

namespace tarvo::documents::image_formats {
namespace {

constexpr int kCoefficients = 64;

struct Component {
  uint8_t id = 0;
  // Per coefficient, the bit position its last scan stopped at (Al), or -1
  // before its first scan.
  std::array<int, kCoefficients> bits{};
  bool coded = false;  // a sequential file's one scan of it
};

bool is_frame_marker(uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool is_progressive(uint8_t marker) { return marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE; }

bool is_lossless(uint8_t marker) { return marker == 0xC3 || marker == 0xC7 || marker == 0xCB || marker == 0xCF; }

uint8_t at(std::string_view bytes, std::size_t index) { return static_cast<uint8_t>(bytes[index]); }

// The first byte after the entropy-coded data that starts at `from`: a
// marker's 0xFF, or the end. 0xFF 0x00 is a stuffed byte, 0xFF 0xD0-0xD7 a
// restart marker inside the data.
std::size_t end_of_scan_data(std::string_view bytes, std::size_t from) {
  std::size_t pos = from;
  while (pos + 1 < bytes.size()) {
    const void* found = std::memchr(bytes.data() + pos, 0xFF, bytes.size() - pos - 1);
    if (found == nullptr) return bytes.size();
    pos = static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
    const uint8_t next = at(bytes, pos + 1);
    if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
      pos += 2;
    } else if (next == 0xFF) {
      pos += 1;
    } else {
      return pos;
    }
  }
  return bytes.size();
}

std::string scan_text(int scan, std::string_view why) {
  return fmt::format("JPEG image's scan {} {}: its scans repeat or go back over finished coefficients", scan, why);
}

// Checks one scan header (the segment after its length) against what the
// earlier scans did; nothing when it is sound or cannot be read.
std::optional<std::string> check_scan(std::string_view segment, bool progressive, int scan,
                                      std::vector<Component>& components) {
  if (segment.empty()) return std::nullopt;
  const std::size_t count = at(segment, 0);
  if (segment.size() < 1 + 2 * count + 3) return std::nullopt;
  const int ss = at(segment, 1 + 2 * count);
  const int se = at(segment, 2 + 2 * count);
  const int ah = at(segment, 3 + 2 * count) >> 4;
  const int al = at(segment, 3 + 2 * count) & 0x0F;
  if (ss > se || se >= kCoefficients) return std::nullopt;
  for (std::size_t i = 0; i < count; ++i) {
    const uint8_t id = at(segment, 1 + 2 * i);
    Component* component = nullptr;
    for (Component& known : components) {
      if (known.id == id) component = &known;
    }
    if (component == nullptr) return std::nullopt;
    if (!progressive) {
      if (component->coded) return scan_text(scan, "codes a component a second time");
      component->coded = true;
      continue;
    }
    for (int k = ss; k <= se; ++k) {
      int& bits = component->bits[static_cast<std::size_t>(k)];
      const bool first = ah == 0 && bits < 0;
      const bool next_bit = ah > 0 && bits == ah && al == ah - 1;
      if (!first && !next_bit) return scan_text(scan, "does not follow the scans before it");
      bits = al;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> jpeg_scan_failure(std::string_view bytes) {
  std::vector<Component> components;
  bool progressive = false;
  bool lossless = false;
  bool framed = false;
  int scans = 0;
  std::size_t pos = 2;  // after the start of image
  while (pos + 4 <= bytes.size()) {
    if (at(bytes, pos) != 0xFF) return std::nullopt;
    const uint8_t marker = at(bytes, pos + 1);
    if (marker == 0xFF) {
      ++pos;
      continue;
    }
    if (marker == 0xD9) break;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    const std::size_t length = std::size_t{at(bytes, pos + 2)} << 8 | at(bytes, pos + 3);
    if (length < 2 || length > bytes.size() - pos - 2) return std::nullopt;
    const std::string_view segment = bytes.substr(pos + 4, length - 2);
    pos += 2 + length;
    if (is_frame_marker(marker)) {
      // A second frame is a hierarchical file, which libjpeg refuses.
      if (framed || segment.size() < 6) return std::nullopt;
      framed = true;
      progressive = is_progressive(marker);
      lossless = is_lossless(marker);
      const std::size_t count = at(segment, 5);
      if (segment.size() < 6 + 3 * count) return std::nullopt;
      for (std::size_t i = 0; i < count; ++i) {
        Component component;
        component.id = at(segment, 6 + 3 * i);
        component.bits.fill(-1);
        components.push_back(component);
      }
      continue;
    }
    if (marker != 0xDA) continue;
    if (!framed) return std::nullopt;
    if (++scans > kMaxJpegScans) {
      return fmt::format("JPEG image has more than {} scans, more than any encoder writes", kMaxJpegScans);
    }
    if (!lossless) {
      if (auto failure = check_scan(segment, progressive, scans, components)) return failure;
    }
    pos = end_of_scan_data(bytes, pos);
  }
  return std::nullopt;
}

}  // namespace tarvo::documents::image_formats
