#pragma once

// The scans of a JPEG file, read from its markers before any scan is
// decoded. Each scan of a progressive file decodes every block of its
// components, so a file that repeats a scan a thousand times (a few dozen
// bytes each) costs a thousand full passes over the picture; libjpeg only
// warns of some repeats and not of others. Here a file with more scans than
// any encoder writes, or whose scans go back over what an earlier one
// finished, is refused from its markers.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::documents::image_formats {

// Far above the ten or so scans an encoder writes for a progressive file of
// three components.
inline constexpr int kMaxJpegScans = 100;

// Why the scans of `bytes` (a whole JPEG file) are refused, or nothing when
// they are sound or the markers cannot be followed (libjpeg then says what
// is wrong). A progressive file's scans must each bring coefficients their
// first bits or the next bit down (the first scan of a coefficient has
// Ah = 0, each later one Ah equal to the previous Al); a sequential file
// codes each component once.
std::optional<std::string> jpeg_scan_failure(std::string_view bytes);

}  // namespace tarvo::documents::image_formats
