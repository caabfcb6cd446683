#pragma once

// A fingerprint of what an image shows rather than of how its file is
// encoded: the same picture saved with other compression settings, or in
// another format without loss, gets the same digest. Used to recognise
// rendered page images that already reached the model.

#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace tarvo::documents {

// The lower-case hexadecimal SHA-256 of the decoded picture as 8-bit RGBA
// rows (width and height are not hashed), or the decoder's error text.
tl::expected<std::string, std::string> image_pixel_digest(std::string_view bytes);

}  // namespace tarvo::documents
