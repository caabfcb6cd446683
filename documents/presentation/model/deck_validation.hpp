#pragma once

// The value rules a deck must pass before it is measured or written: slide
// and element counts, the canvas and the element boxes on it, colours,
// source URLs and each kind's own ranges. Every problem is found and named
// by slide and element, so that the model can repair them all at once.

#include "documents/presentation/model/deck.hpp"

#include <tl/expected.hpp>

#include <string>

namespace tarvo::documents {

// The most slides a deck may have.
inline constexpr std::size_t kMaxDeckSlides = 100;

// Nothing, or every problem found, one per line in the order found. The
// three deck rules (slide count, canvas, background) stop at once.
tl::expected<void, std::string> validate_deck_elements(const PresentationSpec& deck);

}  // namespace tarvo::documents
