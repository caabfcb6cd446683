#pragma once

// The byte-level pieces of path URIs shared by their builders and readers:
// segment percent-encoding and decoding, drive segments, and the UTF-16
// form of Windows path text. Used by the path URI code in platform/files.

#include "common/url/percent_encoding.hpp"

#include <string>
#include <string_view>

namespace tarvo::common::path_uri_detail {

using common::append_path_segment_encoded;
using common::percent_decode;

bool has_escape(std::string_view text);

// An ASCII letter followed by ":", "%3A" or "%3a".
bool is_drive_segment(std::string_view segment);
bool is_ascii_letter(char c);
bool ascii_equal_ignoring_case(std::string_view first, std::string_view second);

// UTF-8 text as UTF-16 code units, low byte first; invalid bytes as U+FFFD.
std::string utf16le_bytes(std::string_view utf8);
// UTF-16 code units (low byte first; an even count) as UTF-8, each unpaired
// surrogate as U+FFFD.
std::string utf16le_to_utf8_lossy(std::string_view bytes);

}  // namespace tarvo::common::path_uri_detail
