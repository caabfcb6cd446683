#pragma once

// The value rules a deck must pass before it is measured or written: slide
// and element counts, the canvas and the element boxes on it, colours,
// source URLs and each kind's own ranges. Every problem is found and named
// by slide and element, so that the model can repair them all at once.

#include "documents/presentation/model/deck.hpp"

#include <tl/expected.hpp>

#include <cstddef>
#include <span>
#include <string>

namespace tarvo::documents {

// The most slides a deck may have.
inline constexpr std::size_t kMaxDeckSlides = 100;

// A slide that a table split over slides added to the deck the model sent:
// its place in the deck (from 1), the model's slide the table was split
// from and the part of the table it holds (from 2).
struct SplitSlide {
  std::size_t slide = 0;
  std::size_t sent = 0;
  std::size_t part = 0;
};

// Nothing, or every problem found, one per line in the order found. The
// three deck rules (slide count, canvas, background) stop at once. A slide
// of `split` is named with the model's slide it came from: "slide 3 (part 2
// of the table split from slide 1)".
tl::expected<void, std::string> validate_deck_elements(const PresentationSpec& deck,
                                                       std::span<const SplitSlide> split = {});

}  // namespace tarvo::documents
