#pragma once

// A native deck as the bytes of a complete PPTX package. The skeleton
// (master, layout, theme, notes, properties) comes from the outline deck
// writer with one slide per deck slide carrying only its speaker notes; this
// writer then sets the slide size, replaces every slide with its own
// DrawingML, adds the pictures (one media part per distinct content), the
// native charts with their data workbooks, and the relationships and
// content types they need, and writes every part out again.

#include "documents/presentation/model/deck.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo::documents {

inline constexpr std::uint64_t kMaxImageBytes = 20971520;  // 20 MiB
inline constexpr std::string_view kDeckImageTooLarge = "image exceeds 20 MiB";
inline constexpr std::string_view kImageFormatRefusal = "use PNG or JPEG assets";

// The speaker notes of a slide: the notes, "\n\nSources:\n" and the sources
// one per line.
std::string slide_notes_text(const DeckSlide& slide);

// Validates first; the first failure's text, and no bytes, on any fault.
// Image paths must be absolute: the caller has resolved them inside the
// authorised roots, and nothing is read against the working folder.
tl::expected<std::string, std::string> pptx_package_write(const PresentationSpec& deck);

}  // namespace tarvo::documents
